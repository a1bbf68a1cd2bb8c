// Client for the automation channel of the Windows test build: a TCP port on
// 127.0.0.1, its number in the file "automation-port" of the folder named by
// TIDEMARK_AUTOMATION_DIR, speaking the bridge's wire form (a BridgeClient of
// tests/desktop/support/json-lines.js; its target.port is the port).
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { connectWhenReady } = require('../../desktop/support/json-lines');

const PORT_FILE = 'automation-port';

function readPort(dir) {
  try {
    const port = Number(fs.readFileSync(path.join(dir, PORT_FILE), 'utf8').trim());
    return port > 0 ? port : null;
  } catch {
    return null;
  }
}

// Waits until the port file in dir names a port that accepts a connection.
// Options: timeout (ms); program (see connectWhenReady); notPort (a port to
// pass over: a program gone, whose file is still there).
function connect(dir, { timeout = 30_000, program, notPort } = {}) {
  const find = () => {
    const port = readPort(dir);
    if (!port || port === notPort) throw new Error(`${PORT_FILE} in ${dir} names no new port`);
    return { host: '127.0.0.1', port };
  };
  return connectWhenReady(find, { timeout, program, what: 'automation channel', where: `in ${dir}`, requestTimeout: 20_000 });
}

module.exports = { connect, readPort, PORT_FILE };
