// A test host for the page: the real command dispatcher, start-up and the
// shell's shared bridge half on the fake platform, speaking the bridge's wire
// form as lines on stdin/stdout: answers, and the bridge's deliveries (events
// once the page listens) as lines of their own. Commands starting with
// "__host." steer the fake desktop for the tests.
//   page_host --data-dir <folder>
//   page_host --bridge-script    prints the page's bridge script, its
//                                messages carried by window.__bridgeTransport
#include <iostream>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "lib/bridge.h"
#include "lib/commands.h"
#include "lib/lifecycle.h"
#include "lib/page_bridge.h"
#include "lib/shortcut.h"
#include "lib/watcher.h"
#include "platform/fake/fake_platform.h"

using namespace tidemark;

namespace {

void write_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

Result<json> host_command(App& app, fake::FakePlatform& fp, const std::string& cmd, const json& args) {
  auto text_arg = [&](const char* key) -> Result<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return Error{cmd + ": missing string `" + key + "`"};
    return it->get<std::string>();
  };
  if (cmd == "__host.copy") {
    auto text = text_arg("text");
    if (!text) return Error{text.error()};
    fp.clipboard.copy(*text);
    watcher_poll_once(app);
    return json(nullptr);
  }
  if (cmd == "__host.emit") {
    auto event = text_arg("event");
    if (!event) return Error{event.error()};
    (void)fp.shell.emit(*event);
    return json(nullptr);
  }
  if (cmd == "__host.hold_chord") {
    auto s = text_arg("shortcut");
    if (!s) return Error{s.error()};
    auto parsed = parse_shortcut(*s);
    if (!parsed || !std::holds_alternative<KeyChord>(*parsed)) return Error{"not a chord: " + *s};
    fp.hotkeys.hold_elsewhere(std::get<KeyChord>(*parsed));
    return json(nullptr);
  }
  if (cmd == "__host.fail_autostart") {
    auto e = text_arg("error");
    if (!e) return Error{e.error()};
    fp.autostart.error = *e;
    return json(nullptr);
  }
  if (cmd == "__host.window") {
    const auto& w = fp.shell.window;
    return json{{"visible", w.visible},
                {"focused", w.focused},
                {"always_on_top", w.always_on_top},
                {"height", w.logical_height ? json(*w.logical_height) : json(nullptr)},
                {"width", w.logical_width ? json(*w.logical_width) : json(nullptr)}};
  }
  if (cmd == "__host.window_hide") {
    (void)fp.shell.window.hide();
    return json(nullptr);
  }
  if (cmd == "__host.window_set_always_on_top") {
    auto it = args.find("flag");
    if (it == args.end() || !it->is_boolean()) return Error{cmd + ": missing boolean `flag`"};
    fp.shell.window.always_on_top = it->get<bool>();
    return json(nullptr);
  }
  if (cmd == "__host.desktop_support") {
    // The answer get_desktop_support is to give, in its own form.
    auto text = [&](const json& o, const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto ability = [&](const char* key) {
      auto it = args.find(key);
      if (it == args.end() || !it->is_object()) return DesktopAbility{};
      auto works = it->find("works");
      return DesktopAbility{works == it->end() || !works->is_boolean() || works->get<bool>(), text(*it, "reason")};
    };
    fp.shell.support = {text(args, "session"), text(args, "compositor"), ability("shortcut"),
                        ability("double_tap"), ability("paste"), ability("place")};
    return json(nullptr);
  }
  if (cmd == "__host.clipboard") {
    auto c = fp.clipboard.content();
    return c ? json(*c) : json(nullptr);
  }
  return Error{"unknown command: " + cmd};
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines pass byte for byte: no CR added, and no byte 26 taken for the end.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc == 2 && std::string(argv[1]) == "--bridge-script") {
    std::cout << bridge_script("const post = window.__bridgeTransport(receive);");
    return 0;
  }
  std::string data_dir;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--data-dir") data_dir = argv[i + 1];
  if (data_dir.empty()) {
    std::cerr << "usage: page_host --data-dir <folder>\n";
    return 2;
  }
  fake::FakePlatform fp;
  App app(fp.platform, std::cerr, std::cerr);
  app.data_dir = data_dir;
  PageBridge bridge([&app](const std::string& c, const json& a) { return dispatch(app, c, a); }, write_line);
  bridge.set_window(&fp.shell.window);
  fp.shell.on_emit = [&bridge](const std::string& event) {
    if (event != "<tray>") bridge.emit(event);
  };
  if (auto r = start_up(app); !r) {
    std::cerr << "start-up failed: " << r.error() << '\n';
    return 1;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    auto call = parse_bridge_message(line);
    if (!call) {
      write_line(bridge_answer(nullptr, Result<json>(Error{call.error()})));
      continue;
    }
    if (call->cmd.rfind("__host.", 0) == 0) write_line(bridge_answer(call->id, host_command(app, fp, call->cmd, call->args)));
    else write_line(bridge.handle(line));
  }
  return 0;
}
