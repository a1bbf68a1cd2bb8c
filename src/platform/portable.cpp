#include "platform/portable.h"

#include <chrono>
#include <cstdlib>
#include <string>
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

bool polling_forced(std::string_view facility) {
  const char* value = std::getenv("TIDEMARK_POLL");
  if (!value) return false;
  std::string_view rest(value);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == facility) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tidemark
