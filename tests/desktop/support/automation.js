// Client for the automation socket of a test build of tidemark: a Unix
// stream socket at $XDG_RUNTIME_DIR/tidemark-automation.sock speaking one
// JSON object a line.
//   {"id":1,"eval":"<expression>"}               -> {"id":1,"ok":true,"value":...}
//   {"id":2,"invoke":"<command>","args":{...}}   -> {"id":2,"ok":true,"value":...}
// and {"id":n,"ok":false,"error":"..."} when it fails.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { DEADLINE, sleep } = require('./wait');
const { JsonLinesClient, AutomationError, tryConnect } = require('./json-lines');

const SOCKET_NAME = 'tidemark-automation.sock';
const REQUEST_TIMEOUT = 15_000;

class AutomationClient extends JsonLinesClient {
  constructor(sock, socketPath) {
    super(sock, 'automation socket', REQUEST_TIMEOUT);
    this.socketPath = socketPath;
  }

  // The JSON value of a JavaScript expression in the page (awaited if it is a
  // promise); rejects with an AutomationError carrying the page's error.
  evaluate(expr, opts) {
    return this.valueOf({ eval: expr }, opts);
  }

  // The result of a back-end command, as the page would get it.
  invoke(cmd, args = {}, opts) {
    return this.valueOf({ invoke: cmd, args }, opts);
  }
}

// Waits until the socket in runtimeDir exists and accepts a connection.
// Options: timeout (ms), socketName, program (a startProgram handle: stop
// waiting, with its output, if it exits first).
async function connect(runtimeDir, { timeout = DEADLINE, socketName = SOCKET_NAME, program } = {}) {
  const socketPath = path.join(runtimeDir, socketName);
  const until = Date.now() + timeout;
  let lastError = 'it does not exist';
  for (;;) {
    if (program && program.exited) {
      throw new Error(`the program exited (${JSON.stringify(program.exited)}) before ${socketPath} accepted a connection:\n${program.output().slice(-4000)}`);
    }
    if (fs.existsSync(socketPath)) {
      try {
        return new AutomationClient(await tryConnect(socketPath), socketPath);
      } catch (e) {
        lastError = e.message;
      }
    }
    if (Date.now() >= until) break;
    await sleep(100);
  }
  throw new Error(`automation socket ${socketPath} not ready within ${timeout} ms (${lastError})`);
}

module.exports = { connect, AutomationClient, AutomationError, SOCKET_NAME };
