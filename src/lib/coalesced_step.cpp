#include "lib/coalesced_step.h"

namespace tidemark {

std::shared_ptr<CoalescedStep> CoalescedStep::create(Threads& threads, std::function<bool()> step) {
  return std::shared_ptr<CoalescedStep>(new CoalescedStep(threads, std::move(step)));
}

void CoalescedStep::request() {
  {
    std::lock_guard lock(m_);
    if (stopped_) return;
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  if (!threads_.spawn([self = shared_from_this()] { self->run(); })) {
    // The next request tries again.
    std::lock_guard lock(m_);
    running_ = false;
  }
}

void CoalescedStep::run() {
  for (;;) {
    {
      // Asks made before the step reads the system are served by it.
      std::lock_guard lock(m_);
      again_ = false;
    }
    const bool go_on = step_();
    std::lock_guard lock(m_);
    if (!go_on) {
      stopped_ = true;
      running_ = false;
      return;
    }
    if (!again_) {
      running_ = false;
      return;
    }
  }
}

}  // namespace tidemark
