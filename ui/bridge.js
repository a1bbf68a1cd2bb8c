// The shell's facilities, each of which may be absent: the command bridge,
// the event channel and the window.

const shell = globalThis.tidemark || null;
export const hasInvoke = !!(shell && typeof shell.invoke === 'function');
export const hasListen = !!(shell && typeof shell.listen === 'function');
export const win = shell && shell.window ? shell.window : null;

export function call(command, args) {
  if (!hasInvoke) return Promise.reject('command bridge unavailable');
  try {
    return Promise.resolve(shell.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function windowOp(name, ...args) {
  try {
    return Promise.resolve(win[name](...args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The bridge rejects with a plain string; other failures may be Error objects.
export function errorText(e) {
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

export function subscribe(event, handler) {
  try {
    Promise.resolve(shell.listen(event, handler)).catch((e) => console.error('listen ' + event + ':', e));
  } catch (e) {
    console.error('listen ' + event + ':', e);
  }
}
