#pragma once
// The application handle: what every handler, command and thread reaches.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "state/clip_store.h"

namespace tidemark {

struct AppConfig {
  std::optional<std::string> name = "tidemark";
  std::optional<std::string> version = "1.0.4";
  std::string identifier = "com.ferngate.app";
  std::string window_label = "main";
};

// The double-tap detector's own small state, outside the AppState. Its slot
// mutex is never held together with the AppState mutex.
struct DoubleTapState {
  enum Mode : std::uint8_t { Off = 0, Ctrl = 1, Alt = 2 };
  std::atomic<std::uint8_t> mode{Off};
  std::atomic<std::uint64_t> last_tap_ms{0};
  std::mutex slot_mutex;
  bool slot_created = false;  // guarded by slot_mutex
  bool hook_installed = false;  // guarded by slot_mutex
  std::atomic<bool> hook_app_set{false};
};

struct App {
  App(Platform& p, std::ostream& out_stream = std::cout, std::ostream& err_stream = std::cerr)
      : platform(p), out(out_stream), err(err_stream) {}

  Platform& platform;
  AppConfig config;
  std::ostream& out;
  std::ostream& err;
  // Where load_state looks; the user's data folder when absent.
  std::optional<std::filesystem::path> data_dir;

  // Shared state, set once by start_up before any command is served.
  std::shared_ptr<AppState> state;
  DoubleTapState double_tap;

  Window* launcher() { return platform.shell.find_window(config.window_label); }
  // The state's lock, or the error commands answer when it is unusable.
  Result<AppState::Lock> lock_state();
  // One whole line to a diagnostic stream (threads write whole lines).
  void print_line(std::ostream& stream, const std::string& line);

 private:
  std::mutex stream_mutex_;
};

}  // namespace tidemark
