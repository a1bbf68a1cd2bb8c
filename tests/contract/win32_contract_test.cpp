// The contract suites on Win32, under Wine: the clipboard, RegisterHotKey,
// the Run key, the instance mutex and window, and the launcher window.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "../unit/windows/loop_thread.h"
#include "autostart_contract.h"
#include "clipboard_contract.h"
#include "hotkeys_contract.h"
#include "platform/windows/autostart.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/hotkeys.h"
#include "platform/windows/launcher_window.h"
#include "platform/windows/single_instance.h"
#include "single_instance_contract.h"
#include "window_contract.h"

namespace tidemark::contract {
namespace {

using testing::LoopThread;

// Another program's copy, from a thread of its own: the clipboard opened
// with no owner, emptied and given one block of the format.
void copy_elsewhere(UINT format, const void* bytes, SIZE_T size) {
  // Joined before the function returns, so the captured references stay valid. An ASSERT in here
  // leaves the lambda only; the calling test carries on with the failure recorded.
  std::thread([&] {
    bool open = false;
    // Only one opener can have the clipboard at a time, so a busy one is retried for about a
    // second: 100 tries, 10 ms apart.
    for (int i = 0; i < 100 && !(open = OpenClipboard(nullptr)); ++i) Sleep(10);
    ASSERT_TRUE(open) << "the clipboard stayed busy";
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* to = block ? GlobalLock(block) : nullptr;
    if (to) {
      std::memcpy(to, bytes, size);
      GlobalUnlock(block);
      // On success the system owns the block and it must not be freed here; on failure it is still
      // ours.
      if (!SetClipboardData(format, block)) GlobalFree(block);
    }
    CloseClipboard();
    // Checked after closing, since an early return would leave the clipboard open for everyone
    // else.
    ASSERT_NE(to, nullptr);
  }).join();
}

struct Win32ClipboardFixture {
  static constexpr const char* NAME = "Win32Clipboard";
  Clipboard& clipboard() { return c; }
  void write_elsewhere(std::string_view bytes) {
    // Every byte, NULs included, as UTF-16, and the terminating NUL.
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // With an explicit length the count has no terminator: "é" is two bytes and gives n = 1, so
    // the block below is (1 + 1) * 2 = 4 bytes. Empty input gives n = 0 and a block holding just
    // the NUL.
    std::wstring units(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), units.data(), n);
    copy_elsewhere(CF_UNICODETEXT, units.c_str(), (units.size() + 1) * sizeof(wchar_t));
  }
  void write_elsewhere_without_text() {
    static const char picture[] = "\x89PNG\r\n\x1a\n";
    // The array's size counts its terminating NUL: 8 signature bytes and 1 more, 9 in all.
    copy_elsewhere(RegisterClipboardFormatW(L"PNG"), picture, sizeof picture);
  }
  windows::WinClipboard c;
};

struct Win32HotKeysFixture {
  static constexpr const char* NAME = "Win32HotKeys";
  ~Win32HotKeysFixture() {
    h.release_all();
    // A hot key can be unregistered only by the thread that registered it, hence the trip through
    // that loop. The result is ignored, as many tests may have held nothing.
    theirs.loop().run_on_loop([&] { UnregisterHotKey(theirs.loop().message_window(), THEIR_ID); });
  }
  HotKeys& hotkeys() { return h; }
  // Another thread's window takes the chord, as another program would.
  void hold_elsewhere(const KeyChord& chord) {
    const windows::VirtualChord v = windows::virtual_chord(chord);
    BOOL held = FALSE;
    // The lambda writes to a local that is read right after, so this relies on run_on_loop
    // returning only when the call is done.
    theirs.loop().run_on_loop([&] { held = RegisterHotKey(theirs.loop().message_window(), THEIR_ID, v.modifiers, v.key); });
    ASSERT_TRUE(held) << GetLastError();
  }
  std::string held_elsewhere_error(const std::string& chord_name) {
    return "OSError(1409): the key chord " + chord_name + " is held by another program";
  }
  static constexpr int THEIR_ID = 0xB000;
  LoopThread ours, theirs;
  // Declared after the loops, so it is built once they exist and destroyed before them.
  windows::WinHotKeys h{ours.loop()};
};

struct Win32AutostartFixture {
  static constexpr const char* NAME = "Win32Autostart";
  // Deletes the parent with its Run subkey; removing Run alone would leave an empty key behind
  // after each test.
  ~Win32AutostartFixture() { RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str()); }
  Autostart& autostart() { return a; }
  // A key of its own in place of the Run key.
  std::wstring parent = L"Software\\tidemark-test-" + std::to_wstring(std::random_device{}());
  // Built from parent, which must therefore stay declared above it.
  windows::WinAutostart a{L"C:\\Users\\张三\\tidemark.exe", {"--autostart"}, parent + L"\\Run"};
};

struct Win32SingleInstanceFixture {
  static constexpr const char* NAME = "Win32SingleInstance";
  ~Win32SingleInstanceFixture() { first.release(); }

  // Takes the primary role and then listens; start_later depends on both, as a later start needs
  // someone to hand over to.
  bool start_first() {
    auto role = first.acquire({{}, "C:\\"});
    if (!role || *role != windows::InstanceRole::Primary) return false;
    return first
        .listen(
            loop.loop(),
            [this](auto m) {
              inbox.put({m.args, m.cwd});
            },
            [] {})
        .ok();
  }
  // A second instance object with the same key stands in for a second process. It succeeds only if
  // it was told its arguments were handed over, not if it became primary.
  bool start_later(const HandOver& start) {
    windows::WinSingleInstance later(key);
    auto role = later.acquire({start.args, start.cwd});
    return role && *role == windows::InstanceRole::HandedOver;
  }
  // The hand-over reaches the running program's loop as posted work.
  std::optional<HandOver> next_handed_over() { return inbox.next(); }
  void release_first() { first.release(); }
  bool start_after_release() {
    windows::WinSingleInstance next(key);
    auto role = next.acquire({{}, "C:\\"});
    return role && *role == windows::InstanceRole::Primary;
  }

  // The process id separates runs side by side and the counter separates fixtures within one:
  // process 1234 gets keys ending in .1234.1, then .1234.2.
  static std::string unique_key() {
    static std::atomic<int> count{0};
    return "com.ferngate.test.contract." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++count);
  }
  const std::string key = unique_key();
  LoopThread loop;
  // Needs the key at construction, so the key is declared first.
  windows::WinSingleInstance first{key};
  HandOverInbox inbox;
};

struct Win32WindowFixture {
  static constexpr const char* NAME = "Win32LauncherWindow";
  // A constructor cannot use gtest's ASSERT macros, so a failure is kept as text until window()
  // throws it.
  Win32WindowFixture() {
    auto made = windows::WinLauncherWindow::create(loop.loop(), [](bool) {});
    if (made)
      w = std::move(*made);
    else
      error = made.error();
  }
  // Destroyed and freed here in the body, while the loop member is still alive.
  ~Win32WindowFixture() {
    if (w) w->destroy();
    w.reset();
  }
  // A window that could not be made fails the test that asks for it.
  Window& window() {
    if (!w) throw std::runtime_error(error);
    return *w;
  }
  LoopThread loop;
  std::string error;
  std::unique_ptr<windows::WinLauncherWindow> w;
};

// Each line runs a whole shared suite against one fixture. gtest tells instantiations of the same
// suite apart by the prefix, so another one in this program would need its own.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ClipboardContract, Win32ClipboardFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, HotKeysContract, Win32HotKeysFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, AutostartContract, Win32AutostartFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SingleInstanceContract, Win32SingleInstanceFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, WindowContract, Win32WindowFixture, FixtureName);

}  // namespace
}  // namespace tidemark::contract
