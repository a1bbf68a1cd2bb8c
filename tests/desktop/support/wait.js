// Polling with a deadline, for the desktop tests: X and the program under test
// answer asynchronously, so a test waits for an outcome instead of sleeping.
'use strict';

// Generous: the machine may be busy building C++ next to us.
const DEADLINE = 10_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function describe(v) {
  if (v instanceof Error) return v.message;
  try {
    const s = JSON.stringify(v);
    return s === undefined ? String(v) : s.length > 300 ? s.slice(0, 300) + '…' : s;
  } catch {
    return String(v);
  }
}

// Thrown from a waitFor callback to give up at once: waiting longer cannot help
// (the process that was to answer has exited, say).
class GiveUp extends Error {}
const giveUp = (message) => new GiveUp(message);

// Calls fn (may be async) until it returns something truthy, and returns that.
// A throw counts as "not yet", except a giveUp() error, which ends the wait;
// the last value and error go into the timeout message so a failure says what
// was seen.
async function waitFor(fn, { timeout = DEADLINE, interval = 100, what = 'a condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await fn();
      lastError = undefined;
      if (last) return last;
    } catch (e) {
      if (e instanceof GiveUp) throw new Error(`gave up waiting for ${what}: ${e.message}`);
      lastError = e;
    }
    if (Date.now() >= until) break;
    await sleep(Math.min(interval, Math.max(0, until - Date.now())));
  }
  const seen = lastError ? `last error: ${describe(lastError)}` : `last value: ${describe(last)}`;
  throw new Error(`timed out after ${timeout} ms waiting for ${what} (${seen})`);
}

// A paste target's text field, from the last "field <JSON>" line it printed,
// and a wait for it to hold a text (both drivers' targets print such lines).
function targetField(program, name, timeout) {
  const field = () => {
    const last = program.lines({ stream: 'stdout' }).filter((l) => l.startsWith('field ')).pop();
    return last ? JSON.parse(last.slice(6)) : '';
  };
  const waitField = (text) =>
    waitFor(() => {
      if (field() !== text) throw new Error(`${name} holds ${JSON.stringify(field())}`);
      return true;
    }, { timeout, what: `${JSON.stringify(text)} in ${name}` });
  return { field, waitField };
}

module.exports = { waitFor, giveUp, sleep, DEADLINE, targetField };
