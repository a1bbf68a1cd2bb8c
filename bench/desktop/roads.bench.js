// Latency benchmark of the two roads on a real X server (Xvfb, openbox,
// trayer), with build/tidemark-automated:
//   1. shortcut key press -> launcher viewable and holding the input focus
//   2. copy with xclip -> data.json holding the text, and the page's
//      "clipboard-update" event
//   3. "paste_text" -> the text arriving in a target window
//   4. the idle program with the launcher hidden, after use (shows, hides and
//      a favourites search) and never shown
//      (--autostart): CPU and wake-ups of the back end and each of the web
//      engine's processes from every thread's schedstat, the tree's PSS, and
//      the floor of the two polls alone, in three periods of a minute each;
//      beside it a peer from Debian, CopyQ, when installed, started in the
//      same desktop and measured in the same periods
// Prints medians, 95th percentiles, min and max beside each target; never
// fails on a figure, only when something could not be measured.
//   node bench/desktop/roads.bench.js
//     (BENCH_SAMPLES=30, BENCH_IDLE_SECONDS=60, BENCH_IDLE_PERIODS=3,
//      BENCH_IDLE_SETTLE_SECONDS=15)
// BENCH_DEBUG=1 also prints the X events of every shortcut sample on stderr.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { startDesktop, waitFor, sleep, toolPath, BUILD_DIR } = require('../../tests/desktop/support/desktop');
const { connect } = require('../../tests/desktop/support/automation');
const { PROGRAM, launcherWindow } = require('../../tests/desktop/support/launcher');

const SAMPLES = Number(process.env.BENCH_SAMPLES || 30);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS || 60);
const IDLE_PERIODS = Number(process.env.BENCH_IDLE_PERIODS || 3);
// After hiding or starting, before the first idle period: the engine's
// threads left idle by the last show end within it.
// WebKit pings a hidden page's process on a timer whose period doubles from
// 20 s: a longer settle shows the program later in its idle life.
const IDLE_SETTLE_MS = Number(process.env.BENCH_IDLE_SETTLE_SECONDS || 15) * 1000;
const SAMPLE_TIMEOUT = 5000;

// The paste's deliberate delays (src/lib/paste.h): 120 ms after hiding, 150 ms
// for the focus, then 30 ms between each of the four key events. The target
// sees V pressed after the first three; the last two gaps follow it.
const DELAY_BEFORE_V = 120 + 150 + 30;
const DELAY_WHOLE = 120 + 150 + 3 * 30;

// Wall-clock milliseconds with sub-millisecond resolution, on the same scale
// as x_watch's CLOCK_REALTIME and the page's timeOrigin + now().
const now = () => performance.timeOrigin + performance.now();

// ---- the X watcher (bench/desktop/x_watch.c) ----

// Compiled into <build>/bench-tools, again whenever the source is newer.
function benchTool(name) {
  const src = path.join(__dirname, `${name}.c`);
  const dir = path.join(BUILD_DIR, 'bench-tools');
  const out = path.join(dir, name);
  let fresh = false;
  try {
    fresh = fs.statSync(out).mtimeMs >= fs.statSync(src).mtimeMs;
  } catch {}
  if (!fresh) {
    fs.mkdirSync(dir, { recursive: true });
    const tmp = `${out}.${process.pid}.tmp`;
    try {
      execFileSync('cc', ['-O1', '-Wall', '-pthread', '-o', tmp, src, '-lX11', '-lXi', '-lXfixes'], { stdio: ['ignore', 'pipe', 'pipe'] });
      fs.renameSync(tmp, out);
    } catch (e) {
      fs.rmSync(tmp, { force: true });
      throw new Error(`could not build ${name} (needs cc, libx11-dev, libxi-dev, libxfixes-dev):\n${e.stderr || e.message}`);
    }
  }
  return out;
}

// Follows x_watch's lines: events with their X-side timestamps, and the
// current state of the watched windows.
class Watch {
  constructor(program) {
    this.program = program;
    this.events = []; // {kind, t, recv, a, b, rest}
    this.seen = 0; // entries of the program parsed so far
    this.state = new Map(); // window -> {viewable, focus}
  }

  sync() {
    const entries = this.program.entries();
    for (; this.seen < entries.length; this.seen++) {
      const e = entries[this.seen];
      if (e.stream !== 'stdout') continue;
      // kind, time, time received, then the event's own fields.
      const [kind, t, recv, a, b, ...rest] = e.text.split(' ');
      const ev = { kind, t: Number(t), recv: Number(recv), a, b, rest: rest.map(Number) };
      this.events.push(ev);
      if (['viewable', 'unviewable', 'focus', 'unfocus'].includes(ev.kind)) {
        const id = Number(ev.a);
        const s = this.state.get(id) || { viewable: false, focus: false };
        if (ev.kind.endsWith('viewable')) s.viewable = ev.kind === 'viewable';
        else s.focus = ev.kind === 'focus';
        this.state.set(id, s);
      }
    }
  }

  mark() {
    this.sync();
    return this.events.length;
  }

  is(id, what) {
    this.sync();
    return !!(this.state.get(id) || {})[what];
  }

  // The first event after `from` that matches.
  find(from, kind, a, b) {
    this.sync();
    for (let i = from; i < this.events.length; i++) {
      const e = this.events[i];
      if (e.kind === kind && (a === undefined || e.a === String(a)) && (b === undefined || e.b === b)) return e;
    }
    return null;
  }

  // Every X event before this call is in once it resolves: a property set on
  // a watched window makes a last event that x_watch reports after them.
  async flush(desk, window) {
    const from = this.mark();
    await desk.run('xprop', ['-id', String(window), '-f', 'BENCH_SYNC', '8s', '-set', 'BENCH_SYNC', String(from)]);
    await this.until(() => this.find(from, 'property', window, 'BENCH_SYNC'), 'x_watch to catch up');
  }

  // Waits, line by line, until check() is truthy.
  async until(check, what, timeout = SAMPLE_TIMEOUT) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = check();
      if (v) return v;
      if (this.program.exited) throw new Error(`x_watch exited while waiting for ${what}: ${this.program.output()}`);
      const left = end - Date.now();
      if (left <= 0) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
      await this.program.waitForLine(/^/, { from: this.program.mark(), timeout: left }).catch(() => {});
    }
  }
}

// ---- processes ----

const CLK_TCK = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  } catch {
    return 100;
  }
})();

function readStat(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = stat.lastIndexOf(')');
  const f = stat.slice(close + 2).split(' ');
  // After the comm: state is field 3, ppid 4, utime 14, stime 15.
  return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), comm: stat.slice(stat.indexOf('(') + 1, close) };
}

// The descendants of pid: [{pid, name}].
function descendants(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const { ppid, comm } = readStat(name);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), comm });
    } catch {}
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    for (const c of children.get(queue.shift()) || []) {
      let name = c.comm;
      try {
        name = path.basename(fs.readFileSync(`/proc/${c.pid}/cmdline`, 'utf8').split('\0')[0]) || c.comm;
      } catch {}
      out.push({ pid: c.pid, name });
      queue.push(c.pid);
    }
  }
  return out;
}

// The whole machine's CPU counters: other work on it shows in every figure.
function machineTimes() {
  const f = fs.readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1, 9).map(Number);
  return { idle: f[3] + f[4], total: f.reduce((a, b) => a + b, 0) };
}

function machineNote(before, after) {
  const busy = 100 * (1 - (after.idle - before.idle) / Math.max(1, after.total - before.total));
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  return `machine meanwhile: ${os.cpus().length} cores ${fmt(busy, 0)} % busy, this benchmark's desktop included; load average ${load}`;
}

// ---- figures ----

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
// Nearest rank: the smallest value that at least 95 % of the samples do not exceed.
const p95 = (xs) => sorted(xs)[Math.max(0, Math.ceil(0.95 * xs.length) - 1)];
const fmt = (v, digits = 1) => (v === undefined || v === null || Number.isNaN(v) ? '-' : v.toFixed(digits));
const LABEL = 52;
const col = (s) => String(s).padStart(8);

function header(title) {
  console.log(`${title.padEnd(LABEL + 2)}${col('n')}${col('median')}${col('p95')}${col('min')}${col('max')}`);
}

function row(label, xs, digits = 1) {
  const v = xs.filter((x) => typeof x === 'number' && !Number.isNaN(x));
  if (!v.length) {
    console.log(`  ${label.padEnd(LABEL)}${col(0)}${col('-')}${col('-')}${col('-')}${col('-')}`);
    return;
  }
  console.log(
    `  ${label.padEnd(LABEL)}${col(v.length)}${col(fmt(median(v), digits))}${col(fmt(p95(v), digits))}` +
      `${col(fmt(Math.min(...v), digits))}${col(fmt(Math.max(...v), digits))}`,
  );
}

const verdict = (ok) => (ok ? 'met' : 'NOT met');

// ---- the desktop ----

const CLOSE_WELCOME =
  "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()";

// The page records the arrival of every "clipboard-update"; __benchAfter(n)
// resolves with the time of the n-th (from 0) once it has come.
const INSTALL_LISTENER = `(async () => {
  window.__benchUpdates = [];
  window.__benchWaiters = [];
  window.__benchAfter = (n, timeout) => new Promise((resolve) => {
    const check = () => {
      if (window.__benchUpdates.length > n) { resolve(window.__benchUpdates[n]); return true; }
      return false;
    };
    if (check()) return;
    window.__benchWaiters.push(check);
    setTimeout(() => resolve(null), timeout);
  });
  await window.tidemark.listen('clipboard-update', () => {
    window.__benchUpdates.push(performance.timeOrigin + performance.now());
    window.__benchWaiters = window.__benchWaiters.filter((check) => !check());
  });
  return true; })()`;

// Named favourites, so that the idle after use follows a favourites search:
// the page converts their names to pinyin in a worker of its own.
const FAVOURITES = 60;
function seedFavourites(desk) {
  const dir = path.join(desk.dataHome, 'com.ferngate.app');
  fs.mkdirSync(dir, { recursive: true });
  const favorites = Array.from({ length: FAVOURITES }, (_, i) => ({
    id: `fav${i}`,
    name: `常用文本 第${i}条`,
    text: `favourite text ${i} `.repeat(8),
    created_at: 1_700_000_000_000 + i,
  }));
  fs.writeFileSync(path.join(dir, 'data.json'), JSON.stringify({ clipboard_history: [], favorites }));
}

// Opens the favourites, searches them by pinyin until the search finds them,
// and goes back to the history view.
async function favouritesSearch(ctx) {
  const { page } = ctx;
  await showLauncher(ctx);
  await page.evaluate("(() => { document.querySelector('.view-tab[data-view=\"favorites\"]').click(); return true; })()");
  const found = () =>
    page.evaluate(`(() => {
      const box = document.getElementById('search-input');
      box.value = 'cywb';
      box.dispatchEvent(new Event('input'));
      return document.querySelectorAll('#clipboard-list .clip-item').length === ${FAVOURITES};
    })()`);
  await waitFor(found, { what: 'the favourites search by pinyin', timeout: 30_000 });
  await page.evaluate("(() => { document.querySelector('.view-tab[data-view=\"clipboard\"]').click(); return true; })()");
}

async function setUp() {
  const desk = await startDesktop({ tray: true, label: 'roads benchmark' });
  try {
    seedFavourites(desk);
    const app = desk.startProgram(PROGRAM, [], { name: 'tidemark-automated' });
    const launcher = await launcherWindow(desk, { timeout: 30_000 });
    const page = await connect(desk.runtimeDir, { program: app, timeout: 30_000 });
    await waitFor(async () => (await page.evaluate('typeof window.tidemark')) === 'object', { what: 'the page to load', timeout: 30_000 });
    await app.waitForLine('Registered Alt+Space as global shortcut', { timeout: 30_000 });
    await waitFor(() => page.evaluate("!document.getElementById('welcome-banner').hidden"), { what: 'the first-run banner' });
    await page.evaluate(CLOSE_WELCOME);
    await page.evaluate(INSTALL_LISTENER);

    const target = desk.startProgram(toolPath('paste_target'), ['--name', 'paste target', '--pos', '60,80'], { name: 'paste_target' });
    const targetId = Number((await target.waitForLine(/^window (\d+)$/))[1]);
    await target.waitForLine('mapped');

    const watchProgram = desk.startProgram(benchTool('x_watch'), ['--window', String(launcher), '--window', String(targetId)], {
      name: 'x_watch',
    });
    await watchProgram.waitForLine(/^ready /);
    const watch = new Watch(watchProgram);

    await page.evaluate('window.tidemark.window.hide().then(() => true)');
    await watch.until(() => !watch.is(launcher, 'viewable'), 'the launcher to be hidden at the start');
    return { desk, app, page, launcher, target, targetId, watch };
  } catch (e) {
    await desk.stop();
    throw e;
  }
}

async function bringTargetToFront(ctx) {
  const { desk, targetId, watch } = ctx;
  if (watch.is(targetId, 'focus')) return;
  await desk.run('xdotool', ['windowactivate', '--sync', String(targetId)]);
  await watch.until(() => watch.is(targetId, 'focus'), 'the target window to have the focus');
}

// Escape to the launcher's page; the shortcut again if that did not hide it.
async function hideLauncher(ctx) {
  const { desk, launcher, watch } = ctx;
  if (!watch.is(launcher, 'viewable')) return;
  await desk.key('Escape');
  try {
    await watch.until(() => !watch.is(launcher, 'viewable'), 'the launcher to hide on Escape', 2000);
  } catch {
    await desk.key('alt+space');
    await watch.until(() => !watch.is(launcher, 'viewable'), 'the launcher to hide on the shortcut');
  }
}

async function showLauncher(ctx) {
  const { desk, launcher, watch } = ctx;
  await desk.key('alt+space');
  await watch.until(() => watch.is(launcher, 'viewable') && watch.is(launcher, 'focus'), 'the launcher to be viewable and focused');
}

// ---- 1. shortcut ----

// Properties the window manager writes on a window it takes on (openbox's own
// and EWMH's), never the program.
const WM_PROPERTIES = /^(_OB_|_NET_WM_VISIBLE_|_NET_FRAME_EXTENTS$|_NET_WM_ALLOWED_ACTIONS$|_NET_WM_DESKTOP$|WM_STATE$)/;

async function shortcutSample(ctx) {
  const { desk, launcher, watch } = ctx;
  await hideLauncher(ctx);
  await bringTargetToFront(ctx);
  await sleep(150 + Math.random() * 150);
  const from = watch.mark();
  const t0 = now();
  await desk.key('alt+space');
  await watch.until(() => watch.is(launcher, 'viewable') && watch.is(launcher, 'focus'), 'the launcher to be viewable and focused');
  const key = watch.find(from, 'key', undefined, 'space');
  const view = watch.find(from, 'viewable', launcher);
  const focus = watch.find(from, 'focus', launcher);
  if (!key || !view || !focus) throw new Error('x_watch missed the key press, the map or the focus');
  const ready = Math.max(view.t, focus.t);
  // GTK writes properties on the window before it asks for the map: the
  // first is the program's reaction. The window manager's own properties
  // show when it takes the window on; then the frame, the map and the focus.
  const reaction = watch.find(from, 'property', launcher);
  watch.sync();
  const managed = watch.events
    .slice(from)
    .find((e) => e.kind === 'property' && e.a === String(launcher) && WM_PROPERTIES.test(e.b));
  const framed = watch.find(from, 'reparent', launcher);
  if (process.env.BENCH_DEBUG) {
    console.error(watch.events.slice(from).filter((e) => e.t <= ready + 1).map((e) => `${(e.t - key.t).toFixed(1)} ${e.kind} ${e.a} ${e.b || ''}`).join('\n'));
  }
  return {
    managed: managed && managed.t <= ready ? managed.t - key.t : NaN,
    framed: framed && framed.t <= ready ? framed.t - key.t : NaN,
    reaction: reaction && reaction.t <= ready ? reaction.t - key.t : NaN,
    fromKey: ready - key.t,
    viewable: view.t - key.t,
    focused: focus.t - key.t,
    fromSpawn: ready - t0,
    watchLag: key.recv - key.t,
  };
}

// ---- 2. copy ----

let copyCount = 0;

// Resolves with the time data.json first holds `text`, seen through inotify
// on its folder (the file is replaced, not written in place); null after `ms`.
function fileHolds(dir, text, ms) {
  const file = path.join(dir, 'data.json');
  return new Promise((resolve) => {
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      watcher.close();
      clearTimeout(timer);
      resolve(v);
    };
    const check = () => {
      try {
        if (fs.readFileSync(file, 'utf8').includes(text)) finish(now());
      } catch {}
    };
    const watcher = fs.watch(dir, check);
    const timer = setTimeout(() => finish(null), ms);
  });
}

async function copySample(ctx, index) {
  const { desk, page, watch } = ctx;
  // A random phase against the fall-back's 200 ms poll, should it run.
  await sleep(250 + Math.random() * 250);
  const text = `benchmark copy ${index} ${Math.random().toString(36).slice(2)}`;
  const file = path.join(desk.tempDir, `copy-${++copyCount}`);
  fs.writeFileSync(file, text);
  const nth = copyCount - 1;
  const arrived = page.evaluate(`window.__benchAfter(${nth}, ${SAMPLE_TIMEOUT})`, { timeout: SAMPLE_TIMEOUT + 2000 });
  // The request must be in the page before the copy can race it; a round trip makes sure.
  await page.evaluate('true');
  const saved = fileHolds(path.join(desk.dataHome, 'com.ferngate.app'), text, SAMPLE_TIMEOUT);
  const from = watch.mark();
  const t0 = now();
  const r = await desk.run('sh', ['-c', 'exec xclip -selection clipboard -i "$1" >"$1.log" 2>&1', 'sh', file]);
  if (r.code !== 0) throw new Error(`xclip failed: ${fs.readFileSync(`${file}.log`, 'utf8')}`);
  const at = await arrived;
  if (at === null) throw new Error(`no "clipboard-update" within ${SAMPLE_TIMEOUT} ms of copy ${index}`);
  const inFile = await saved;
  if (inFile === null) throw new Error(`data.json did not hold copy ${index} within ${SAMPLE_TIMEOUT} ms`);
  await watch.flush(desk, ctx.targetId);
  const owner = watch.find(from, 'owner');
  if (!owner) throw new Error('x_watch saw no new CLIPBOARD owner');
  // The watcher reads through a window of its own made for each read (1x1 at
  // -10,-10, a child of the root), destroyed once the text is in.
  watch.sync();
  const transfers = watch.events.slice(from).filter((e) => e.kind === 'create' && e.b === '-10' && e.rest[0] === -10);
  let readStart = NaN;
  let readEnd = NaN;
  if (transfers.length) {
    readStart = transfers[0].recv;
    const last = transfers[transfers.length - 1].a;
    const gone = watch.find(from, 'destroy', last);
    if (gone) readEnd = gone.recv;
  }
  return {
    fileFromSpawn: inFile - t0,
    fileFromOwner: inFile - owner.t,
    fromOwner: at - owner.t,
    fromSpawn: at - t0,
    spawnToOwner: owner.t - t0,
    untilRead: readStart - owner.t,
    reading: readEnd - readStart,
    afterRead: at - readEnd,
  };
}

// ---- 3. paste ----

async function pasteSample(ctx, index) {
  const { page, launcher, target, targetId, watch } = ctx;
  await hideLauncher(ctx);
  await bringTargetToFront(ctx);
  await sleep(100);
  await showLauncher(ctx);
  await page.evaluate(CLOSE_WELCOME);
  await sleep(250 + Math.random() * 100);

  const text = `benchmark paste ${index} ${Math.random().toString(36).slice(2)}`;
  const fromTarget = target.mark();
  const from = watch.mark();
  const t0 = now();
  const answered = page.invoke('paste_text', { text }).then(() => now());
  const line = await target.waitForLine(`pasted ${JSON.stringify(text)}`, { from: fromTarget, timeout: SAMPLE_TIMEOUT });
  const reportedAt = target.entries()[line.index].at;
  const answerAt = await answered;
  await watch.until(() => watch.find(from, 'keyup', undefined, 'Control_L'), 'the injected Ctrl release', 2000);
  await watch.flush(ctx.desk, targetId);
  const vDown = watch.find(from, 'key', undefined, 'v');
  const ctrlUp = watch.find(from, 'keyup', undefined, 'Control_L');
  const written = watch.find(from, 'property', targetId, 'PASTE_TARGET_SLOT');
  const hidden = watch.find(from, 'unviewable', launcher);
  const focus = watch.find(from, 'focus', targetId);
  return {
    reported: reportedAt - t0,
    written: written ? written.t - t0 : NaN,
    vDown: vDown ? vDown.t - t0 : NaN,
    ctrlUp: ctrlUp.t - t0,
    answer: answerAt - t0,
    hidden: hidden ? hidden.t - t0 : NaN,
    targetFocus: focus ? focus.t - t0 : NaN,
  };
}

// ---- 4. idle ----

// The machine's floor beside the back end: bench-tools/sleepers runs the two
// polls and nothing else, bare, with the back end's largest mapped library
// (the web engine) mapped and read, and with the back end's whole memory laid
// out alike (the same files mapped with as many pages resident, as much
// anonymous memory written); on some virtual machines a wake-up costs more the
// more pages a process has mapped.
function startSleepers(pid) {
  const tool = benchTool('sleepers');
  const floors = [{ label: 'in a bare process', args: [] }];
  const library = largestMappedFile(pid);
  if (library) floors.push({ label: `${path.basename(library.file)} mapped and read`, args: [library.file] });
  const layout = memoryLayout(pid);
  const spec = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'bench-layout-')), 'layout');
  fs.writeFileSync(spec, layout.lines.join('\n') + '\n');
  floors.push({
    label:
      `with the back end's memory laid out alike (${layout.files} files, ${fmt(layout.fileKb / 1024, 0)} MB of them resident, ` +
      `${fmt(layout.anonKb / 1024, 0)} MB anonymous)`,
    args: ['--layout', spec],
    spec,
  });
  return floors.map((f) => ({ ...f, child: spawn(tool, f.args, { stdio: 'ignore' }) }));
}

// The largest file the process has mapped, with its size.
function largestMappedFile(pid) {
  let best = null;
  const files = new Set(fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').map((line) => line.split(/\s+/)[5]));
  for (const file of files) {
    if (!file || !file.startsWith('/')) continue;
    try {
      const size = fs.statSync(file).size;
      if (!best || size > best.size) best = { file, size };
    } catch {}
  }
  return best;
}

// The process's mappings from smaps: each file mapping with its resident
// pages, and the resident anonymous memory as one sum.
function memoryLayout(pid) {
  const lines = [];
  const files = new Set();
  let anonKb = 0;
  let fileKb = 0;
  let current = null;
  const flush = () => {
    if (!current || !current.rssKb) return;
    if (current.file) {
      lines.push(`map ${current.offset} ${current.length} ${current.rssKb / 4} ${current.file}`);
      files.add(current.file);
      fileKb += current.rssKb;
    } else {
      anonKb += current.rssKb;
    }
  };
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ ([0-9a-f]+) \S+ (\d+)\s*(.*)$/.exec(line);
    if (head) {
      flush();
      const [, start, end, offset, inode, name] = head;
      const isFile = inode !== '0' && name.startsWith('/') && !name.startsWith('/dev/') && !name.endsWith(' (deleted)');
      current = {
        file: isFile ? name : null,
        offset: parseInt(offset, 16),
        length: parseInt(end, 16) - parseInt(start, 16),
        rssKb: 0,
      };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current) current.rssKb = Number(rss[1]);
  }
  flush();
  lines.unshift(`anon ${anonKb}`);
  return { lines, files: files.size, fileKb, anonKb };
}

// Per thread of a process: nanoseconds on the CPU and the times it was put
// on a CPU (each wake-up, and each return after being preempted), from
// /proc/<pid>/task/<tid>/schedstat.
function taskFigures(pid) {
  const threads = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const dir = `/proc/${pid}/task/${tid}`;
      const [ns, , runs] = fs.readFileSync(`${dir}/schedstat`, 'utf8').trim().split(' ').map(Number);
      threads.set(tid, { name: fs.readFileSync(`${dir}/comm`, 'utf8').trim(), ns, runs });
    } catch {}
  }
  return threads;
}

// The back end and its descendants (the web engine's processes), each with its threads.
function treeFigures(root, name = path.basename(PROGRAM)) {
  const procs = new Map();
  for (const p of [{ pid: root, name }, ...descendants(root)]) {
    try {
      procs.set(p.pid, { name: p.name, threads: taskFigures(p.pid) });
    } catch {}
  }
  return procs;
}

// What one process spent between two snapshots. A thread born in between
// counts whole; one that ended in between is lost (counted in `gone`).
function spent(before, after) {
  const out = { ns: 0, runs: 0, gone: [], threads: [] };
  for (const [tid, t] of after) {
    const b = before ? before.get(tid) : null;
    const ns = t.ns - (b ? b.ns : 0);
    const runs = t.runs - (b ? b.runs : 0);
    out.ns += ns;
    out.runs += runs;
    if (runs > 0) out.threads.push({ tid, name: t.name, ns, runs, born: !b });
  }
  if (before) for (const [tid, t] of before) if (!after.has(tid)) out.gone.push(t.name);
  return out;
}

const PSS_KEYS = { pss: 'Pss', anon: 'Pss_Anon', file: 'Pss_File' };

function pssOf(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const out = {};
  for (const [key, field] of Object.entries(PSS_KEYS)) {
    const m = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    out[key] = m ? Number(m[1]) : 0;
  }
  return out;
}

// ---- the peer: CopyQ from Debian, when installed ----

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return null;
}

// Started in the benchmark's desktop, with the desktop's own configuration
// folders (a fresh profile), before the settle time.
function startPeer(desk) {
  const file = onPath('copyq');
  if (!file) return null;
  const p = desk.startProgram(file, [], { name: 'copyq', env: { QT_QPA_PLATFORM: 'xcb' } });
  return { label: 'CopyQ', program: p, pid: p.child.pid };
}

// The figures of a whole process tree between two snapshots, summed.
function treeSpent(before, after) {
  const out = { ns: 0, runs: 0, pss: 0, anon: 0, threads: [] };
  for (const [p, a] of after) {
    const s = spent(before.get(p) && before.get(p).threads, a.threads);
    out.ns += s.ns;
    out.runs += s.runs;
    for (const t of s.threads) out.threads.push({ ...t, process: a.name });
    try {
      const m = pssOf(p);
      out.pss += m.pss;
      out.anon += m.anon;
    } catch {}
  }
  return out;
}

// One idle period: the tree, the floors and the peer, side by side, from schedstat.
async function idlePeriod(ctx, pid, sleepers, peer) {
  const { launcher, watch } = ctx;
  const floorBefore = sleepers.map((s) => taskFigures(s.child.pid));
  const peerBefore = peer && !peer.program.exited ? treeFigures(peer.pid, 'copyq') : null;
  const before = { tree: treeFigures(pid), self: readStat(pid).ticks, t: now() };
  const from = watch ? watch.mark() : 0;
  await sleep(IDLE_SECONDS * 1000);
  const after = { tree: treeFigures(pid), self: readStat(pid).ticks, t: now() };
  const floorAfter = sleepers.map((s) => taskFigures(s.child.pid));
  const peerAfter = peerBefore && !peer.program.exited ? treeFigures(peer.pid, 'copyq') : null;
  const seconds = (after.t - before.t) / 1000;
  const processes = [];
  for (const [p, a] of after.tree) {
    const b = before.tree.get(p);
    let pss = null;
    try {
      pss = pssOf(p);
    } catch {}
    processes.push({ pid: p, name: a.name, backEnd: p === pid, born: !b, seconds, pss, ...spent(b && b.threads, a.threads) });
  }
  const ended = [...before.tree.keys()].filter((p) => !after.tree.has(p)).map((p) => before.tree.get(p).name);
  const floor = sleepers.map((s, i) => ({ label: s.label, seconds, ...spent(floorBefore[i], floorAfter[i]) }));
  return {
    seconds,
    ticks: after.self - before.self,
    processes,
    ended,
    floor,
    peer: peerAfter ? { label: peer.label, seconds, ...treeSpent(peerBefore, peerAfter) } : null,
    disturbed: watch ? watch.find(from, 'viewable', launcher) || watch.find(from, 'owner') : null,
  };
}

// IDLE_PERIODS periods of IDLE_SECONDS with the launcher hidden, the floors
// running beside the program the whole time.
async function idleScenario(ctx, pid, label) {
  process.stdout.write(`  idle, ${label}: ${IDLE_PERIODS} x ${IDLE_SECONDS} s...\n`);
  const sleepers = startSleepers(pid);
  const peer = startPeer(ctx.desk);
  const machine = machineTimes();
  try {
    await sleep(IDLE_SETTLE_MS);
    const periods = [];
    for (let i = 0; i < IDLE_PERIODS; i++) periods.push(await idlePeriod(ctx, pid, sleepers, peer));
    const peerNote = peer ? (peer.program.exited ? `CopyQ ended early: ${peer.program.output().slice(-300)}` : null)
      : 'CopyQ is not installed (apt-get install copyq): no peer to compare with';
    return { label, periods, peerNote, note: machineNote(machine, machineTimes()) };
  } finally {
    if (peer) await peer.program.stop();
    for (const s of sleepers) {
      s.child.kill('SIGKILL');
      if (s.spec) fs.rmSync(path.dirname(s.spec), { recursive: true, force: true });
    }
  }
}

// The roads program after its samples: shown and hidden many times.
async function idleAfterUse(ctx) {
  await favouritesSearch(ctx);
  await hideLauncher(ctx);
  return idleScenario(ctx, ctx.app.pid, 'after shows, hides and a favourites search (the program of the samples above)');
}

// A second program, started with --autostart on the same desktop once the
// first has gone: its launcher is never shown.
async function idleNeverShown(ctx) {
  const { desk } = ctx;
  ctx.page.close();
  await ctx.app.stop();
  const app = desk.startProgram(PROGRAM, ['--autostart'], { name: 'tidemark-automated --autostart' });
  const page = await connect(desk.runtimeDir, { program: app, timeout: 30_000 });
  ctx.page = page;
  await waitFor(async () => (await page.evaluate('typeof window.tidemark')) === 'object', { what: 'the page to load', timeout: 30_000 });
  await app.waitForLine('Registered Alt+Space as global shortcut', { timeout: 30_000 });
  const launcher = await launcherWindow(desk, { timeout: 30_000 });
  if (await desk.isViewable(launcher)) throw new Error('the launcher is viewable after --autostart');
  return idleScenario({ ...ctx, app, watch: null }, app.pid, 'never shown (a new program started with --autostart)');
}

// ---- idle figures ----

const pctOf = (x) => (x.ns / 1e9 / x.seconds) * 100;
const wakesOf = (x) => x.runs / x.seconds;
const sum = (xs, k) => xs.reduce((acc, x) => acc + x[k], 0);

// The groups a period is printed in, each as {ns, runs, seconds}.
function idleGroups(period) {
  const procs = period.processes;
  const pss = (xs, k) => sum(xs.map((x) => x.pss || { pss: 0, anon: 0 }), k);
  const group = (xs) => ({ ns: sum(xs, 'ns'), runs: sum(xs, 'runs'), seconds: period.seconds, pss: pss(xs, 'pss'), anon: pss(xs, 'anon') });
  const engine = procs.filter((x) => !x.backEnd);
  const groups = [
    { key: 'tree', label: 'whole tree', ...group(procs) },
    ...procs.map((x) => ({ key: `p:${x.backEnd ? 'back end' : x.name}`, label: x.backEnd ? `  back end (${x.name})` : `  ${x.name}`, ...group([x]) })),
    { key: 'engine', label: '  web and network processes together', ...group(engine) },
  ];
  const floor = period.floor[period.floor.length - 1];
  groups.push({ key: 'floor', label: 'floor: the two polls, memory laid out alike', ns: floor.ns, runs: floor.runs, seconds: floor.seconds, pss: NaN, anon: NaN });
  for (const f of period.floor.slice(0, -1)) {
    groups.push({ key: `floor:${f.label}`, label: `  floor, ${f.label}`, ns: f.ns, runs: f.runs, seconds: f.seconds, pss: NaN, anon: NaN });
  }
  if (period.peer) {
    const p = period.peer;
    groups.push({ key: 'peer', label: `peer: ${p.label} (Debian), whole tree`, ns: p.ns, runs: p.runs, seconds: p.seconds, pss: p.pss, anon: p.anon });
  }
  return groups;
}

function printIdle(scenario) {
  const { periods } = scenario;
  const perPeriod = periods.map(idleGroups);
  const keys = [...new Set(perPeriod.flatMap((g) => g.map((x) => x.key)))];
  const seconds = periods.map((p) => p.seconds);
  console.log(
    `4. idle, ${scenario.label}: launcher hidden, no copies; ` +
      `median of ${periods.length} periods of ${fmt(median(seconds), 1)} s after ${IDLE_SETTLE_MS / 1000} s to settle, ` +
      "from every thread's schedstat",
  );
  const cols = periods.map((_, i) => col(`#${i + 1} %`)).join('');
  console.log(`  ${''.padEnd(LABEL)}${col('% core')}${col('wakes/s')}${col('us/wake')}${col('PSS MiB')}${col('anon')}   ${cols}`);
  const medians = {};
  for (const key of keys) {
    const rows = perPeriod.map((g) => g.find((x) => x.key === key)).filter(Boolean);
    const label = rows[0].label;
    const pct = median(rows.map(pctOf));
    const wakes = median(rows.map(wakesOf));
    const usPerWake = median(rows.map((x) => (x.runs ? x.ns / 1e3 / x.runs : NaN)).filter((v) => !Number.isNaN(v)));
    const pss = median(rows.map((x) => x.pss / 1024));
    const anon = median(rows.map((x) => x.anon / 1024));
    medians[key] = { pct, wakes };
    const each = rows.map((x) => col(fmt(pctOf(x), 4))).join('');
    console.log(
      `  ${label.padEnd(LABEL)}${col(fmt(pct, 4))}${col(fmt(wakes, 2))}${col(fmt(usPerWake, 0))}${col(Number.isNaN(pss) ? '' : fmt(pss, 1))}${col(Number.isNaN(anon) ? '' : fmt(anon, 1))}   ${each}`,
    );
  }
  const tree = medians.tree;
  const floor = medians.floor;
  const engine = medians.engine || { pct: 0, wakes: 0 };
  const ratio = tree.pct / floor.pct;
  console.log(`  whole tree / floor: ${fmt(ratio, 2)}; target <= 1.30: ${verdict(ratio <= 1.3)}`);
  console.log(`  whole tree: ${fmt(tree.wakes, 2)} wakes/s; target <= 1: ${verdict(tree.wakes <= 1)}`);
  if (medians.peer) {
    if (tree.pct === 0 && medians.peer.pct === 0) {
      console.log('  whole tree / CopyQ: neither ran in the median period; target <= 2 x its CPU: met');
    } else {
      const vsPeer = tree.pct / medians.peer.pct;
      console.log(
        `  whole tree / CopyQ: ${fmt(vsPeer, 2)} x its CPU, ${fmt(tree.wakes / medians.peer.wakes, 2)} x its wake-ups; ` +
          `target <= 2 x its CPU: ${verdict(vsPeer <= 2)}`,
      );
    }
  } else if (scenario.peerNote) {
    console.log(`  ${scenario.peerNote}`);
  }
  console.log(
    `  web and network processes: ${fmt(engine.wakes, 2)} wakes/s, ${fmt(engine.pct, 4)} % of a core; ` +
      `targets < 1 wake/s: ${verdict(engine.wakes < 1)}, <= 0.02 %: ${verdict(engine.pct <= 0.02)}`,
  );
  const backEndTicks = median(periods.map((p) => p.ticks));
  const backEndPct = median(periods.map((p) => (p.ticks / CLK_TCK / p.seconds) * 100));
  console.log(
    `  back end from utime+stime: ${fmt(backEndPct, 3)} % (${backEndTicks} ticks of 1/${CLK_TCK} s, median); ` +
      `target <= 0.1 %: ${verdict(backEndPct <= 0.1)}`,
  );
  // Where the wake-ups are: every thread that ran, summed over the periods.
  const threads = new Map();
  for (const p of periods) {
    for (const t of p.peer ? p.peer.threads : []) {
      const key = `peer ${t.process}: ${t.name} (${t.tid})`;
      const acc = threads.get(key) || { key, ns: 0, runs: 0, seconds: 0 };
      acc.ns += t.ns;
      acc.runs += t.runs;
      threads.set(key, acc);
    }
    for (const proc of p.processes) {
      for (const t of proc.threads) {
        const key = `${proc.backEnd ? 'back end' : proc.name}: ${t.name} (${t.tid})`;
        const acc = threads.get(key) || { key, ns: 0, runs: 0, seconds: 0 };
        acc.ns += t.ns;
        acc.runs += t.runs;
        threads.set(key, acc);
      }
    }
  }
  const total = sum(periods, 'seconds');
  for (const t of [...threads.values()].sort((a, b) => b.runs - a.runs)) {
    console.log(
      `    thread ${t.key}: ${fmt(t.runs / total, 2)} wakes/s, ${fmt(t.ns / 1e6 / periods.length, 2)} ms on the CPU a period`,
    );
  }
  const gone = periods.flatMap((p) => p.processes.flatMap((x) => x.gone.map((name) => `${x.backEnd ? 'back end' : x.name}: ${name}`)));
  if (gone.length) console.log(`    threads that ended during a period, their last figures not counted: ${gone.join(', ')}`);
  const ended = periods.flatMap((p) => p.ended);
  if (ended.length) console.log(`    (processes ended during a period: ${ended.join(', ')})`);
  if (periods.some((p) => p.disturbed)) console.log('  note: the launcher was shown or the clipboard changed during an idle period');
  console.log(`  ${scenario.note}`);
}

// ---- main ----

async function collect(label, fn, failures, notes) {
  const out = [];
  const before = machineTimes();
  let missed = 0;
  for (let i = 0; i < SAMPLES; i++) {
    try {
      out.push(await fn(i));
    } catch (e) {
      missed++;
      failures.push(`${label}, sample ${i + 1}: ${e.message.split('\n')[0]}`);
    }
  }
  notes[label] = machineNote(before, machineTimes());
  process.stdout.write(`  ${label}: ${out.length} samples${missed ? `, ${missed} could not be measured` : ''}\n`);
  return out;
}

async function main() {
  if (!fs.existsSync(PROGRAM)) {
    console.error(`missing ${PROGRAM}: build first (scripts/bench-roads.sh does)`);
    process.exit(1);
  }
  console.log(`tidemark roads: ${SAMPLES} samples each, ${PROGRAM}`);
  console.log('One virtual desktop (Xvfb, openbox, trayer); times in ms unless said otherwise.');
  console.log('Events are timed by bench-tools/x_watch on the X server (raw key events, map, focus, property');
  console.log('and CLIPBOARD owner changes as they arrive), the page by timeOrigin + performance.now().');
  const ctx = await setUp();
  const failures = [];
  const notes = {};
  const idle = [];
  let shortcut, copies, pastes;
  try {
    shortcut = await collect('shortcut', () => shortcutSample(ctx), failures, notes);
    copies = await collect('copy', (i) => copySample(ctx, i), failures, notes);
    pastes = await collect('paste', (i) => pasteSample(ctx, i), failures, notes);
    for (const scenario of [idleAfterUse, idleNeverShown]) {
      try {
        idle.push(await scenario(ctx));
      } catch (e) {
        failures.push(`idle: ${e.message.split('\n')[0]}`);
        break;
      }
    }
  } finally {
    ctx.page.close();
    await ctx.desk.stop();
  }
  console.log('');

  const pick = (xs, k) => xs.map((x) => x[k]);
  header('1. Alt+Space -> launcher viewable and focused');
  row('from the key press on the X server', pick(shortcut, 'fromKey'));
  row('  program reacts (its first property on the window)', pick(shortcut, 'reaction'));
  row('  window manager takes the window on (its first)', pick(shortcut, 'managed'));
  row('  window manager puts it in a frame', pick(shortcut, 'framed'));
  row('  to viewable', pick(shortcut, 'viewable'));
  row('  to focused', pick(shortcut, 'focused'));
  row('from spawning xdotool (its start-up included)', pick(shortcut, 'fromSpawn'));
  row('  (x_watch: key event read after the server time)', pick(shortcut, 'watchLag'));
  if (shortcut.length) {
    const p = p95(pick(shortcut, 'fromKey'));
    console.log(`  target p95 <= 30 ms: ${verdict(p <= 30)} (p95 ${fmt(p)} ms from the key press)`);
    console.log(`  ${notes.shortcut}`);
  }
  console.log('');

  header('2. xclip copy -> data.json holds it, and the page gets "clipboard-update"');
  row('data.json holds it, from spawning xclip (its start-up included)', pick(copies, 'fileFromSpawn'));
  row('  from the CLIPBOARD owner change', pick(copies, 'fileFromOwner'));
  row('page event, from the CLIPBOARD owner change', pick(copies, 'fromOwner'));
  row('page event, from spawning xclip', pick(copies, 'fromSpawn'));
  row('  spawning xclip -> owner change', pick(copies, 'spawnToOwner'));
  row('  owner change -> watcher starts reading', pick(copies, 'untilRead'));
  row('  reading the text', pick(copies, 'reading'));
  row('  read -> page event (store, save, emit, page)', pick(copies, 'afterRead'));
  if (copies.length) {
    const m = median(pick(copies, 'fileFromSpawn'));
    const p = p95(pick(copies, 'fileFromSpawn'));
    console.log(
      `  target p50 <= 30 ms: ${verdict(m <= 30)} (${fmt(m)}), p95 <= 60 ms: ${verdict(p <= 60)} (${fmt(p)}); ` +
        'copy to data.json, from spawning xclip',
    );
    console.log(`  ${notes.copy}`);
  }
  console.log('');

  header('3. invoke("paste_text") -> text in the target window');
  row('target prints the text (its stdout line, 1 ms clock)', pick(pastes, 'reported'));
  row('text written into the target window (x_watch)', pick(pastes, 'written'));
  row('  launcher hidden', pick(pastes, 'hidden'));
  row('  target has the focus', pick(pastes, 'targetFocus'));
  row('  injected V pressed', pick(pastes, 'vDown'));
  row('  injected Ctrl released (end of the key sequence)', pick(pastes, 'ctrlUp'));
  row('  command answered', pick(pastes, 'answer'));
  row(`text printed, beyond the ${DELAY_BEFORE_V} ms of delays before V`, pick(pastes, 'reported').map((x) => x - DELAY_BEFORE_V));
  row(`text printed, beyond ${DELAY_WHOLE} ms (120 + 150 + 3 x 30)`, pick(pastes, 'reported').map((x) => x - DELAY_WHOLE));
  row(`Ctrl released, beyond ${DELAY_WHOLE} ms`, pick(pastes, 'ctrlUp').map((x) => x - DELAY_WHOLE));
  if (pastes.length) {
    const text = median(pick(pastes, 'reported'));
    const end = median(pick(pastes, 'ctrlUp'));
    console.log(
      `  target within 20 ms of ${DELAY_WHOLE} ms: key sequence ends at ${fmt(end)} (median): ${verdict(Math.abs(end - DELAY_WHOLE) <= 20)}; ` +
        `the text is printed at ${fmt(text)}, ${fmt(text - DELAY_BEFORE_V)} beyond the ${DELAY_BEFORE_V} ms before V: ` +
        `${verdict(Math.abs(text - DELAY_BEFORE_V) <= 20)}`,
    );
    console.log(`  ${notes.paste}`);
  }
  console.log('');

  for (const scenario of idle) {
    printIdle(scenario);
    console.log('');
  }

  if (failures.length) {
    console.log('');
    console.log(`${failures.length} samples could not be measured:`);
    for (const f of failures) console.log(`  ${f}`);
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e.stack || e.message);
  process.exit(1);
});
