#pragma once
// The clipboard watcher: the only source of history items.
#include "lib/app.h"

namespace tidemark {

inline constexpr std::uint64_t WATCHER_POLL_MS = 200;

// Runs a poll after every change the clipboard announces, off the caller's
// thread, a burst of them coalesced; where it announces none, starts a thread
// that polls every WATCHER_POLL_MS. False when that thread could not be started.
bool start_clipboard_watcher(App& app);
// One poll. False when the state is unusable and the
// watcher must stop.
bool watcher_poll_once(App& app);

}  // namespace tidemark
