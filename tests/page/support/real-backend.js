// The page against the real command dispatcher: spawns the test host
// (line-delimited JSON on its stdin and stdout, fake platform behind it) with
// a fresh data folder, and serves the built page together with a bridge:
//   POST /invoke  {id, cmd, args}  ->  {id, ok, value} | {id, ok: false, error}
//   GET  /events                   ->  Server-Sent Events: the host's deliveries
//                                      ({event, payload}, {focus})
// The page reaches it through the program's own bridge script (printed by the
// host), carried the way WebView2 carries it: a post answers nothing, and
// answers and events come back as messages (realShell).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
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
    if (msg && typeof msg === 'object' && !('id' in msg) && ('event' in msg || 'focus' in msg)) {
      this.events.push(msg);
      for (const l of this.listeners) l(msg);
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

// files: name -> content, written into the data folder before the host starts.
async function startRealBackend(uiDir, { hostPath = process.env.TIDEMARK_PAGE_HOST, files = {} } = {}) {
  if (!hostPath) throw new Error('TIDEMARK_PAGE_HOST is not set');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-page-'));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dataDir, name), content);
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
        .then(async (body) => {
          const { id, cmd, args } = JSON.parse(body);
          return { id, ...(await host.request(cmd, args)) };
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

// The transport under the program's bridge script in a plain browser: posts
// over same-origin HTTP, whose answers and the Server-Sent Events both come
// back through receive(), as WebView2 posts them back as messages. Posts wait
// for the event stream, so no event the host sends on a listen is missed.
function installTransport() {
  window.__bridgeTransport = (receive) => {
    let open;
    const opened = new Promise((resolve) => (open = resolve));
    const source = new EventSource('/events');
    source.onopen = () => open();
    source.onmessage = (m) => receive(JSON.parse(m.data));
    return (text) => {
      opened
        .then(() => fetch('/invoke', { method: 'POST', headers: { 'content-type': 'application/json' }, body: text }))
        .then((res) => res.json())
        .then(receive, (err) => receive({ id: JSON.parse(text).id, ok: false, error: String(err) }));
    };
  };
}

// The init scripts that give the page its shell: the transport, the
// program's bridge script, and the test harness's hold on what it installed.
// The host prints the script once per run: a Windows host starts under Wine.
const bridgeScripts = new Map();
function realShell(hostPath = process.env.TIDEMARK_PAGE_HOST) {
  if (!bridgeScripts.has(hostPath)) {
    const runner = process.env.TIDEMARK_PAGE_HOST_RUNNER;
    const [command, args] = runner ? [runner, [hostPath, '--bridge-script']] : [hostPath, ['--bridge-script']];
    bridgeScripts.set(hostPath, execFileSync(command, args, { encoding: 'utf8' }));
  }
  const script = bridgeScripts.get(hostPath);
  return [installTransport, script, () => window.__test && window.__test.adopt()];
}

module.exports = { PageHost, startRealBackend, realShell };
