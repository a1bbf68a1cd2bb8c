// The contract suites on the test doubles, so that the fakes the unit tests
// lean on keep to what the real platforms do.
#include <mutex>

#include "autostart_contract.h"
#include "clipboard_contract.h"
#include "hotkeys_contract.h"
#include "platform/fake/fake_platform.h"
#include "single_instance_contract.h"
#include "window_contract.h"

namespace tidemark::contract {
namespace {

// The contract's clipboard and the other program's are the same object here, so a write from
// elsewhere is simply a copy made on c.
struct FakeClipboardFixture {
  static constexpr const char* NAME = "FakeClipboard";
  Clipboard& clipboard() { return c; }
  void write_elsewhere(std::string_view bytes) { c.copy(std::string(bytes)); }
  // An empty optional, unlike an empty string, stands for a copy that carries no text.
  void write_elsewhere_without_text() { c.copy(std::nullopt); }
  fake::FakeClipboard c;
};

struct FakeHotKeysFixture {
  static constexpr const char* NAME = "FakeHotKeys";
  HotKeys& hotkeys() { return h; }
  void hold_elsewhere(const KeyChord& chord) { h.hold_elsewhere(chord); }
  // The chord's name is ignored, as this text is the same for every chord; the contract compares
  // it exactly with the error from register_chord.
  std::string held_elsewhere_error(const std::string&) { return "HotKey already registered by another program"; }
  fake::FakeHotKeys h;
};

struct FakeAutostartFixture {
  static constexpr const char* NAME = "FakeAutostart";
  Autostart& autostart() { return a; }
  fake::FakeAutostart a;
};

struct FakeSingleInstanceFixture {
  static constexpr const char* NAME = "FakeInstanceKeys";
  bool start_first() {
    // The callback holds this, so the fixture must stay in place while the key is held.
    return keys.acquire(KEY, [this](std::vector<std::string> args, std::string cwd) {
      inbox.put({std::move(args), std::move(cwd)});
    });
  }
  // The refused acquire must come first: && then hands over only when the key is already held.
  // Were the key free, this start would take it and return false.
  bool start_later(const HandOver& start) { return !keys.acquire(KEY, nullptr) && keys.hand_over(KEY, start.args, start.cwd); }
  std::optional<HandOver> next_handed_over() { return inbox.next(); }
  void release_first() { keys.release(KEY); }
  // Succeeds only once release_first has freed the same KEY; no callback is needed, as nothing is
  // handed over afterwards.
  bool start_after_release() { return keys.acquire(KEY, nullptr); }

  static constexpr const char* KEY = "com.ferngate.app";
  fake::FakeInstanceKeys keys;
  HandOverInbox inbox;
};

struct FakeWindowFixture {
  static constexpr const char* NAME = "FakeWindow";
  // Set at construction, because the suite default-constructs the fixture and has no other step
  // before window().
  FakeWindowFixture() { w.scale = 1.5; }
  Window& window() { return w; }
  fake::FakeWindow w;
};

// A single type may stand in for a type list; the Fake prefix sets these instances apart from
// other platforms'.
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ClipboardContract, FakeClipboardFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, HotKeysContract, FakeHotKeysFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, AutostartContract, FakeAutostartFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SingleInstanceContract, FakeSingleInstanceFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, WindowContract, FakeWindowFixture, FixtureName);

}  // namespace
}  // namespace tidemark::contract
