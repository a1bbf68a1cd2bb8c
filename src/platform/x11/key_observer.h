#pragma once
// Every key press on the X server, seen through XInput2 raw events on the root
// window: left and right modifiers have keycodes of their own, and the source
// device tells typed keys from keys synthesised through XTEST.
#include <memory>

#include "platform/platform.h"

namespace tidemark::x11_shell {

class X11KeyObserver : public KeyObserver {
 public:
  X11KeyObserver();
  X11KeyObserver(const X11KeyObserver&) = delete;
  X11KeyObserver& operator=(const X11KeyObserver&) = delete;

  // False when the display or XInput 2 is missing.
  bool install(Callback callback) override;
  void uninstall() override;

  struct Shared;

 private:
  // Shared with the reading thread, which outlives any caller.
  std::shared_ptr<Shared> shared_;
};

// What the observer reports for a keysym.
ObservedKey observed_key_for(unsigned long keysym);

}  // namespace tidemark::x11_shell
