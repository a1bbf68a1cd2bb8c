#pragma once
// Showing, hiding and shaping the launcher, and remembering the window the
// user was in before it came up.
#include "lib/app.h"

namespace tidemark {

inline constexpr std::uint64_t FOREGROUND_TRACKER_PERIOD_MS = 150;
inline constexpr double CORNER_ELLIPSE_PER_SCALE = 24.0;
inline constexpr double FIT_WIDTH = 360.0;

void toggle_launcher(App& app);
void reveal_launcher(App& app);
// Runs a round after every change of the window in front the desktop
// announces, off the caller's thread; where it announces none, starts a
// thread that polls every FOREGROUND_TRACKER_PERIOD_MS. False when that
// thread could not be started.
bool start_foreground_tracker(App& app);
// One round of the tracker (exposed for tests).
void track_foreground_once(App& app);
void apply_rounded_region(Window& window);
void on_launcher_window_event(Window& window, WindowEvent& event);
Result<void> fit_window_height(App& app, double height);

// scale × 24 as a 32-bit integer: truncated toward zero, saturated, NaN as 0.
int corner_ellipse(double scale);

}  // namespace tidemark
