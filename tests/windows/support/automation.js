// Client for the automation channel of the Windows test build: a TCP port on
// 127.0.0.1, its number in the file "automation-port" of the folder named by
// TIDEMARK_AUTOMATION_DIR, one JSON object a line in the bridge's wire form.
//   {"id":1,"cmd":"get_clipboard_history","args":{}} -> {"id":1,"ok":true,"value":[...]}
//   {"id":2,"cmd":"__page.listen","args":{"event":"clipboard-update"}}
// then, pushed: {"event":"clipboard-update","payload":null}; and {"focus":bool}.
'use strict';

const net = require('node:net');
const path = require('node:path');
const fs = require('node:fs');
const { DEADLINE, sleep, waitFor } = require('../../desktop/support/wait');

const PORT_FILE = 'automation-port';
const REQUEST_TIMEOUT = 20_000;

class AutomationError extends Error {
  constructor(message, request) {
    super(message);
    this.name = 'AutomationError';
    this.request = request;
  }
}

function tryConnect(port) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection({ host: '127.0.0.1', port });
    sock.once('connect', () => {
      sock.off('error', reject);
      resolve(sock);
    });
    sock.once('error', reject);
  });
}

class AutomationClient {
  constructor(sock, port) {
    this.sock = sock;
    this.port = port;
    this.nextId = 1;
    this.pending = new Map();
    this.closed = null;
    // Pushed lines in arrival order: {event} and {focus}.
    this.pushed = [];
    this.listeners = new Set();
    let buffer = '';
    sock.setEncoding('utf8');
    sock.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl).trim();
        buffer = buffer.slice(nl + 1);
        if (line) this.onLine(line);
      }
    });
    sock.on('error', (err) => this.fail(`automation channel closed (${err.message})`));
    sock.on('close', () => this.fail('automation channel closed'));
  }

  onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      this.fail(`automation channel sent a line that is not JSON: ${line.slice(0, 200)}`);
      return;
    }
    if (!('id' in msg) || msg.event !== undefined || msg.focus !== undefined) {
      this.pushed.push(msg);
      for (const l of this.listeners) l(msg);
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (!waiter) return;
    this.pending.delete(msg.id);
    waiter.resolve(msg);
  }

  fail(reason) {
    if (!this.closed) this.closed = reason;
    for (const [, waiter] of this.pending) waiter.reject(new Error(reason));
    this.pending.clear();
    this.sock.destroy();
  }

  // One call; resolves with the whole answer {id, ok, value|error}.
  request(cmd, args = {}, { timeout = REQUEST_TIMEOUT } = {}) {
    if (this.closed) return Promise.reject(new Error(this.closed));
    const id = this.nextId++;
    const msg = { id, cmd, args };
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${JSON.stringify(msg).slice(0, 200)} within ${timeout} ms`));
      }, timeout);
      this.pending.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolve(v);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      this.sock.write(JSON.stringify(msg) + '\n');
    });
  }

  // The command's value as the page would get it; rejects with its error text.
  async invoke(cmd, args = {}, opts) {
    const answer = await this.request(cmd, args, opts);
    if (answer.ok) return answer.value;
    throw new AutomationError(String(answer.error), { cmd, args });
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

  close() {
    this.closed = this.closed || 'automation client closed';
    for (const [, waiter] of this.pending) waiter.reject(new Error(this.closed));
    this.pending.clear();
    this.sock.end();
    this.sock.destroy();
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
        return new AutomationClient(await tryConnect(port), port);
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
