#include "lib/app.h"

namespace tidemark {

Result<AppState::Lock> App::lock_state() {
  if (!state) return Error{"the application state is not ready"};
  return state->lock();
}

void App::print_line(std::ostream& stream, const std::string& line) {
  std::lock_guard<std::mutex> g(stream_mutex_);
  stream << line << std::endl;
}

}  // namespace tidemark
