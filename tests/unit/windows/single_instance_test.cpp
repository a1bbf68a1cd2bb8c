// The single-instance guard's own Windows part: the installer's quit request
// through the instance window.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/windows/single_instance.h"
#include "platform/windows/text.h"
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

// The hand-over and the release are the contract suite's; the installer's
// quit request is Windows' own.
TEST(WindowsSingleInstance, TheInstallersQuitRequestReachesTheRunningProgram) {
  const std::string key = unique_key();
  // The first program's event loop, as its main thread runs it.
  LoopThread first_loop;
  WinSingleInstance first(key);
  ASSERT_EQ(*first.acquire({{}, "C:\\"}), InstanceRole::Primary);
  std::atomic<bool> quit{false};
  ASSERT_TRUE(first.listen(first_loop.loop(), [](auto) {}, [&] { quit = true; }));

  // Found among message-only windows by class.
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, windows::to_wide(key + ".instance").c_str(), nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageW(window, RegisterWindowMessageW(windows::to_wide(key + ".quit").c_str()), 0, 0);
  EXPECT_TRUE(wait_for([&] { return quit.load(); }));
  first.release();
}

}  // namespace
}  // namespace tidemark::testing
