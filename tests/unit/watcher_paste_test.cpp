#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/paste.h"
#include "lib/watcher.h"

namespace tidemark::testing {
namespace {

struct WatcherTest : AppFixture {
  void SetUp() override {
    fp.clipboard.copy("already there at start");
    load();
  }
  std::vector<std::string> history() {
    std::vector<std::string> out;
    with_store([&](StoreData& s) {
      for (const auto& it : s.clipboard_history) out.push_back(it.text);
    });
    return out;
  }
  int updates() { return fp.shell.count("clipboard-update"); }
};

TEST_F(WatcherTest, EveryChangeWithTextSendsOneUpdate) {
  EXPECT_TRUE(watcher_poll_once(app));
  EXPECT_EQ(fp.clipboard.reads, 0);  // nothing changed since start
  EXPECT_TRUE(history().empty());

  fp.clipboard.copy("a");
  watcher_poll_once(app);
  EXPECT_EQ(history(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(updates(), 1);
  const std::string saved = data_file();
  EXPECT_NE(saved.find("\"a\""), std::string::npos);

  fp.clock.sleep_ms(1000);
  fp.clipboard.copy("a");  // the same text again: moved, not saved, still announced
  watcher_poll_once(app);
  EXPECT_EQ(updates(), 2);
  EXPECT_EQ(data_file(), saved);

  fp.clipboard.copy(std::string(MAX_TEXT_BYTES + 1, 'x'));
  watcher_poll_once(app);
  EXPECT_EQ(updates(), 3);
  EXPECT_EQ(history().size(), 1u);

  fp.clipboard.copy("   ");  // white space only is kept as it is
  watcher_poll_once(app);
  EXPECT_EQ(history().front(), "   ");
  EXPECT_EQ(updates(), 4);

  watcher_poll_once(app);  // no change: nothing
  EXPECT_EQ(updates(), 4);
}

TEST_F(WatcherTest, EmptyUnreadableAndOwnChangesSendNothing) {
  fp.clipboard.copy("");  // e.g. a text starting with NUL
  watcher_poll_once(app);
  fp.clipboard.copy(std::nullopt);  // an image, files, an owner that did not answer
  watcher_poll_once(app);
  EXPECT_EQ(updates(), 0);
  EXPECT_TRUE(history().empty());
  const int reads = fp.clipboard.reads;
  watcher_poll_once(app);  // a change that could not be read is not tried again
  EXPECT_EQ(fp.clipboard.reads, reads);

  with_store([](StoreData& s) { s.skip_next_clipboard_change = true; });
  fp.clipboard.copy("our own paste");
  watcher_poll_once(app);
  EXPECT_EQ(fp.clipboard.reads, reads);  // not even read
  EXPECT_EQ(updates(), 0);
  with_store([](StoreData& s) { EXPECT_FALSE(s.skip_next_clipboard_change); });

  fp.clipboard.copy("first");
  fp.clipboard.copy("second");  // two copies within one interval: the second wins
  watcher_poll_once(app);
  EXPECT_EQ(history(), (std::vector<std::string>{"second"}));
}

TEST_F(WatcherTest, AFailedSaveIsIgnored) {
  fs::create_directories(data_dir() / "data.json.tmp");
  fp.clipboard.copy("kept in memory");
  EXPECT_TRUE(watcher_poll_once(app));
  EXPECT_EQ(history(), (std::vector<std::string>{"kept in memory"}));
  EXPECT_EQ(updates(), 1);
}

TEST_F(WatcherTest, LoopWaitsBeforeEveryPollAndStopsOnAPoisonedState) {
  int polls = 0;
  fp.clock.after_sleep = [&](std::uint64_t) {
    if (++polls == 1) fp.clipboard.copy("copied");
    if (polls == 3) {
      try {
        auto lock = app.state->lock();
        throw std::runtime_error("holder failed");
      } catch (const std::runtime_error&) {
      }
      fp.clipboard.copy("after the failure");
    }
  };
  ASSERT_TRUE(start_clipboard_watcher(app));
  fp.threads.run_pending();  // returns: the loop ended
  EXPECT_EQ(fp.clock.sleeps(), (std::vector<std::uint64_t>{200, 200, 200}));
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(lines(err), (std::vector<std::string>{"Clipboard watcher stopped: poisoned lock: another task failed inside"}));
}

struct PasteTest : AppFixture {
  static constexpr WindowHandle EDITOR = 11, BROWSER = 22;
  void SetUp() override {
    load();
    fp.desktop.set_foreground(std::nullopt);
    fp.shell.window.visible = fp.shell.window.focused = true;
    with_store([](StoreData& s) {
      s.shown_from_window = EDITOR;
      s.last_external_window = BROWSER;
    });
  }
  std::vector<std::string> keys_to(WindowHandle w) {
    const std::string id = std::to_string(w);
    return {"attach " + id, "front " + id, "key Control down", "key V down", "key V up", "key Control up",
            "detach " + id};
  }
};

TEST_F(PasteTest, HidesAnswersThenPastesIntoTheWindowShownFrom) {
  auto r = call("paste_text", {{"text", "hello"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fp.clipboard.content(), "hello");
  EXPECT_FALSE(fp.shell.window.visible);
  with_store([](StoreData& s) { EXPECT_TRUE(s.skip_next_clipboard_change); });
  EXPECT_TRUE(fp.desktop.log().empty());  // no keystroke before the answer
  fp.threads.run_pending();
  EXPECT_EQ(fp.desktop.log(), keys_to(EDITOR));
  EXPECT_EQ(fp.clock.sleeps(), (std::vector<std::uint64_t>{120, 150, 30, 30, 30}));
}

TEST_F(PasteTest, PinnedLauncherStaysAndPastesIntoTheLastOtherWindow) {
  fp.shell.window.always_on_top = true;
  ASSERT_TRUE(call("paste_text", {{"text", "x"}}).ok());
  EXPECT_TRUE(fp.shell.window.visible);
  fp.threads.run_pending();
  EXPECT_EQ(fp.desktop.log(), keys_to(BROWSER));
  EXPECT_EQ(fp.clock.sleeps().front(), 60u);

  // Without a last external window the shown-from window serves.
  with_store([](StoreData& s) { s.last_external_window.reset(); });
  ASSERT_TRUE(call("paste_text", {{"text", "y"}}).ok());
  fp.threads.run_pending();
  EXPECT_EQ(fp.desktop.log().back(), "detach " + std::to_string(EDITOR));
}

TEST_F(PasteTest, TargetRules) {
  // A minimised target is restored before the focus request.
  fp.desktop.minimized.insert(EDITOR);
  ASSERT_TRUE(call("paste_text", {{"text", "x"}}).ok());
  fp.threads.run_pending();
  EXPECT_EQ(fp.desktop.log().front(), "restore " + std::to_string(EDITOR));

  // Another window keeps the front: no key is sent.
  fake::FakeDesktop& d = fp.desktop;
  d.refuse_focus = true;
  d.set_foreground(BROWSER);
  const auto before = d.log().size();
  ASSERT_TRUE(call("paste_text", {{"text", "x"}}).ok());
  fp.threads.run_pending();
  const auto log = d.log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
            (std::vector<std::string>{"attach 11", "front 11", "detach 11"}));

  // A target that comes to the front late, within the patience, still gets the keys.
  d.refuse_focus = false;
  d.set_foreground(BROWSER);
  int sleeps = 0;
  fp.clock.after_sleep = [&](std::uint64_t) {
    if (++sleeps == 4) d.set_foreground(EDITOR);
  };
  const auto late = d.log().size();
  with_store([](StoreData& s) { s.shown_from_window = EDITOR; });
  d.refuse_focus = true;
  ASSERT_TRUE(call("paste_text", {{"text", "x"}}).ok());
  fp.threads.run_pending();
  fp.clock.after_sleep = nullptr;
  d.refuse_focus = false;
  const auto late_log = d.log();
  EXPECT_EQ(std::vector<std::string>(late_log.begin() + static_cast<long>(late), late_log.end()), keys_to(EDITOR));

  // Not pinned: the last external window is never consulted.
  with_store([](StoreData& s) { s.shown_from_window.reset(); });
  fp.threads.spawned = 0;
  EXPECT_EQ(call("paste_text", {{"text", "z"}}).value(), nullptr);
  EXPECT_EQ(fp.threads.spawned, 0);
  EXPECT_EQ(fp.clipboard.content(), "z");
}

TEST_F(PasteTest, WithoutAWindowListTheKeysFollowTheFocusReturn) {
  fake::FakeDesktop& d = fp.desktop;
  d.windows_followed = false;
  with_store([](StoreData& s) { s.shown_from_window.reset(); s.last_external_window.reset(); });
  ASSERT_TRUE(call("paste_text", {{"text", "x"}}).ok());
  EXPECT_FALSE(fp.shell.window.visible);
  fp.threads.run_pending();
  EXPECT_EQ(d.log(), (std::vector<std::string>{"key Control down", "key V down", "key V up", "key Control up"}));
  EXPECT_EQ(fp.clock.sleeps(), (std::vector<std::uint64_t>{120, 150, 30, 30, 30}));

  // Pinned, the launcher keeps the focus: no key may go to it, and the page
  // is told that the entry waits on the clipboard.
  fp.shell.window.always_on_top = true;
  fp.shell.window.visible = true;
  fp.threads.spawned = 0;
  ASSERT_TRUE(call("paste_text", {{"text", "y"}}).ok());
  EXPECT_EQ(fp.threads.spawned, 0);
  EXPECT_EQ(fp.clipboard.content(), "y");
  EXPECT_EQ(fp.shell.events(), (std::vector<std::string>{"paste-copy-only"}));
  EXPECT_TRUE(fp.shell.window.visible);
}

TEST_F(PasteTest, WhereNoKeyCanBeTypedTheEntryIsLeftOnTheClipboardAndSaidSo) {
  fake::FakeDesktop& d = fp.desktop;
  d.keys_sent = false;
  ASSERT_EQ(call("paste_text", {{"text", "copied only"}}).value(), nullptr);
  EXPECT_EQ(fp.clipboard.content(), "copied only");
  EXPECT_EQ(fp.shell.events(), (std::vector<std::string>{"paste-copy-only"}));
  EXPECT_TRUE(fp.shell.window.visible);  // long enough for the notice to be read
  fp.threads.run_pending();
  EXPECT_FALSE(fp.shell.window.visible);
  EXPECT_EQ(fp.clock.sleeps(), (std::vector<std::uint64_t>{1200}));
  EXPECT_TRUE(d.log().empty());
  with_store([](StoreData& s) { EXPECT_TRUE(s.skip_next_clipboard_change); });

  // Pinned, the launcher stays where it is.
  fp.shell.window.visible = true;
  fp.shell.window.always_on_top = true;
  fp.threads.spawned = 0;
  ASSERT_TRUE(call("paste_text", {{"text", "again"}}).ok());
  EXPECT_EQ(fp.threads.spawned, 0);
  EXPECT_TRUE(fp.shell.window.visible);
  EXPECT_EQ(fp.shell.events().size(), 2u);
}

TEST_F(PasteTest, Failures) {
  fp.clipboard.write_error = "OSError(5): Access is denied.";
  auto r = call("paste_text", {{"text", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to set clipboard: OSError(5): Access is denied.");
  with_store([](StoreData& s) { EXPECT_TRUE(s.skip_next_clipboard_change); });  // the flag stays set
  EXPECT_TRUE(fp.shell.window.visible);

  fp.clipboard.write_error.reset();
  fp.shell.window.hide_error = "the window is gone";
  r = call("paste_text", {{"text", ""}});  // an empty text is written too
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the window is gone");
  EXPECT_EQ(fp.clipboard.content(), "");

  fp.shell.has_window = false;
  r = call("paste_text", {{"text", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Window not found");
  EXPECT_EQ(fp.threads.spawned, 0);
}

}  // namespace
}  // namespace tidemark::testing
