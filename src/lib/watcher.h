#pragma once
// The clipboard watcher: the only source of history items.
#include "lib/app.h"

namespace tidemark {

inline constexpr std::uint64_t WATCHER_POLL_MS = 200;

// Starts the watcher thread; false when it could not be started.
bool start_clipboard_watcher(App& app);
// One poll (steps after the wait). False when the state is unusable and the
// watcher must stop.
bool watcher_poll_once(App& app);

}  // namespace tidemark
