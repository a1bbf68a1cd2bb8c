#pragma once
// The parts of the platform that standard C++ serves on every OS.
#include "platform/platform.h"

namespace tidemark {

class DetachedThreads : public Threads {
 public:
  bool spawn(std::function<void()> body) override;
};

// True when TIDEMARK_POLL (comma-separated) names the facility, "clipboard"
// or "foreground": its change events are then refused as a system without
// them would, so that the timers it falls back to can be tried anywhere.
bool polling_forced(std::string_view facility);

}  // namespace tidemark
