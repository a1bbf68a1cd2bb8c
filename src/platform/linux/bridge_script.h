/*
 * Carries requests from the page to the native side and events back, as one script held in a
 * string constant. A request goes out as JSON through the WebKit message handler, and the promise
 * that postMessage returns brings the JSON answer, so replies are paired by that promise and not
 * by the id. Events and focus changes enter through __tidemarkShell, which shares the listener
 * tables with window.tidemark. Window commands take the same request path under names starting
 * with __window.
 */
#pragma once
// The page's window.tidemark, injected before any page script runs.
namespace tidemark::linux_shell {

// The early return matters because both globals are defined non-configurable, so defining them
// again would throw. For example, a first invoke('save') posts id 1 with args {}, and an answer of
// {"ok":true} resolves to null; an answer without a truthy ok rejects with its error. Unheard
// events keep one payload per name: 1 then 2 sent before listening delivers just 2, from a timer,
// after listen has returned. Each listen wraps its handler, so registering one twice calls it
// twice, while onFocusChanged stores the handler itself and merges duplicates.
inline constexpr const char* BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.tidemark) return;
  const post = (message) => window.webkit.messageHandlers.tidemark.postMessage(JSON.stringify(message));
  let nextId = 1;
  const call = (cmd, args) => {
    const id = nextId++;
    return post({ id, cmd, args: args === undefined ? {} : args }).then((raw) => {
      const answer = JSON.parse(raw);
      if (answer.ok) return answer.value === undefined ? null : answer.value;
      throw answer.error;
    });
  };
  // A failing handler must not keep the others from their turn.
  const callAll = (handlers, arg) => {
    for (const handler of Array.from(handlers)) {
      try { handler(arg); } catch (e) { console.error(e); }
    }
  };
  const eventOf = (name, payload) => ({ event: name, payload: payload === undefined ? null : payload });
  const listeners = new Map();
  // An event that came before anyone listened for it (the page subscribes
  // only after its first answers) goes to the first listener that comes.
  const unheard = new Map();
  const focusHandlers = new Set();
  Object.defineProperty(window, '__tidemarkShell', {
    value: Object.freeze({
      event(name, payload) {
        const set = listeners.get(name);
        if (!set || set.size === 0) {
          unheard.set(name, payload);
          return;
        }
        callAll(set, eventOf(name, payload));
      },
      focus(focused) {
        callAll(focusHandlers, focused);
      },
    }),
  });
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
    value: Object.freeze({
      invoke: (command, args) => call(String(command), args),
      listen: (event, handler) => {
        const name = String(event);
        if (!listeners.has(name)) listeners.set(name, new Set());
        const entry = (e) => handler(e);
        listeners.get(name).add(entry);
        if (unheard.has(name)) {
          const payload = unheard.get(name);
          unheard.delete(name);
          setTimeout(() => callAll([entry], eventOf(name, payload)), 0);
        }
        return Promise.resolve(() => { listeners.get(name).delete(entry); });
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

}  // namespace tidemark::linux_shell
