// Client for the automation socket of a test build of tidemark: a Unix
// stream socket at $XDG_RUNTIME_DIR/tidemark-automation.sock speaking one
// JSON object a line.
//   {"id":1,"eval":"<expression>"}               -> {"id":1,"ok":true,"value":...}
//   {"id":2,"invoke":"<command>","args":{...}}   -> {"id":2,"ok":true,"value":...}
// and {"id":n,"ok":false,"error":"..."} when it fails.
'use strict';

const net = require('node:net');
const path = require('node:path');
const fs = require('node:fs');
const { DEADLINE, sleep } = require('./wait');

const SOCKET_NAME = 'tidemark-automation.sock';
const REQUEST_TIMEOUT = 15_000;

class AutomationError extends Error {
  constructor(message, request) {
    super(message);
    this.name = 'AutomationError';
    this.request = request;
  }
}

function tryConnect(socketPath) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(socketPath);
    sock.once('connect', () => {
      sock.off('error', reject);
      resolve(sock);
    });
    sock.once('error', reject);
  });
}

class AutomationClient {
  constructor(sock, socketPath) {
    this.sock = sock;
    this.socketPath = socketPath;
    this.nextId = 1;
    this.pending = new Map();
    this.closed = null;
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
    sock.on('error', (err) => this.fail(`automation socket closed (${err.message})`));
    sock.on('close', () => this.fail('automation socket closed'));
  }

  onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      this.fail(`automation socket sent a line that is not JSON: ${line.slice(0, 200)}`);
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

  // Sends one request (an id is added) and resolves with the whole answer.
  request(body, { timeout = REQUEST_TIMEOUT } = {}) {
    if (this.closed) return Promise.reject(new Error(this.closed));
    const id = this.nextId++;
    const msg = { id, ...body };
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to automation request ${JSON.stringify(msg).slice(0, 200)} within ${timeout} ms`));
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

  async valueOf(body, opts) {
    const answer = await this.request(body, opts);
    if (answer.ok) return answer.value;
    throw new AutomationError(String(answer.error), body);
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

  close() {
    this.closed = this.closed || 'automation client closed';
    for (const [, waiter] of this.pending) waiter.reject(new Error(this.closed));
    this.pending.clear();
    this.sock.end();
    this.sock.destroy();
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
