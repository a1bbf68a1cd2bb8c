// The contract suites on Wayland against a data-control server of our own:
// ext data-control, which neither sway 1.7 nor KWin 5.27 offers, and the
// choice between the two protocols. Those on a real compositor are in
// wayland_session_contract_test.cpp.
#include <atomic>
#include <optional>
#include <string>

#include "clipboard_contract.h"
#include "eventually.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/compositor.h"
#include "wayland_test_server.h"

namespace tidemark::contract {
namespace {

using wayland_shell::WaylandClipboard;

// On our own server with ext data-control alone; the other program is a
// second connection.
struct ExtServer {
  DataControlServer server{true, false};
  WaylandClipboard ours{server.display_name()};
  WaylandClipboard theirs{server.display_name()};
};
ExtServer& ext_server() {
  static ExtServer shared;
  return shared;
}

struct ExtClipboardFixture {
  static constexpr const char* NAME = "ExtDataControl";
  Clipboard& clipboard() { return ext_server().ours; }
  void write_elsewhere(std::string_view bytes) {
    ASSERT_TRUE(ext_server().theirs.set_selection({{"text/plain;charset=utf-8", std::string(bytes)}}).ok());
  }
  void write_elsewhere_without_text() {
    ASSERT_TRUE(ext_server().theirs.set_selection({{"image/png", "\x89PNG\r\n\x1a\n"}}).ok());
  }
};

using ServerClipboards = ::testing::Types<ExtClipboardFixture>;
INSTANTIATE_TYPED_TEST_SUITE_P(Wayland, ClipboardContract, ServerClipboards, FixtureName);

// Waits for the clipboard to tell of a change made by `write`.
template <typename Write>
bool changes_after(Clipboard& c, Write write) {
  const std::uint32_t before = c.sequence_number();
  write();
  return eventually([&] { return c.sequence_number() != before; });
}

TEST(WaylandClipboard, ChangesAreToldAsTheyHappen) {
  // Declared first: the callback may run until the clipboard is gone.
  std::atomic<int> told{0};
  std::atomic<std::uint32_t> count_when_told{0};
  // Its own server, so that no other test's clipboard keeps the callback.
  DataControlServer server(true, false);
  WaylandClipboard ours(server.display_name()), theirs(server.display_name());
  ASSERT_TRUE(ours.watch_changes([&] {
    count_when_told = ours.sequence_number();
    ++told;
  }));
  ASSERT_TRUE(theirs.write_text("first").ok());
  ASSERT_TRUE(eventually([&] { return told >= 1; }));
  EXPECT_EQ(count_when_told, ours.sequence_number()) << "told before the count moved";
  ASSERT_TRUE(ours.write_text("ours too").ok());
  EXPECT_TRUE(eventually([&] { return told >= 2; }));

  DataControlServer without(false, false);
  EXPECT_FALSE(WaylandClipboard(without.display_name()).watch_changes([] {}));
}

// Which data-control the clipboard takes, by what the compositor offers.
TEST(WaylandClipboard, ExtIsTakenWhereOfferedElseWlr) {
  const struct {
    bool ext, wlr;
    const char* taken;
  } cases[] = {
      {true, false, "ext_data_control_manager_v1"},
      {true, true, "ext_data_control_manager_v1"},
      {false, true, "zwlr_data_control_manager_v1"},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    DataControlServer server(c.ext, c.wlr);
    WaylandClipboard ours(server.display_name()), theirs(server.display_name());
    ASSERT_EQ(ours.protocol(), c.taken) << "ext " << c.ext << ", wlr " << c.wlr;
    if (!*c.taken) {
      EXPECT_FALSE(ours.write_text("nowhere to go").ok());
      EXPECT_EQ(ours.read_text(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(changes_after(ours, [&] { ASSERT_TRUE(theirs.write_text("theirs 中").ok()); })) << c.taken;
    EXPECT_EQ(ours.read_text(), "theirs 中") << c.taken;
    ASSERT_TRUE(changes_after(theirs, [&] { ASSERT_TRUE(ours.write_text("ours 😀").ok()); })) << c.taken;
    EXPECT_EQ(theirs.read_text(), "ours 😀") << c.taken;
  }
}

// What the start will decide from, where no compositor here has it: ext
// alone, nothing, and no compositor at all.
TEST(WaylandCompositor, OffersOfOurServerAreReadFromTheRegistry) {
  using wayland_shell::probe_compositor;
  DataControlServer ext_only(true, false);
  const auto ours = probe_compositor(ext_only.display_name());
  ASSERT_TRUE(ours.has_value());
  EXPECT_TRUE(ours->ext_data_control && ours->data_control());
  EXPECT_EQ(ours->describe(), "data-control (ext)");

  DataControlServer bare(false, false);
  const auto none = probe_compositor(bare.display_name());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->data_control());
  EXPECT_EQ(none->describe().rfind("none of", 0), 0u) << none->describe();

  EXPECT_EQ(probe_compositor("no-such-compositor"), std::nullopt);
}

}  // namespace
}  // namespace tidemark::contract
