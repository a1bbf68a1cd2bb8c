#include "lib/paste.h"

#include <iostream>

namespace tidemark {

namespace {

void send_ctrl_v(Platform& p) {
  p.desktop.send_key(SynthKey::Control, true);
  p.clock.sleep_ms(PASTE_KEY_GAP_MS);
  p.desktop.send_key(SynthKey::V, true);
  p.clock.sleep_ms(PASTE_KEY_GAP_MS);
  p.desktop.send_key(SynthKey::V, false);
  p.clock.sleep_ms(PASTE_KEY_GAP_MS);
  p.desktop.send_key(SynthKey::Control, false);
}

}  // namespace

Result<void> paste_text(App& app, const std::string& text) {
  {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    (*lock)->skip_next_clipboard_change = true;
  }
  if (auto w = app.platform.clipboard.write_text(text); !w) return Error{"Failed to set clipboard: " + w.error()};

  std::optional<WindowHandle> shown_from, last_external;
  {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    shown_from = (*lock)->shown_from_window;
    last_external = (*lock)->last_external_window;
  }
  Window* w = app.launcher();
  if (!w) return Error{"Window not found"};
  Platform& platform = app.platform;

  // A paste that cannot type must not pass for one that did: the page says
  // where the entry is, and the launcher stays long enough to be read.
  if (!platform.desktop.sends_keys()) {
    (void)platform.shell.emit(COPY_ONLY_EVENT);
    const auto on_top = w->is_always_on_top();
    if (on_top.ok() && on_top.value()) return success();
    if (!platform.threads.spawn([&platform, w] {
          platform.clock.sleep_ms(COPY_ONLY_NOTICE_MS);
          (void)w->hide();
        }))
      return w->hide();
    return success();
  }

  const auto on_top = w->is_always_on_top();
  const bool pinned = on_top.ok() && on_top.value();
  std::uint64_t delay;
  std::optional<WindowHandle> target;
  if (pinned) {
    delay = PASTE_DELAY_PINNED_MS;
    target = last_external ? last_external : shown_from;
  } else {
    if (auto h = w->hide(); !h) return h;
    delay = PASTE_DELAY_HIDDEN_MS;
    target = shown_from;
  }
  // A pinned launcher keeps the focus: with no window to hand it to, keys
  // would reach the launcher itself.
  if (!target && !pinned && !platform.desktop.follows_windows()) {
    platform.threads.spawn([&platform, delay] { inject_paste_blind(platform, delay); });
    return success();
  }
  if (!target) {
    // Pinned where no window is followed (GNOME): no window to type into,
    // so the page says the entry waits on the clipboard.
    if (pinned && !platform.desktop.follows_windows()) (void)platform.shell.emit(COPY_ONLY_EVENT);
    return success();
  }

  const WindowHandle t = *target;
  platform.threads.spawn([&platform, delay, t] { inject_paste(platform, delay, t); });
  return success();
}

void inject_paste(Platform& p, std::uint64_t delay_ms, WindowHandle target) {
  p.clock.sleep_ms(delay_ms);
  if (p.desktop.is_minimized(target)) p.desktop.restore(target);
  p.desktop.attach_input(target, true);
  p.desktop.bring_to_front(target);
  p.clock.sleep_ms(PASTE_FOCUS_WAIT_MS);
  // Keys go only where the user expects them: never into another window.
  bool in_front = p.desktop.foreground_window() == target;
  for (std::uint64_t waited = 0; !in_front && waited < PASTE_FOCUS_PATIENCE_MS; waited += PASTE_FOCUS_RETRY_MS) {
    p.clock.sleep_ms(PASTE_FOCUS_RETRY_MS);
    in_front = p.desktop.foreground_window() == target;
  }
  if (in_front) send_ctrl_v(p);
  else std::cerr << "paste: the target window did not come to the front; no keys were sent" << std::endl;
  p.desktop.attach_input(target, false);
}

void inject_paste_blind(Platform& p, std::uint64_t delay_ms) {
  p.clock.sleep_ms(delay_ms);
  p.clock.sleep_ms(PASTE_FOCUS_WAIT_MS);
  send_ctrl_v(p);
}

}  // namespace tidemark
