#include "platform/portable.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tidemark {

bool DetachedThreads::spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tidemark
