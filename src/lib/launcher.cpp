#include "lib/launcher.h"

#include <cmath>
#include <limits>

#include "lib/coalesced_step.h"
#include "lib/format.h"

namespace tidemark {

namespace {

bool answer_or_false(Result<bool> r) { return r.ok() && r.value(); }

// Records the window in front (the user's application) as the paste target.
void record_foreground(App& app, std::optional<WindowHandle> foreground, Window* launcher_for_handle) {
  auto lock = app.lock_state();
  if (!lock) return;
  (*lock)->shown_from_window = foreground;
  (*lock)->last_external_window = foreground;
  if (launcher_for_handle && !(*lock)->launcher_window) {
    if (auto h = launcher_for_handle->native_handle()) (*lock)->launcher_window = *h;
  }
}

void show_and_focus(App& app, Window& w) {
  (void)w.show();
  (void)w.set_focus();
  (void)app.platform.shell.emit("launcher-shown");
}

}  // namespace

void toggle_launcher(App& app) {
  Window* w = app.launcher();
  if (!w) return;
  // Both questions are asked every time.
  const bool visible = answer_or_false(w->is_visible());
  const bool focused = answer_or_false(w->is_focused());
  if (visible && focused) {
    (void)w->hide();
    return;
  }
  record_foreground(app, app.platform.desktop.foreground_window(), w);
  show_and_focus(app, *w);
}

void reveal_launcher(App& app) {
  record_foreground(app, app.platform.desktop.foreground_window(), nullptr);
  if (Window* w = app.launcher()) show_and_focus(app, *w);
}

void track_foreground_once(App& app) {
  const auto foreground = app.platform.desktop.polled_foreground_window();
  auto lock = app.lock_state();
  if (!lock) return;
  const auto& launcher = (*lock)->launcher_window;
  // Nothing is in front for a moment while one window hands the activation to
  // another (the launcher among them): storing that would send the next pinned
  // paste to the window of the last show instead of the one the user left.
  if (launcher && foreground && foreground != launcher) (*lock)->last_external_window = foreground;
}

bool start_foreground_tracker(App& app) {
  auto step = CoalescedStep::create(app.platform.threads, [&app] {
    track_foreground_once(app);
    return true;
  });
  if (app.platform.desktop.watch_foreground([step] { step->request(); })) {
    step->request();  // a change before the subscription
    return true;
  }
  return app.platform.threads.spawn([&app] {
    for (;;) {
      app.platform.clock.sleep_ms(FOREGROUND_TRACKER_PERIOD_MS);
      track_foreground_once(app);
    }
  });
}

int corner_ellipse(double scale) {
  const double e = scale * CORNER_ELLIPSE_PER_SCALE;
  if (std::isnan(e)) return 0;
  if (e >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (e <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(e);
}

void apply_rounded_region(Window& window) {
  if (!window.native_handle()) return;
  auto size = window.outer_size();
  if (!size) return;
  auto scale = window.scale_factor();
  const int e = corner_ellipse(scale ? *scale : 1.0);
  (void)window.set_rounded_region(static_cast<int>(size->width) + 1, static_cast<int>(size->height) + 1, e);
}

void on_launcher_window_event(Window& window, WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Resized:
    case WindowEventKind::ScaleFactorChanged:
      apply_rounded_region(window);
      break;
    case WindowEventKind::CloseRequested:
      event.prevent_close = true;
      (void)window.hide();
      break;
    case WindowEventKind::Other:
      break;
  }
}

Result<void> fit_window_height(App& app, double height) {
  Window* w = app.launcher();
  if (!w) return Error{"Window not found"};
  if (!std::isfinite(height) || height < 50 || height > 2000)
    return Error{"invalid fit height: " + format_number(height)};
  app.print_line(app.out, "[fit_window_height] set height=" + format_number(height) + " (logical)");
  return w->set_size_logical(FIT_WIDTH, height);
}

}  // namespace tidemark
