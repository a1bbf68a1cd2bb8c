// A connection speaking one JSON object a line, the form of both automation
// channels (the Linux socket and the Windows loopback port): each request
// carries an id and waits for the answer with that id; other lines are
// pushed messages.
'use strict';

const net = require('node:net');
const { DEADLINE, sleep, waitFor } = require('./wait');

class AutomationError extends Error {
  constructor(message, request) {
    super(message);
    this.name = 'AutomationError';
    this.request = request;
  }
}

// Connects to a socket path or {host, port}; rejects when nobody listens.
function tryConnect(target) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(target);
    sock.once('connect', () => {
      sock.off('error', reject);
      resolve(sock);
    });
    sock.once('error', reject);
  });
}

class JsonLinesClient {
  // what: how failures name the connection ("automation socket").
  constructor(sock, what, requestTimeout) {
    this.sock = sock;
    this.what = what;
    this.requestTimeout = requestTimeout;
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
    sock.on('error', (err) => this.fail(`${what} closed (${err.message})`));
    sock.on('close', () => this.fail(`${what} closed`));
  }

  // A line that answers no request; subclasses keep what they need.
  onPush() {}

  onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      this.fail(`${this.what} sent a line that is not JSON: ${line.slice(0, 200)}`);
      return;
    }
    if (!('id' in msg) || msg.event !== undefined || msg.focus !== undefined) {
      this.onPush(msg);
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
  request(body, { timeout = this.requestTimeout } = {}) {
    if (this.closed) return Promise.reject(new Error(this.closed));
    const id = this.nextId++;
    const msg = { id, ...body };
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${this.what} request ${JSON.stringify(msg).slice(0, 200)} within ${timeout} ms`));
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

  // The answer's value; rejects with an AutomationError carrying its error.
  async valueOf(body, opts) {
    const answer = await this.request(body, opts);
    if (answer.ok) return answer.value;
    throw new AutomationError(String(answer.error), body);
  }

  close() {
    this.closed = this.closed || `${this.what} client closed`;
    for (const [, waiter] of this.pending) waiter.reject(new Error(this.closed));
    this.pending.clear();
    this.sock.end();
    this.sock.destroy();
  }
}

// The automation channel of a test build, on either desktop: calls in the
// bridge's wire form, served as the page's are.
//   {"id":1,"cmd":"get_clipboard_history","args":{}} -> {"id":1,"ok":true,"value":[...]}
//   {"id":2,"cmd":"__page.listen","args":{"event":"clipboard-update"}}
// then, pushed: {"event":"clipboard-update","payload":null}; and {"focus":bool}.
class BridgeClient extends JsonLinesClient {
  // target: what it is connected to, a socket path or {host, port}.
  constructor(sock, target, what, requestTimeout) {
    super(sock, what, requestTimeout);
    this.target = target;
    // Pushed lines in arrival order: {event} and {focus}.
    this.pushed = [];
  }

  onPush(msg) {
    this.pushed.push(msg);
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

// Connects a client once find() names a target that accepts a connection:
// find answers a socket path or {host, port}, or throws why not yet. Options:
// timeout (ms); program (a startProgram handle: stop waiting, with its
// output, if it exits first); what and where (for messages); requestTimeout;
// Client (a BridgeClient class).
async function connectWhenReady(
  find,
  { timeout = DEADLINE, program, what = 'automation channel', where = '', requestTimeout = 2 * DEADLINE, Client = BridgeClient } = {},
) {
  const until = Date.now() + timeout;
  let lastError = 'not there yet';
  for (;;) {
    if (program && program.exited) {
      throw new Error(`the program exited (${JSON.stringify(program.exited)}) before its ${what} answered:\n${program.output().slice(-4000)}`);
    }
    try {
      const target = find();
      return new Client(await tryConnect(target), target, what, requestTimeout);
    } catch (e) {
      lastError = e.message;
    }
    if (Date.now() >= until) break;
    await sleep(100);
  }
  throw new Error(`${what}${where ? ` ${where}` : ''} not ready within ${timeout} ms (${lastError})`);
}

module.exports = { JsonLinesClient, BridgeClient, AutomationError, tryConnect, connectWhenReady };
