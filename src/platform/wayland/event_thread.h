#pragma once
// One thread that owns a Wayland connection's protocol objects and reads its
// events; other threads hand it work through `call`. Each facility (the
// clipboard, the desktop) has a connection and one of these of its own.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct wl_display;

namespace tidemark::wayland_shell {

class EventThread {
 public:
  EventThread() = default;
  ~EventThread() { stop(); }
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Starts reading the display's events; `who` names the facility in the
  // message that tells of a lost connection. False when no thread started.
  bool start(wl_display* display, std::string who);
  // Ends the thread (never from itself); the display stays connected.
  void stop();
  // The thread runs and the connection holds.
  bool alive();
  // Runs `task` on the event thread and waits for it; false when it did not
  // run (the connection is gone). Never call it from the event thread.
  bool call(std::function<void()> task);

 private:
  void loop();

  wl_display* display_ = nullptr;
  std::string who_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool alive_ = false;
  bool stopping_ = false;
};

}  // namespace tidemark::wayland_shell
