#pragma once
// The clipboard watcher: the only source of history items.
#include "lib/app.h"

namespace tidemark {

inline constexpr std::uint64_t WATCHER_POLL_MS = 200;
// After a change is announced, the step waits this long before it reads:
// a writer that changes the clipboard in quick steps (a text, then its
// marker) is mostly read once, at its end. Short: it adds to every capture.
inline constexpr std::uint64_t WATCHER_SETTLE_MS = 10;

// Runs a poll WATCHER_SETTLE_MS after every change the clipboard announces,
// off the caller's thread, a burst of them coalesced; where it announces none, starts a thread
// that polls every WATCHER_POLL_MS. False when that thread could not be started.
bool start_clipboard_watcher(App& app);
// One poll. False when the state is unusable and the
// watcher must stop.
bool watcher_poll_once(App& app);

}  // namespace tidemark
