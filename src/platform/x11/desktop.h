#pragma once
// The window in front, focus changes and synthesised keys on X11. Called from
// the foreground tracker and from paste threads, so it keeps an X connection
// of its own (never GDK's), opened at first use and guarded by a mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace tidemark::x11_shell {

// No key of the keyboard is down as the X server sees it (XWayland sees the
// keyboard only while one of its windows has the focus: after that, all up).
// True when the display cannot be had. Callable from any thread.
bool no_key_down();

// Where some group of the keyboard's layouts has no key for `keysym` (a
// Russian layout beside a US one has no v), the evdev code of the key that
// types it in the first group that has one; nothing where every group has
// it, none does, or the display cannot be had. Callable from any thread.
std::optional<std::uint32_t> key_missing_from_a_group(unsigned long keysym);

class X11Desktop : public Desktop {
 public:
  X11Desktop() = default;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::optional<WindowHandle> foreground_window() override;
  // From root property events followed on a thread of its own, so a poll
  // costs no round trip; live when no window manager keeps the property.
  std::optional<WindowHandle> polled_foreground_window() override;
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  void bring_to_front(WindowHandle w) override;
  void send_key(SynthKey key, bool down) override;
  // From the thread that follows the root's properties. Refused when no
  // window manager keeps _NET_ACTIVE_WINDOW at the start; one that goes away
  // later leaves only the focus, which that thread then looks at every
  // LOOK_MS, as the tracker's timer did.
  bool watch_foreground(std::function<void()> changed) override;

  // The tracker timer's period: how long a cleared active window must last
  // to be announced, and the pace of the looks when no manager runs.
  static constexpr int LOOK_MS = 150;

  struct Connection;

 private:
  // Opens the connection at the first call; nullptr when the display cannot be had.
  Connection* connection();

  void follow_active_window();
  void start_following();
  void announce();

  std::once_flag follow_once_;
  std::atomic<bool> following_{false};
  std::atomic<bool> followed_wm_{false};
  std::atomic<unsigned long> followed_active_{0};
  std::atomic<bool> watched_{false};
  std::mutex changed_mutex_;
  std::function<void()> changed_;

  std::mutex mutex_;
  Connection* conn_ = nullptr;  // never freed: paste threads may outlive the shell
  bool failed_ = false;
};

}  // namespace tidemark::x11_shell
