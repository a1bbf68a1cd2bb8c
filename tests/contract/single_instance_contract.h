#pragma once
// What every platform's single-instance guard does, told once and run per platform.
//
// A platform's fixture (one class, default-constructible) offers:
//   static constexpr const char* NAME;
//   bool start_first();                        a first start: true when it became the running
//                                              program, now listening for later starts
//   bool start_later(const HandOver& start);   a later start with these arguments and folder:
//                                              true when it handed them to the running program
//   std::optional<HandOver> next_handed_over();  what the running program got next; waits
//   void release_first();                      the running program lets go (as before a restart)
//   bool start_after_release();                a new start: true when it became the running program
// Each fixture has a key of its own, so tests never meet the real program.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eventually.h"
#include "platform/platform.h"

namespace tidemark::contract {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

inline void PrintTo(const HandOver& h, std::ostream* os) {
  *os << "{cwd " << ::testing::PrintToString(h.cwd) << ", args " << ::testing::PrintToString(h.args) << "}";
}

// What the running program was handed, filled from whichever thread the
// platform hands it over on.
class HandOverInbox {
 public:
  void put(HandOver h) {
    std::lock_guard g(m_);
    got_.push_back(std::move(h));
  }
  // The oldest hand-over, waiting for one to come.
  std::optional<HandOver> next() {
    eventually([&] {
      std::lock_guard g(m_);
      return !got_.empty();
    });
    std::lock_guard g(m_);
    if (got_.empty()) return std::nullopt;
    HandOver h = std::move(got_.front());
    got_.pop_front();
    return h;
  }

 private:
  std::mutex m_;
  std::deque<HandOver> got_;
};

template <typename T>
class SingleInstanceContract : public ::testing::Test {
 protected:
  T fixture;
};

TYPED_TEST_SUITE_P(SingleInstanceContract);

TYPED_TEST_P(SingleInstanceContract, ALaterStartHandsOverItsArguments) {
  ASSERT_TRUE(this->fixture.start_first());
  const HandOver cases[] = {
      {{"--autostart"}, "/home/u"},
      {{"a b", "quote\"inside", "", "张三", "emoji 😀", "back\\slash\\"}, "/home/张三/桌面"},
      {{}, "C:\\Users\\张三"},
  };
  for (const HandOver& start : cases) {
    ASSERT_TRUE(this->fixture.start_later(start)) << ::testing::PrintToString(start);
    EXPECT_EQ(this->fixture.next_handed_over(), start);
  }
}

TYPED_TEST_P(SingleInstanceContract, AReleasedKeyMakesTheNextStartTheRunningProgram) {
  ASSERT_TRUE(this->fixture.start_first());
  this->fixture.release_first();
  EXPECT_TRUE(this->fixture.start_after_release());
}

REGISTER_TYPED_TEST_SUITE_P(SingleInstanceContract, ALaterStartHandsOverItsArguments,
                            AReleasedKeyMakesTheNextStartTheRunningProgram);

}  // namespace tidemark::contract
