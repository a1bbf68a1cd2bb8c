// The page against the real command dispatcher: spawns the test host
// (line-delimited JSON on its stdin and stdout, fake platform behind it) with
// a fresh data folder, and serves the built page together with a bridge:
//   POST /invoke  {cmd, args}  ->  {ok, value} | {ok: false, error}
//   GET  /events               ->  Server-Sent Events, one {event, payload} each
// The page reaches it through a test-only window.tidemark (installRealShell).
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startStaticServer } = require('./static-server');

const REQUEST_TIMEOUT = 15_000;

class PageHost {
  constructor(hostPath, dataDir) {
    this.dataDir = dataDir;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.events = [];
    this.diagnostics = [];
    this.stderr = '';
    this.exited = null;
    // A host built for Windows runs through the command named by
    // TIDEMARK_PAGE_HOST_RUNNER (wine64 under Linux).
    const runner = process.env.TIDEMARK_PAGE_HOST_RUNNER;
    const [command, args] = runner ? [runner, [hostPath, '--data-dir', dataDir]] : [hostPath, ['--data-dir', dataDir]];
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-8000);
    });
    this.child.on('error', (err) => this.fail(`could not start ${hostPath}: ${err.message}`));
    this.child.on('exit', (code, signal) => this.fail(`page host exited (code ${code}, signal ${signal})`));
    this.child.stdin.on('error', () => {});
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  fail(reason) {
    if (this.exited) return;
    this.exited = reason;
    for (const { reject, timer } of this.pending.values()) {
      clearTimeout(timer);
      reject(new Error(`${reason}\n${this.stderr}`));
    }
    this.pending.clear();
  }

  onLine(line) {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      // Diagnostic lines may share the stream; they are kept for failures.
      this.diagnostics.push(line);
      return;
    }
    if (msg && typeof msg === 'object' && 'event' in msg && !('id' in msg)) {
      const ev = { event: msg.event, payload: msg.payload ?? null };
      this.events.push(ev);
      for (const l of this.listeners) l(ev);
      return;
    }
    const waiting = msg && this.pending.get(msg.id);
    if (!waiting) {
      this.diagnostics.push(line);
      return;
    }
    this.pending.delete(msg.id);
    clearTimeout(waiting.timer);
    waiting.resolve(msg.ok ? { ok: true, value: msg.value ?? null } : { ok: false, error: msg.error });
  }

  // Resolves to {ok, value} or {ok: false, error}; rejects only when the host is gone.
  request(cmd, args) {
    if (this.exited) return Promise.reject(new Error(this.exited));
    const id = this.nextId++;
    const line = JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args }) + '\n';
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`page host did not answer ${cmd} within ${REQUEST_TIMEOUT} ms\n${this.stderr}`));
      }, REQUEST_TIMEOUT);
      this.pending.set(id, { resolve, reject, timer });
      this.child.stdin.write(line);
    });
  }

  // For tests: a command that must succeed.
  async call(cmd, args = {}) {
    const a = await this.request(cmd, args);
    if (!a.ok) throw new Error(`${cmd} failed: ${a.error}`);
    return a.value;
  }

  async stop() {
    if (!this.exited) {
      const gone = new Promise((r) => this.child.once('exit', r));
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => {
      body += d;
      if (body.length > 10_000_000) req.destroy();
    });
    req.on('end', () => resolve(body));
    req.on('error', reject);
  });
}

async function startRealBackend(uiDir, hostPath = process.env.TIDEMARK_PAGE_HOST) {
  if (!hostPath) throw new Error('TIDEMARK_PAGE_HOST is not set');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-page-'));
  const host = new PageHost(hostPath, dataDir);
  const streams = new Set();

  host.listeners.add((ev) => {
    const frame = `data: ${JSON.stringify(ev)}\n\n`;
    for (const res of streams) res.write(frame);
  });

  const routes = (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/invoke' && req.method === 'POST') {
      readBody(req)
        .then((body) => {
          const { cmd, args } = JSON.parse(body);
          return host.request(cmd, args);
        })
        .then(
          (answer) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer)),
          (err) => res.writeHead(500, { 'content-type': 'application/json' }).end(JSON.stringify({ ok: false, error: String(err.message || err) })),
        );
      return true;
    }
    if (url.pathname === '/events' && req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', connection: 'keep-alive' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return true;
    }
    return false;
  };

  const server = await startStaticServer(uiDir, routes);
  // The host answers once it is up; a broken host fails here, clearly.
  await host.call('get_app_info');
  return {
    url: server.url,
    host,
    streamCount: () => streams.size,
    async close() {
      for (const res of streams) res.end();
      streams.clear();
      await server.close();
      await host.stop();
    },
  };
}

// Test-only shell for the page: same-origin HTTP for commands, Server-Sent
// Events for events, and the window operations forwarded to the host's fake
// launcher window. Installed with addInitScript, before the page's scripts.
function installRealShell() {
  const handlers = new Map();
  let opened = null;

  function connect() {
    if (!opened) {
      opened = new Promise((resolve) => {
        const source = new EventSource('/events');
        source.onopen = () => resolve();
        source.onmessage = (m) => {
          const ev = JSON.parse(m.data);
          for (const h of (handlers.get(ev.event) || []).slice()) {
            try {
              h({ event: ev.event, payload: ev.payload ?? null });
            } catch (err) {
              console.error('event handler of ' + ev.event + ' failed:', err);
            }
          }
        };
      });
    }
    return opened;
  }

  async function invoke(cmd, args) {
    const res = await fetch('/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args === undefined ? { cmd } : { cmd, args }),
    });
    const answer = await res.json();
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  window.tidemark = {
    invoke,
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      return connect().then(() => () => {
        const list = handlers.get(event) || [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
    window: {
      hide: () => invoke('__host.window_hide', {}),
      setAlwaysOnTop: (flag) => invoke('__host.window_set_always_on_top', { flag }),
      startResizeDragging: () => Promise.resolve(),
      isFocused: () => Promise.resolve(true),
      onFocusChanged: () => Promise.resolve(() => {}),
    },
  };
}

module.exports = { PageHost, startRealBackend, installRealShell };
