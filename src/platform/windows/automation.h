#pragma once
// Test builds only: a loopback TCP channel through which desktop tests call
// the running program as its page does. Each line a client sends is one call
// in the bridge's wire form, answered by one line; whatever the bridge
// delivers to the page (events, focus changes) goes to every client as a line.
// Only the test build's shell (TIDEMARK_AUTOMATION) opens it; the shipped
// program never refers to it, so none of it is linked in.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "lib/page_bridge.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

class WinAutomation {
 public:
  // Listens on 127.0.0.1 at a free port and writes the port's number to the
  // file "automation-port" in dir. Calls are answered on the event loop.
  static Result<std::unique_ptr<WinAutomation>> start(EventLoop& loop, PageBridge& bridge,
                                                      const std::filesystem::path& dir);
  ~WinAutomation();
  WinAutomation(const WinAutomation&) = delete;
  WinAutomation& operator=(const WinAutomation&) = delete;

  // One line to every connected client; callable from any thread.
  void broadcast(const std::string& message);
  int port() const { return port_; }

  struct Client;

 private:
  WinAutomation(EventLoop& loop, PageBridge& bridge);
  void accept_loop();
  void serve(std::shared_ptr<Client> client);
  void drop(const std::shared_ptr<Client>& client);

  EventLoop& loop_;
  PageBridge& bridge_;
  std::uintptr_t listener_;  // a SOCKET; <winsock2.h> stays out of this header
  int port_ = 0;
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace tidemark::windows
