// The single-instance guard: a second guard of the same key handing over to
// the first through its instance window.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/win_single_instance.h"
#include "platform/windows/win_text.h"
#include "loop_thread.h"

namespace tidemark::testing {
namespace {

using windows::InstanceRole;
using windows::WinSingleInstance;

template <typename Pred>
bool wait_for(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string unique_key() { return "com.ferngate.test." + std::to_string(GetCurrentProcessId()); }

TEST(WindowsSingleInstance, LaterStartHandsOverAndAReleasedKeyIsFree) {
  const std::string key = unique_key();
  // The first program's event loop, as its main thread runs it.
  LoopThread first_loop;
  WinSingleInstance first(key);
  ASSERT_EQ(*first.acquire({{}, "C:\\"}), InstanceRole::Primary);

  std::mutex got_mutex;
  std::optional<InstanceMessage> got;
  std::atomic<bool> quit{false};
  ASSERT_TRUE(first.listen(
      first_loop.loop(),
      [&](InstanceMessage m) {
        std::lock_guard<std::mutex> g(got_mutex);
        got = std::move(m);
      },
      [&] { quit = true; }));

  WinSingleInstance second(key);
  auto role = second.acquire({{"--autostart", "张三"}, "C:\\Users\\张三"});
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, InstanceRole::HandedOver);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(got_mutex);
    return got.has_value();
  }));
  EXPECT_EQ(got->args, (std::vector<std::string>{"--autostart", "张三"}));
  EXPECT_EQ(got->cwd, "C:\\Users\\张三");

  // The installer's request: found among message-only windows by class.
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, windows::to_wide(key + ".instance").c_str(), nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageW(window, RegisterWindowMessageW(windows::to_wide(key + ".quit").c_str()), 0, 0);
  EXPECT_TRUE(wait_for([&] { return quit.load(); }));

  // Let go before a restart: the next start becomes the running program.
  first.release();
  WinSingleInstance next(key);
  auto next_role = next.acquire({{}, "C:\\"});
  ASSERT_TRUE(next_role) << next_role.error();
  EXPECT_EQ(*next_role, InstanceRole::Primary);
}

}  // namespace
}  // namespace tidemark::testing
