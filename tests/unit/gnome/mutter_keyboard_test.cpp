// MutterKeyboard against a double of mutter's remote desktop on a private bus
// of the test's own (never the machine's).
#include "platform/gnome/mutter_keyboard.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mutter_double.h"

namespace tidemark::gnome_shell {
namespace {

using testing::MutterDouble;
using Keys = std::vector<std::string>;

// Ctrl+V by keysym in session n.
Keys paste_in(int n) {
  const std::string s = std::to_string(n) + ":sym:";
  return {s + "ffe3:down", s + "76:down", s + "76:up", s + "ffe3:up"};
}

Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class MutterKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    keyboard_.reset();
    mutter_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void start() {
    mutter_ = std::make_unique<MutterDouble>(address_);
    keyboard_ = std::make_unique<MutterKeyboard>(address_);
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::unique_ptr<MutterDouble> mutter_;
  std::unique_ptr<MutterKeyboard> keyboard_;
};

TEST_F(MutterKeyboardTest, AvailableOnlyWhereMutterAnswers) {
  EXPECT_FALSE(MutterKeyboard::available(address_));
  start();
  EXPECT_TRUE(MutterKeyboard::available(address_));
}

TEST_F(MutterKeyboardTest, PastesCtrlVInOneStartedSessionKeptUntilTheEnd) {
  start();
  EXPECT_FALSE(mutter_->session_open()) << "nothing is opened before the first key";
  ASSERT_TRUE(keyboard_->paste());
  ASSERT_TRUE(keyboard_->paste());
  ASSERT_TRUE(keyboard_->key(KEY_A, true));
  ASSERT_TRUE(keyboard_->key(KEY_A, false));
  EXPECT_EQ(mutter_->keys(), paste_in(1) + paste_in(1) + Keys({"1:code:1e:down", "1:code:1e:up"}));
  EXPECT_EQ(mutter_->sessions_created(), 1);
  keyboard_.reset();
  EXPECT_EQ(mutter_->sessions_stopped(), 1);
  EXPECT_FALSE(mutter_->session_open());
}

// GNOME shows a screen-sharing indicator while a session lives: one left
// idle is stopped, and the next paste opens another.
TEST_F(MutterKeyboardTest, ASessionLeftIdleIsStoppedAndTheNextPasteOpensAnother) {
  mutter_ = std::make_unique<MutterDouble>(address_);
  MutterLimits limits;
  limits.idle = std::chrono::milliseconds(200);
  keyboard_ = std::make_unique<MutterKeyboard>(address_, limits);
  ASSERT_TRUE(keyboard_->paste());
  for (int i = 0; i < 500 && mutter_->session_open(); ++i) ::usleep(20000);
  EXPECT_FALSE(mutter_->session_open()) << "the idle session was not stopped";
  EXPECT_EQ(mutter_->sessions_stopped(), 1);
  ASSERT_TRUE(keyboard_->paste());
  EXPECT_EQ(mutter_->keys(), paste_in(1) + paste_in(2));
}

// Mutter ended the session: said with Closed, or gone before its Closed
// arrived. The next paste goes whole into a new session.
TEST_F(MutterKeyboardTest, AnEndedSessionIsOpenedAnewAtTheNextUse) {
  for (auto how : {MutterDouble::End::Closed, MutterDouble::End::Vanished}) {
    const bool closed = how == MutterDouble::End::Closed;
    start();
    ASSERT_TRUE(keyboard_->paste());
    ASSERT_TRUE(mutter_->end_session(how));
    ASSERT_TRUE(keyboard_->paste()) << (closed ? "closed" : "vanished");
    EXPECT_EQ(mutter_->keys(), paste_in(1) + paste_in(2)) << (closed ? "closed" : "vanished");
    keyboard_.reset();
    mutter_.reset();
  }
}

// Closed alone is heeded: a session said closed is not used again, even
// while it would still take keys.
TEST_F(MutterKeyboardTest, ASessionSaidClosedIsLeft) {
  start();
  ASSERT_TRUE(keyboard_->paste());
  ASSERT_TRUE(mutter_->end_session(MutterDouble::End::SaidOnly));
  // The signal comes in its own time; until then a paste may still go to
  // the first session.
  bool left = false;
  for (int i = 0; i < 500 && !left; ++i) {
    ASSERT_TRUE(keyboard_->paste());
    left = mutter_->sessions_created() == 2;
    if (!left) ::usleep(20000);
  }
  ASSERT_TRUE(left) << "still in the first session after its Closed";
  const Keys keys = mutter_->keys();
  EXPECT_EQ(Keys(keys.end() - 4, keys.end()), paste_in(2));
}

TEST_F(MutterKeyboardTest, MissingOrRefusingMutterFailsWithALineOnStderr) {
  struct Case {
    bool there;
    const char* said;
  };
  for (const Case& c : {Case{false, "is not on the session bus"}, Case{true, "refused a remote-desktop session"}}) {
    if (c.there) {
      mutter_ = std::make_unique<MutterDouble>(address_);
      mutter_->refuse_sessions(true);
    }
    keyboard_ = std::make_unique<MutterKeyboard>(address_);
    ::testing::internal::CaptureStderr();
    const auto result = keyboard_->paste();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.said), std::string::npos) << result.error();
    EXPECT_NE(err.find("tidemark: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
  // Once mutter takes sessions again, the next paste goes through.
  mutter_->refuse_sessions(false);
  EXPECT_TRUE(keyboard_->paste());
  EXPECT_EQ(mutter_->keys(), paste_in(1));
}

// A bus that takes the connection and never answers: the wait ends.
TEST(MutterKeyboardBus, ASilentBusIsGivenUp) {
  const std::string path = ::testing::TempDir() + "mutter-silent-bus-" + std::to_string(::getpid());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof where.sun_path);
  path.copy(where.sun_path, path.size());
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string address = "unix:path=" + path;
  MutterLimits limits;
  limits.call = std::chrono::milliseconds(300);
  EXPECT_FALSE(MutterKeyboard::available(address, limits));
  MutterKeyboard keyboard(address, limits);
  ::testing::internal::CaptureStderr();
  const auto result = keyboard.paste();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result);
  EXPECT_NE(err.find("did not answer"), std::string::npos) << err;
  ::close(listener);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace tidemark::gnome_shell
