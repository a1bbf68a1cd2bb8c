#include "lib/page_bridge.h"

#include <algorithm>

#include "lib/bridge.h"

namespace tidemark {

namespace {

constexpr std::string_view WINDOW_PREFIX = "__window.";
constexpr std::string_view PAGE_PREFIX = "__page.";

Result<json> null_or(Result<void> r) {
  if (!r) return Error{r.error()};
  return json(nullptr);
}

}  // namespace

std::string PageBridge::handle(std::string_view message) {
  auto call = parse_bridge_message(message);
  if (!call) return bridge_answer(nullptr, Result<json>(Error{call.error()}));
  const std::string_view cmd = call->cmd;
  if (cmd.substr(0, WINDOW_PREFIX.size()) == WINDOW_PREFIX)
    return bridge_answer(call->id, window_command(call->cmd, call->args));
  if (cmd.substr(0, PAGE_PREFIX.size()) == PAGE_PREFIX)
    return bridge_answer(call->id, listen_command(call->cmd, call->args));
  if (!commands_) return bridge_answer(call->id, Result<json>(Error{"unknown command: " + call->cmd}));
  return bridge_answer(call->id, commands_(call->cmd, call->args));
}

void PageBridge::emit(std::string_view event) {
  if (listened_.count(event)) {
    deliver_(bridge_event(event));
    return;
  }
  // Events carry no payload worth two copies; once each is enough.
  if (std::find(held_.begin(), held_.end(), event) == held_.end()) held_.emplace_back(event);
}

void PageBridge::focus_changed(bool focused) { deliver_(json{{"focus", focused}}.dump()); }

void PageBridge::page_reset() { listened_.clear(); }

Result<json> PageBridge::listen_command(const std::string& cmd, const json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return Error{cmd + ": `event` must be a string"};
  const std::string name = event->get<std::string>();
  if (cmd == "__page.unlisten") {
    listened_.erase(name);
    return json(nullptr);
  }
  if (cmd != "__page.listen") return Error{"unknown command: " + cmd};
  listened_.insert(name);
  auto held = std::find(held_.begin(), held_.end(), name);
  if (held != held_.end()) {
    held_.erase(held);
    deliver_(bridge_event(name));
  }
  return json(nullptr);
}

Result<json> PageBridge::window_command(const std::string& cmd, const json& args) {
  if (!window_) return Error{"Window not found"};
  if (cmd == "__window.hide") return null_or(window_->hide());
  if (cmd == "__window.set_always_on_top") {
    auto flag = args.find("flag");
    if (flag == args.end() || !flag->is_boolean()) return Error{"setAlwaysOnTop: `flag` must be a boolean"};
    return null_or(window_->set_always_on_top(flag->get<bool>()));
  }
  if (cmd == "__window.is_focused") {
    auto f = window_->is_focused();
    return json(f.ok() && f.value());
  }
  if (cmd == "__window.is_visible") {
    auto v = window_->is_visible();
    return json(v.ok() && v.value());
  }
  if (cmd == "__window.start_move_dragging") return null_or(window_->start_move_drag());
  if (cmd == "__window.toggle_maximize") return null_or(window_->toggle_maximize());
  if (cmd == "__window.start_resize_dragging") {
    static const std::pair<const char*, ResizeEdge> edges[] = {
        {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
        {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
        {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
        {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest}};
    auto dir = args.find("direction");
    if (dir != args.end() && dir->is_string()) {
      for (const auto& [name, edge] : edges)
        if (*dir == name) return null_or(window_->start_resize_drag(edge));
    }
    return Error{"startResizeDragging: unknown direction"};
  }
  return Error{"unknown window operation: " + cmd};
}

std::string bridge_script(std::string_view transport) {
  static constexpr std::string_view HEAD = R"JS((function () {
  'use strict';
  if (window.tidemark) return;
)JS";
  static constexpr std::string_view BODY = R"JS(
  let nextId = 1;
  const pending = new Map();
  const settle = (id, answer) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (answer && answer.ok) p.resolve(answer.value === undefined ? null : answer.value);
    else p.reject(answer ? answer.error : 'malformed answer');
  };
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    let sent;
    try {
      sent = post(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(e);
      return;
    }
    // Where the platform answers the post itself, the answer is this call's.
    if (sent && typeof sent.then === 'function') {
      sent.then((raw) => settle(id, JSON.parse(raw)), (e) => settle(id, { ok: false, error: e }));
    }
  });
  // A failing handler must not keep the others from their turn.
  const callAll = (handlers, arg) => {
    for (const handler of Array.from(handlers)) {
      try { handler(arg); } catch (e) { console.error(e); }
    }
  };
  const eventOf = (name, payload) => ({ event: name, payload: payload === undefined ? null : payload });
  const listeners = new Map();
  const focusHandlers = new Set();
  // Answers, events and focus changes from the shell.
  function receive(message) {
    if (typeof message === 'string') message = JSON.parse(message);
    if (!message || typeof message !== 'object') return;
    if ('id' in message) {
      settle(message.id, message);
    } else if ('event' in message) {
      const set = listeners.get(message.event);
      if (set) callAll(set, eventOf(message.event, message.payload));
    } else if ('focus' in message) {
      callAll(focusHandlers, !!message.focus);
    }
  }
  Object.defineProperty(window, '__tidemarkShell', { value: Object.freeze({ receive }) });
  const windowFacility = Object.freeze({
    hide: () => call('__window.hide'),
    setAlwaysOnTop: (flag) => call('__window.set_always_on_top', { flag: !!flag }),
    startResizeDragging: (direction) => call('__window.start_resize_dragging', { direction: String(direction) }),
    isFocused: () => call('__window.is_focused'),
    onFocusChanged: (handler) => {
      focusHandlers.add(handler);
      return Promise.resolve(() => focusHandlers.delete(handler));
    },
  });
  Object.defineProperty(window, 'tidemark', {
    configurable: true,
    value: Object.freeze({
      invoke: (command, args) => call(String(command), args),
      // The shell holds an event until the page listens for it by name, so
      // the handler is in place before the shell is told.
      listen: (event, handler) => {
        const name = String(event);
        if (!listeners.has(name)) listeners.set(name, new Set());
        const set = listeners.get(name);
        const entry = (e) => handler(e);
        const first = set.size === 0;
        set.add(entry);
        const unlisten = () => {
          if (set.delete(entry) && set.size === 0) call('__page.unlisten', { event: name }).catch(() => {});
        };
        if (!first) return Promise.resolve(unlisten);
        return call('__page.listen', { event: name }).then(() => unlisten, () => unlisten);
      },
      window: windowFacility,
    }),
  });
  // Drag regions: after the page's own press handlers (this listener sits on
  // window, the last stop of the bubbling press), a primary press on the
  // region element itself moves the window; a double click maximises.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    if (e.detail >= 2) {
      call('__window.toggle_maximize').catch(() => {});
      return;
    }
    call('__window.start_move_dragging', { x: e.screenX, y: e.screenY }).catch(() => {});
  });
})();)JS";
  std::string out;
  out.reserve(HEAD.size() + transport.size() + BODY.size() + 1);
  out.append(HEAD).append(transport).append("\n").append(BODY);
  return out;
}

}  // namespace tidemark
