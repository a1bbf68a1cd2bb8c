#pragma once
// Test builds only: a local channel through which desktop tests evaluate
// script in the page and call commands of the running program. The shipped
// program is built without it.
#include <webkit2/webkit2.h>

#include "lib/lifecycle.h"

namespace tidemark::linux_shell {

class Automation {
 public:
  // Listens on $XDG_RUNTIME_DIR/tidemark-automation.sock.
  Automation(WebKitWebView* view, CommandHandler commands);
  ~Automation();

 struct Impl;

 private:
  Impl* impl_;
};

}  // namespace tidemark::linux_shell
