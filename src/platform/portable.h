#pragma once
// The parts of the platform that standard C++ serves on every OS.
#include "platform/platform.h"

namespace tidemark {

class DetachedThreads : public Threads {
 public:
  bool spawn(std::function<void()> body) override;
};

}  // namespace tidemark
