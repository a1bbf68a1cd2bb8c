// Real threads on the shared state, as in the running program: the watcher,
// the tracker, the key observer and commands at once. Under ThreadSanitizer
// this is where a missing lock shows.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"
#include "lib/launcher.h"
#include "lib/shortcuts.h"
#include "lib/watcher.h"

namespace tidemark::testing {
namespace {

struct ConcurrencyTest : AppFixture {};

TEST_F(ConcurrencyTest, WatcherTrackerObserverAndCommandsShareTheStateSafely) {
  load();
  with_store([](StoreData& s) { s.launcher_window = 0x4242; });
  ASSERT_TRUE(install_double_tap_hook(app, DoubleTapState::Ctrl));
  constexpr int ROUNDS = 300;

  std::thread watcher([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      fp.clipboard.copy("copy " + std::to_string(i % 40));
      ASSERT_TRUE(watcher_poll_once(app));
    }
  });
  std::thread tracker([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      fp.desktop.set_foreground(static_cast<WindowHandle>(i % 3 + 1));
      track_foreground_once(app);
    }
  });
  std::thread keys([&] {
    for (int i = 0; i < ROUNDS; ++i) fp.key_observer.key(ObservedKey::LeftControl);
  });
  std::thread commands([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      auto h = dispatch(app, "get_clipboard_history", json::object());
      ASSERT_TRUE(h.ok());
      EXPECT_LE(h->size(), MAX_ITEMS);
      if (!h->empty()) {
        ASSERT_TRUE(dispatch(app, "toggle_pin_clipboard_item", {{"id", (*h)[0]["id"]}}).ok());
      }
      if (i % 10 == 0) {
        ASSERT_TRUE(dispatch(app, "add_favorite_text", {{"name", "n"}, {"text", std::to_string(i)}}).ok());
        ASSERT_TRUE(dispatch(app, "paste_text", {{"text", "pasted"}}).ok());
      }
    }
  });
  watcher.join();
  tracker.join();
  keys.join();
  commands.join();

  auto lock = app.state->lock();
  ASSERT_TRUE(lock.ok());
  EXPECT_LE((*lock)->clipboard_history.size(), MAX_ITEMS);
  EXPECT_EQ((*lock)->favorites.size(), 30u);
  // The file on disk is one whole document that loads back.
  std::ostringstream e;
  LoadOptions o;
  o.data_dir = data_dir();
  o.err = &e;
  EXPECT_EQ(load_state(o).data.favorites.size(), 30u);
  EXPECT_EQ(e.str(), "");
}

}  // namespace
}  // namespace tidemark::testing
