#pragma once
// Test builds only: a local channel through which desktop tests call the
// running program as its page does. Each line a client sends is one call in
// the bridge's wire form, answered by one line; whatever the bridge delivers
// to the page (events, focus changes) goes to every client as a line. A line
// {"id":..,"eval":"<expression>"} is answered with the expression's value in
// the page, for the tests that look at the page itself. The shipped program
// is built without it.
#include <webkit2/webkit2.h>

#include <string>

#include "lib/page_bridge.h"

namespace tidemark::linux_shell {

class Automation {
 public:
  // Listens on $XDG_RUNTIME_DIR/tidemark-automation.sock; served on the main loop.
  Automation(WebKitWebView* view, PageBridge& bridge);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // One line to every connected client; on the main thread.
  void broadcast(const std::string& message);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace tidemark::linux_shell
