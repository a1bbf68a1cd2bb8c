#pragma once
// The half of the window shell that every platform shares: it answers the
// page's calls (commands and the page's window facility) and delivers events
// to the page once the page listens for them. A platform only carries the
// texts: a call in, its answer out, and the messages it is handed to deliver.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "state/json_form.h"

namespace tidemark {

class PageBridge {
 public:
  // Hands one message (a JSON text the bridge script's receive() takes) to the page.
  using Deliver = std::function<void(const std::string& message)>;

  PageBridge(CommandHandler commands, Deliver deliver) : commands_(std::move(commands)), deliver_(std::move(deliver)) {}

  // The command table the page's other calls go to, when the application
  // hands it in after the bridge is made.
  void set_commands(CommandHandler commands) { commands_ = std::move(commands); }
  // The window the page's window facility acts on; may be absent.
  void set_window(Window* window) { window_ = window; }

  // One call from the page, in the wire form; answers the answer's JSON text.
  std::string handle(std::string_view message);

  // Sends the event now when the page listens for it and holds it otherwise:
  // the page subscribes only after its first answers, and a slow start must
  // not lose "no-shortcut". Held events go out once each, in order.
  void emit(std::string_view event);
  void focus_changed(bool focused);
  // A new document is loading: nothing listens until it says so.
  void page_reset();

 private:
  Result<json> window_command(const std::string& cmd, const json& args);
  Result<json> listen_command(const std::string& cmd, const json& args);

  CommandHandler commands_;
  Deliver deliver_;
  Window* window_ = nullptr;
  std::set<std::string, std::less<>> listened_;
  std::vector<std::string> held_;
};

// The page's window.tidemark, the same on every platform. `transport` is a
// script that defines `post(text)` (answering a Promise of the answer's text,
// or nothing when answers come back as messages) and, where the platform
// delivers messages itself, calls `receive(message)` for each.
std::string bridge_script(std::string_view transport);

}  // namespace tidemark
