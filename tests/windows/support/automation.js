// Client for the automation channel of the Windows test build: a TCP port on
// 127.0.0.1, its number in the file "automation-port" of the folder named by
// TIDEMARK_AUTOMATION_DIR, one JSON object a line in the bridge's wire form.
//   {"id":1,"cmd":"get_clipboard_history","args":{}} -> {"id":1,"ok":true,"value":[...]}
//   {"id":2,"cmd":"__page.listen","args":{"event":"clipboard-update"}}
// then, pushed: {"event":"clipboard-update","payload":null}; and {"focus":bool}.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { DEADLINE, sleep, waitFor } = require('../../desktop/support/wait');
const { JsonLinesClient, AutomationError, tryConnect } = require('../../desktop/support/json-lines');

const PORT_FILE = 'automation-port';
const REQUEST_TIMEOUT = 20_000;

class AutomationClient extends JsonLinesClient {
  constructor(sock, port) {
    super(sock, 'automation channel', REQUEST_TIMEOUT);
    this.port = port;
    // Pushed lines in arrival order: {event} and {focus}.
    this.pushed = [];
    this.listeners = new Set();
  }

  onPush(msg) {
    this.pushed.push(msg);
    for (const l of this.listeners) l(msg);
  }

  // The command's value as the page would get it; rejects with its error text.
  invoke(cmd, args = {}, opts) {
    return this.valueOf({ cmd, args }, opts);
  }

  // The page's window facility: window('hide'), window('set_always_on_top', {flag}).
  window(op, args = {}) {
    return this.invoke(`__window.${op}`, args);
  }

  // Starts receiving `event` (the program holds it until then).
  listen(event) {
    return this.invoke('__page.listen', { event });
  }

  // How many `event` lines have come so far.
  count(event) {
    return this.pushed.filter((m) => m.event === event).length;
  }

  // Waits until more than `seen` lines of `event` have come.
  waitEvent(event, seen, { timeout = 2 * DEADLINE } = {}) {
    return waitFor(() => this.count(event) > seen, { timeout, what: `a "${event}" event after ${seen}` });
  }

}

function readPort(dir) {
  try {
    const port = Number(fs.readFileSync(path.join(dir, PORT_FILE), 'utf8').trim());
    return port > 0 ? port : null;
  } catch {
    return null;
  }
}

// Waits until the port file in dir names a port that accepts a connection.
// Options: timeout (ms); program (a startProgram handle: stop waiting, with
// its output, if it exits first); notPort (a port to pass over: a program
// gone, whose file is still there).
async function connect(dir, { timeout = 30_000, program, notPort } = {}) {
  const until = Date.now() + timeout;
  let lastError = `${PORT_FILE} does not exist`;
  for (;;) {
    if (program && program.exited) {
      throw new Error(
        `the program exited (${JSON.stringify(program.exited)}) before its automation channel answered:\n${program.output().slice(-4000)}`,
      );
    }
    const port = readPort(dir);
    if (port && port !== notPort) {
      try {
        return new AutomationClient(await tryConnect({ host: '127.0.0.1', port }), port);
      } catch (e) {
        lastError = e.message;
      }
    }
    if (Date.now() >= until) break;
    await sleep(100);
  }
  throw new Error(`automation channel in ${dir} not ready within ${timeout} ms (${lastError})`);
}

module.exports = { connect, readPort, AutomationClient, AutomationError, PORT_FILE };
