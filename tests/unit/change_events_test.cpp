// The watcher and the tracker on the system's change events: no timer, one
// step per burst, off the announcing thread; and the timers where the system
// refuses to announce.
#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/launcher.h"
#include "lib/lifecycle.h"
#include "lib/watcher.h"

namespace tidemark::testing {
namespace {

constexpr WindowHandle EDITOR = 11, BROWSER = 22, TERMINAL = 33, LAUNCHER = 0x4242;

struct ChangeEventsTest : AppFixture {
  void SetUp() override {
    fp.clipboard.announces = true;
    fp.desktop.announces = true;
    fp.clipboard.copy("already there at start");
    fp.desktop.set_foreground(EDITOR);
    load();
  }
  std::vector<std::string> history() {
    std::vector<std::string> out;
    with_store([&](StoreData& s) {
      for (const auto& it : s.clipboard_history) out.push_back(it.text);
    });
    return out;
  }
  std::optional<WindowHandle> last_external() {
    std::optional<WindowHandle> v;
    with_store([&](StoreData& s) { v = s.last_external_window; });
    return v;
  }
  int updates() { return fp.shell.count("clipboard-update"); }
};

TEST_F(ChangeEventsTest, EachAnnouncedChangeRunsTheWatchStepOnAThreadOfItsOwn) {
  ASSERT_TRUE(start_clipboard_watcher(app));
  // One step at once for a change before the subscription; the text there at start stays out.
  EXPECT_EQ(fp.threads.pending(), 1u);
  fp.threads.run_pending();
  EXPECT_EQ(fp.clipboard.reads, 0);
  EXPECT_TRUE(history().empty());

  fp.clipboard.copy("a");
  EXPECT_EQ(fp.threads.pending(), 1u);  // not run on the announcing thread
  EXPECT_TRUE(history().empty());
  fp.threads.run_pending();
  EXPECT_EQ(history(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(updates(), 1);

  // A burst before the step runs: one step, which sees the last copy.
  fp.clipboard.copy("b");
  fp.clipboard.copy("c");
  fp.clipboard.copy("d");
  EXPECT_EQ(fp.threads.pending(), 1u);
  fp.threads.run_pending();
  EXPECT_EQ(history(), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(updates(), 2);

  // An event with no change behind it reads nothing.
  const int reads = fp.clipboard.reads;
  fp.clipboard.announce();
  fp.threads.run_pending();
  EXPECT_EQ(fp.clipboard.reads, reads);

  // Our own paste: announced like any write, skipped unread, and only once.
  with_store([](StoreData& s) { s.skip_next_clipboard_change = true; });
  ASSERT_TRUE(fp.clipboard.write_text("our own paste").ok());
  fp.threads.run_pending();
  EXPECT_EQ(fp.clipboard.reads, reads);
  EXPECT_EQ(updates(), 2);
  with_store([](StoreData& s) { EXPECT_FALSE(s.skip_next_clipboard_change); });

  // Too long: announced, not kept. Unreadable (e.g. a password manager's mark): nothing.
  fp.clipboard.copy(std::string(MAX_TEXT_BYTES + 1, 'x'));
  fp.threads.run_pending();
  EXPECT_EQ(updates(), 3);
  fp.clipboard.copy(std::nullopt);
  fp.threads.run_pending();
  EXPECT_EQ(updates(), 3);
  EXPECT_EQ(history(), (std::vector<std::string>{"d", "a"}));

  EXPECT_TRUE(fp.clock.sleeps().empty());
  EXPECT_NE(data_file().find("\"d\""), std::string::npos);
}

TEST_F(ChangeEventsTest, ChangesDuringAStepGetOneMoreStepOnTheSameThread) {
  ASSERT_TRUE(start_clipboard_watcher(app));
  fp.threads.run_pending();
  const int spawned = fp.threads.spawned;
  int copies_during_steps = 0;
  fp.shell.on_emit = [&](const std::string& e) {
    if (e != "clipboard-update" || copies_during_steps == 2) return;
    ++copies_during_steps;
    fp.clipboard.copy("during " + std::to_string(copies_during_steps) + "a");
    fp.clipboard.copy("during " + std::to_string(copies_during_steps) + "b");
  };
  fp.clipboard.copy("first");
  fp.threads.run_pending();
  EXPECT_EQ(history(), (std::vector<std::string>{"during 2b", "during 1b", "first"}));
  EXPECT_EQ(fp.threads.spawned, spawned + 1);
}

TEST_F(ChangeEventsTest, APoisonedStateStopsTheWatcherForGood) {
  ASSERT_TRUE(start_clipboard_watcher(app));
  fp.threads.run_pending();
  try {
    auto lock = app.state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  fp.clipboard.copy("x");
  fp.threads.run_pending();
  fp.clipboard.copy("y");
  EXPECT_EQ(fp.threads.pending(), 0u);
  EXPECT_EQ(lines(err), (std::vector<std::string>{"Clipboard watcher stopped: poisoned lock: another task failed inside"}));
}

TEST_F(ChangeEventsTest, AThreadThatCannotStartIsTriedAgainAtTheNextEvent) {
  ASSERT_TRUE(start_clipboard_watcher(app));
  fp.threads.run_pending();
  fp.threads.fail = true;
  fp.clipboard.copy("missed for now");
  EXPECT_EQ(fp.threads.pending(), 0u);
  fp.threads.fail = false;
  fp.clipboard.announce();
  fp.threads.run_pending();
  EXPECT_EQ(history(), (std::vector<std::string>{"missed for now"}));
}

TEST_F(ChangeEventsTest, TheTrackerFollowsActivationsAndNeverRecordsTheLauncher) {
  with_store([](StoreData& s) { s.launcher_window = LAUNCHER; });
  ASSERT_TRUE(start_foreground_tracker(app));
  fp.threads.run_pending();
  EXPECT_EQ(last_external(), EDITOR);

  fp.desktop.set_foreground(BROWSER);
  EXPECT_EQ(last_external(), EDITOR);  // not on the announcing thread
  fp.threads.run_pending();
  EXPECT_EQ(last_external(), BROWSER);

  // The launcher coming to the front (as toggled from the browser) is not recorded.
  toggle_launcher(app);
  fp.desktop.set_foreground(LAUNCHER);
  fp.threads.run_pending();
  EXPECT_EQ(last_external(), BROWSER);
  with_store([](StoreData& s) { EXPECT_EQ(s.shown_from_window, BROWSER); });

  // A burst of activations: one round, which records the last.
  fp.desktop.set_foreground(TERMINAL);
  fp.desktop.set_foreground(EDITOR);
  fp.desktop.set_foreground(LAUNCHER);
  fp.desktop.set_foreground(TERMINAL);
  EXPECT_EQ(fp.threads.pending(), 1u);
  fp.threads.run_pending();
  EXPECT_EQ(last_external(), TERMINAL);
  EXPECT_TRUE(fp.clock.sleeps().empty());
}

TEST_F(ChangeEventsTest, EachRefusalFallsBackToItsOwnTimer) {
  const struct {
    bool clipboard_announces, desktop_announces;
    std::vector<std::uint64_t> sleeps;
  } cases[] = {
      {true, true, {}},
      {false, true, {WATCHER_POLL_MS}},
      {true, false, {FOREGROUND_TRACKER_PERIOD_MS}},
      {false, false, {WATCHER_POLL_MS, FOREGROUND_TRACKER_PERIOD_MS}},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.clipboard.announces = c.clipboard_announces;
    p.desktop.announces = c.desktop_announces;
    std::ostringstream o, e;
    App a{p.platform, o, e};
    TempDir dir;
    a.data_dir = dir.path();
    ASSERT_TRUE(start_up(a).ok());
    // Every loop ends after its first wait; event steps end by themselves.
    p.clock.after_sleep = [](std::uint64_t ms) {
      if (ms == WATCHER_POLL_MS || ms == FOREGROUND_TRACKER_PERIOD_MS) throw std::runtime_error("one round");
    };
    while (p.threads.pending()) {
      try {
        p.threads.run_one();
      } catch (const std::runtime_error&) {
      }
    }
    std::vector<std::uint64_t> loop_sleeps;
    for (auto ms : p.clock.sleeps())
      if (ms == WATCHER_POLL_MS || ms == FOREGROUND_TRACKER_PERIOD_MS) loop_sleeps.push_back(ms);
    EXPECT_EQ(loop_sleeps, c.sleeps) << c.clipboard_announces << c.desktop_announces;

    // Announced or polled, a copy after the start is captured.
    p.clipboard.copy("after the start");
    if (c.clipboard_announces) {
      p.threads.run_pending();
    } else {
      ASSERT_TRUE(watcher_poll_once(a));
    }
    auto lock = a.state->lock();
    ASSERT_TRUE(lock.ok());
    ASSERT_EQ((*lock)->clipboard_history.size(), 1u);
    EXPECT_EQ((*lock)->clipboard_history.front().text, "after the start");
  }
}

}  // namespace
}  // namespace tidemark::testing
