#pragma once
// What the contract suites share: waiting for an outcome a real system
// delivers later (an X server's event, a window manager's answer), and
// naming each platform's instantiation after its fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tidemark::contract {

// True as soon as pred holds; false when it still does not after the deadline.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// "Fake/ClipboardContract/FakeClipboardFixture.RoundTrip": the fixture's
// own NAME, so a failure names the platform it failed on.
struct FixtureName {
  template <typename T>
  static std::string GetName(int) {
    return T::NAME;
  }
};

}  // namespace tidemark::contract
