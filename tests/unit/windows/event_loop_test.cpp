// The event loop: work sent from other threads runs on the loop thread before
// the sender goes on, posted work runs later in order, and the message-only
// window's messages reach the handlers.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loop_thread.h"

namespace tidemark::testing {
namespace {

TEST(WindowsEventLoop, SentWorkRunsOnTheLoopThreadAndItsFailureReachesTheSender) {
  LoopThread t;
  EXPECT_FALSE(t.loop().on_loop_thread());
  bool ran_on_loop = false;
  t.loop().run_on_loop([&] { ran_on_loop = t.loop().on_loop_thread(); });
  EXPECT_TRUE(ran_on_loop);
  EXPECT_THROW(t.loop().run_on_loop([] { throw std::runtime_error("inside"); }), std::runtime_error);
  // The loop lives on after a failure.
  int answer = 0;
  t.loop().run_on_loop([&] { answer = 42; });
  EXPECT_EQ(answer, 42);
}

TEST(WindowsEventLoop, PostedWorkRunsInOrderAndTheLoopEndsWithItsCode) {
  LoopThread t;
  std::vector<int> order;  // touched on the loop thread only
  std::atomic<bool> done{false};
  for (int i = 0; i < 50; ++i) t.loop().post_to_loop([&, i] { order.push_back(i); });
  // A posted failure is contained: later work still runs.
  t.loop().post_to_loop([] { throw std::runtime_error("posted"); });
  t.loop().post_to_loop([&] { done = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(t.stop(), 7);
}

TEST(WindowsEventLoop, HandlersSeeTheWindowsMessagesInTurn) {
  LoopThread t;
  const UINT mine = WM_APP + 7, other = WM_APP + 8;
  std::vector<UINT> first_saw;
  t.loop().add_message_handler([&](UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == mine || msg == other) first_saw.push_back(msg);
    return false;
  });
  t.loop().add_message_handler([&](UINT msg, WPARAM wparam, LPARAM, LRESULT* result) {
    if (msg != mine) return false;
    *result = static_cast<LRESULT>(wparam) + 1;
    return true;
  });
  EXPECT_EQ(SendMessageW(t.loop().message_window(), mine, 41, 0), 42);
  EXPECT_EQ(SendMessageW(t.loop().message_window(), other, 41, 0), 0);  // nobody's: default handling
  t.loop().run_on_loop([] {});
  EXPECT_EQ(first_saw, (std::vector<UINT>{mine, other}));
}

}  // namespace
}  // namespace tidemark::testing
