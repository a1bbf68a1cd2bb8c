#pragma once
// A step run off the caller's thread each time something asks for it. Asks
// that come while a step is queued or running are served by one more step,
// not one each: a burst of system events costs at most two runs.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace tidemark {

class CoalescedStep : public std::enable_shared_from_this<CoalescedStep> {
 public:
  // The step answers false when it must never run again.
  static std::shared_ptr<CoalescedStep> create(Threads& threads, std::function<bool()> step);

  // Returns at once; callable from any thread.
  void request();

 private:
  CoalescedStep(Threads& threads, std::function<bool()> step) : threads_(threads), step_(std::move(step)) {}
  void run();

  Threads& threads_;
  std::function<bool()> step_;
  std::mutex m_;
  bool running_ = false;  // a thread is queued or in the loop below
  bool again_ = false;    // asked for since the running step began
  bool stopped_ = false;
};

}  // namespace tidemark
