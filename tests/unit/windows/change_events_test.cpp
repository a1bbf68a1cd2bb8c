// The clipboard listener on Windows calls back on the event-loop thread, and
// TIDEMARK_POLL makes it refuse, as a system without it would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "loop_thread.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/desktop.h"

namespace tidemark::testing {
namespace {

template <typename Done>
bool wait_for(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ChangeEvents, AClipboardWriteIsAnnouncedOnTheLoopThread) {
  LoopThread t;
  windows::WinClipboard clipboard(&t.loop());
  std::atomic<int> calls{0};
  std::atomic<bool> off_loop{false};
  ASSERT_TRUE(clipboard.watch_changes([&] {
    if (!t.loop().on_loop_thread()) off_loop = true;
    ++calls;
  }));
  const auto before = clipboard.sequence_number();
  ASSERT_TRUE(clipboard.write_text("announced").ok());
  EXPECT_TRUE(wait_for([&] { return calls > 0; }));
  EXPECT_NE(clipboard.sequence_number(), before);
  EXPECT_FALSE(off_loop);
}

TEST(ChangeEvents, TheListenerIsRefusedWhenPollingIsForcedOrThereIsNoLoop) {
  const struct {
    const char* value;
    bool refused;
  } cases[] = {
      {"clipboard", true},
      {"foreground,clipboard", true},
      {"foreground", false},
      {"", false},
  };
  for (const auto& c : cases) {
    LoopThread t;
    _putenv_s("TIDEMARK_POLL", c.value);
    windows::WinClipboard clipboard(&t.loop());
    EXPECT_EQ(clipboard.watch_changes([] {}), !c.refused) << c.value;
    _putenv_s("TIDEMARK_POLL", "");
  }
  // With no event loop there is nowhere to hear the events.
  windows::WinClipboard clipboard;
  EXPECT_FALSE(clipboard.watch_changes([] {}));
  windows::WinDesktop desktop;
  EXPECT_FALSE(desktop.watch_foreground([] {}));
}

TEST(ChangeEvents, UnderWineTheForegroundIsPolled) {
  // Wine takes the foreground hook but never calls it; a real Windows hooks.
  ASSERT_TRUE(windows::running_under_wine());
  LoopThread t;
  windows::WinDesktop desktop(&t.loop());
  EXPECT_FALSE(desktop.watch_foreground([] {}));
}

}  // namespace
}  // namespace tidemark::testing
