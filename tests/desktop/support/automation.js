// Client for the automation socket of the Linux test build: a Unix stream
// socket at $XDG_RUNTIME_DIR/tidemark-automation.sock speaking the bridge's
// wire form (see json-lines.js), and one extra for the tests that look at the
// page itself:
//   {"id":1,"eval":"<expression>"}  -> {"id":1,"ok":true,"value":...}
//   {"id":1,"snapshot":"<file>"}    -> the page as drawn, a PNG at <file> (the program's to write)
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { DEADLINE } = require('./wait');
const { BridgeClient, AutomationError, connectWhenReady } = require('./json-lines');

const SOCKET_NAME = 'tidemark-automation.sock';

class AutomationClient extends BridgeClient {
  // The JSON value of a JavaScript expression in the page (awaited if it is a
  // promise); rejects with an AutomationError carrying the page's error.
  evaluate(expr, opts) {
    return this.valueOf({ eval: expr }, opts);
  }

  snapshot(file, opts) {
    return this.valueOf({ snapshot: file }, opts);
  }
}

// Waits until the socket in runtimeDir exists and accepts a connection.
// Options: timeout (ms), socketName, program (see connectWhenReady).
function connect(runtimeDir, { timeout = DEADLINE, socketName = SOCKET_NAME, program } = {}) {
  const socketPath = path.join(runtimeDir, socketName);
  const find = () => {
    if (!fs.existsSync(socketPath)) throw new Error('it does not exist');
    return socketPath;
  };
  return connectWhenReady(find, {
    timeout,
    program,
    what: 'automation socket',
    where: socketPath,
    requestTimeout: 15_000,
    Client: AutomationClient,
  });
}

module.exports = { connect, AutomationClient, AutomationError, SOCKET_NAME };
