#pragma once
// The parts of the platform that standard C++ serves on every OS.
#include "platform/platform.h"

namespace tidemark {

class SystemClock : public Clock {
 public:
  std::uint64_t now_millis() override;
  void sleep_ms(std::uint64_t ms) override;
};

class DetachedThreads : public Threads {
 public:
  bool spawn(std::function<void()> body) override;
};

}  // namespace tidemark
