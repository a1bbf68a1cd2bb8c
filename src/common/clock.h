#pragma once
// The one clock of the program: the store stamps items with it, the platform
// sleeps and polls with it, and tests replace it.
#include <cstdint>

namespace tidemark {

// Milliseconds since the Unix epoch; a clock before the epoch reads as 0.
std::uint64_t now_millis();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_millis() = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
};

class SystemClock : public Clock {
 public:
  std::uint64_t now_millis() override;
  void sleep_ms(std::uint64_t ms) override;
};

}  // namespace tidemark
