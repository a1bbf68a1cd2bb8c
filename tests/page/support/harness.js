// Page-side instrumentation, installed before any page script. Whoever sets
// window.tidemark (the preview back end or a test shell) gets wrapped: every
// command and window operation is recorded in __test.calls, and a test may
// replace the answer of one command with __test.override(name, fn).
// fn(args, passOn) may return a value, a promise, or throw to reject.
'use strict';

function installHarness() {
  const calls = [];
  const listens = [];
  const handlers = new Map();
  const overrides = new Map();
  let current;

  const clone = (v) => {
    try {
      return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
    } catch {
      return String(v);
    }
  };

  function record(cmd, args, run) {
    const entry = { cmd, args: clone(args), at: performance.now(), settled: false };
    calls.push(entry);
    let p;
    try {
      p = Promise.resolve(run());
    } catch (e) {
      p = Promise.reject(e);
    }
    return p.then(
      (value) => {
        entry.settled = true;
        entry.ok = true;
        entry.value = clone(value);
        return value;
      },
      (error) => {
        entry.settled = true;
        entry.ok = false;
        entry.error = typeof error === 'string' ? error : String(error && error.message ? error.message : error);
        throw error;
      },
    );
  }

  function wrap(shell) {
    if (!shell || shell.__wrapped) return shell;
    const passOn = (cmd, args) => shell.invoke(cmd, args);
    const wrapped = {
      __wrapped: true,
      invoke(cmd, args) {
        const o = overrides.get(cmd);
        return record(cmd, args, () => (o ? o(args, (a) => passOn(cmd, a === undefined ? args : a)) : passOn(cmd, args)));
      },
    };
    // Only what the shell offers: the page must cope with a missing facility.
    if (typeof shell.listen === 'function') {
      wrapped.listen = (event, handler) => {
        listens.push(event);
        if (!handlers.has(event)) handlers.set(event, []);
        handlers.get(event).push(handler);
        return shell.listen(event, handler);
      };
    }
    if (shell.window) {
      const w = shell.window;
      const op = (name) => (...a) => {
        const key = 'window.' + name;
        const o = overrides.get(key);
        return record(key, a, () => (o ? o(...a) : w[name](...a)));
      };
      wrapped.window = {
        hide: op('hide'),
        setAlwaysOnTop: op('setAlwaysOnTop'),
        startResizeDragging: op('startResizeDragging'),
        isFocused: (...a) => w.isFocused(...a),
        onFocusChanged: (...a) => w.onFocusChanged(...a),
      };
    }
    return wrapped;
  }

  const watch = () =>
    Object.defineProperty(window, 'tidemark', {
      configurable: true,
      enumerable: true,
      get() {
        return current;
      },
      set(v) {
        current = wrap(v);
      },
    });
  watch();

  window.__test = {
    calls,
    listens,
    // Delivers an event straight to the page's handlers, as the shell would.
    emit(event) {
      for (const h of handlers.get(event) || []) h({ event, payload: null });
    },
    override(cmd, fn) {
      overrides.set(cmd, fn);
    },
    clearOverride(cmd) {
      overrides.delete(cmd);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    reset() {
      calls.length = 0;
    },
    // A shell that defined window.tidemark itself (the program's bridge
    // script does) is wrapped all the same.
    adopt() {
      const own = Object.getOwnPropertyDescriptor(window, 'tidemark');
      if (!own || !('value' in own)) return;
      delete window.tidemark;
      watch();
      current = wrap(own.value);
    },
  };
}

module.exports = { installHarness };
