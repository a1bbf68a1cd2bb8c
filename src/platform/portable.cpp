#include "platform/portable.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tidemark {

std::uint64_t SystemClock::now_millis() { return tidemark::now_millis(); }

void SystemClock::sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool DetachedThreads::spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tidemark
