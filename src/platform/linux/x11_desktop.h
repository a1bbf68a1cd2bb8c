#pragma once
// The window in front, focus changes and synthesised keys on X11. Called from
// the foreground tracker and from paste threads, so it keeps an X connection
// of its own (never GDK's), opened at first use and guarded by a mutex.
#include <chrono>
#include <mutex>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace tidemark::linux_shell {

class X11Desktop : public Desktop {
 public:
  X11Desktop() = default;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::optional<WindowHandle> foreground_window() override;
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  void bring_to_front(WindowHandle w) override;
  void send_key(SynthKey key, bool down) override;

  struct Connection;

 private:
  // Opens the connection at the first call; nullptr when the display cannot be had.
  Connection* connection();

  // Whether an EWMH window manager runs, as last checked (guarded by mutex_).
  bool window_manager_cached();

  std::mutex mutex_;
  Connection* conn_ = nullptr;  // never freed: paste threads may outlive the shell
  bool failed_ = false;
  bool wm_present_ = false;
  std::chrono::steady_clock::time_point wm_checked_{};
};

}  // namespace tidemark::linux_shell
