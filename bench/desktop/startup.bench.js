// Desktop benchmark: start-up times and memory of the real program, and the
// memory of an empty WebKitGTK window (build/webview_floor) as the floor,
// measured in the same run; then where the time to the first fit goes, beside
// the same steps of the empty window (the web engine's own start). Prints
// medians and min/max; never fails on a figure, only when something could not
// be measured.
//   node bench/desktop/startup.bench.js        (BENCH_RUNS=7 by default)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, sleep, BUILD_DIR } = require('../../tests/desktop/support/desktop');
const { TITLE, PROGRAM: AUTOMATED } = require('../../tests/desktop/support/launcher');
const { connect } = require('../../tests/desktop/support/automation');

const RUNS = Number(process.env.BENCH_RUNS || 7);
const PROGRAM = path.join(BUILD_DIR, 'tidemark');
const FLOOR = path.join(BUILD_DIR, 'webview_floor');
const FIT_LINE = /^\[fit_window_height\] set height=(.+) \(logical\)$/;
const DATA_FOLDER = 'com.ferngate.app';
const POLL_MS = 10;
// The page has done its first fit; timers, fonts and the web process's caches
// get this long to settle before memory is read. The floor gets the same time.
const SETTLE_MS = 10000;
const TIMEOUT = 30_000;
// Memory target: the whole program at most this far above the floor.
const TARGET_RATIO = 1.25;
// Start-up target: the first fit this soon after the process start.
const TARGET_FIT_MS = 600;

// ---- processes and memory ----

// pid -> {ppid, comm} for every process, from /proc/*/stat.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone since the listing
    }
    // comm may hold spaces and parentheses: the fields resume after the last ')'.
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    table.set(Number(name), { ppid, comm });
  }
  return table;
}

// comm is cut at 15 characters; the executable's name is not.
function processName(pid, comm) {
  try {
    const argv0 = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    if (argv0) return path.basename(argv0);
  } catch {}
  return comm;
}

// The process and all its descendants: [{pid, name}].
function processTree(root) {
  const table = processTable();
  const children = new Map();
  for (const [pid, { ppid }] of table) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (!table.has(pid)) continue;
    out.push({ pid, name: processName(pid, table.get(pid).comm) });
    queue.push(...(children.get(pid) || []));
  }
  return out;
}

const PSS_FIELDS = {
  pss: 'Pss',
  anon: 'Pss_Anon',
  file: 'Pss_File',
  shmem: 'Pss_Shmem',
  privateClean: 'Private_Clean',
  privateDirty: 'Private_Dirty',
};

// PSS of the whole tree in KiB, and per process name split into anonymous,
// file-backed and shared-memory pages.
function treePss(root) {
  const byName = {};
  const procs = processTree(root);
  for (const { pid, name } of procs) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const entry = (byName[name] ||= Object.fromEntries(Object.keys(PSS_FIELDS).map((k) => [k, 0])));
    for (const [key, field] of Object.entries(PSS_FIELDS)) {
      const m = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
      if (m) entry[key] += Number(m[1]);
    }
  }
  const sum = (f) => Object.values(byName).reduce((acc, e) => acc + f(e), 0);
  const total = sum((e) => e.pss);
  if (!total) throw new Error(`could not read the PSS of process ${root} or its children`);
  // Private pages only: unlike PSS, not lowered by other processes on the
  // machine that map the same libraries at the time.
  const uss = sum((e) => e.privateClean + e.privateDirty);
  return { total, uss, byName, count: procs.length };
}

// ---- windows ----

// Calls probe() about every POLL_MS until it returns true; resolves with the
// time (Date.now()) at which the successful probe returned, and collects the
// poll periods. The answer is an upper bound: the event happened during the
// last period at the latest.
async function pollUntil(probe, what, periods, run) {
  const until = Date.now() + TIMEOUT;
  let last = null;
  for (;;) {
    if (run.over) throw new Error(`stopped waiting for ${what}`);
    const start = Date.now();
    if (last !== null) periods.push(start - last);
    last = start;
    // A window created or destroyed during a query makes xwininfo fail: that
    // poll counts as "not yet".
    let lastError = null;
    try {
      if (await probe()) return Date.now();
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > until) {
      throw new Error(`timed out after ${TIMEOUT} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(Math.max(0, start + POLL_MS - Date.now()));
  }
}

// Our icon inside trayer: a window of our class below trayer's window.
async function iconEmbedded(desk) {
  const tree = await desk.windowTree(desk.trayWindow);
  return tree.some((w) => w.depth >= 2 && /tidemark/i.test(`${w.instance} ${w.class}`));
}

// The launcher by title; the tray icon carries the same title but is small.
function launcherViewable(desk) {
  let id = null;
  return async () => {
    if (id === null) {
      const found = (await desk.windowTree('root')).find((w) => w.name === TITLE && w.width > 100);
      if (!found) return false;
      id = found.id;
    }
    return desk.isViewable(id);
  };
}

// ---- one run ----

// A desktop start that fails (trayer slow to come up on a busy machine, say)
// is tried once more: it is not a figure of ours.
async function newDesktop(label) {
  try {
    return await startDesktop({ tray: true, label });
  } catch (e) {
    console.log(`  ${label}: desktop did not start, trying again: ${e.message.split('\n')[0]}`);
    return startDesktop({ tray: true, label });
  }
}

function assertFirstStart(desk) {
  const dataDir = path.join(desk.dataHome, DATA_FOLDER);
  if (fs.existsSync(dataDir)) throw new Error(`${dataDir} exists before the start: not a first start`);
  return dataDir;
}

// The program watched by the window polls: (a), (c), and (b) as it comes out
// with the polls' xwininfo processes competing for the CPU.
async function polledStart(index, periods) {
  const desk = await newDesktop(`run ${index + 1}, polled`);
  try {
    assertFirstStart(desk);
    // Ends the pollers when another wait of this run has failed.
    const run = { over: false };
    const t0 = Date.now();
    const app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    const fitP = app.waitForLine(FIT_LINE, { stream: 'stdout', timeout: TIMEOUT });
    const trayP = pollUntil(() => iconEmbedded(desk), 'the tray icon in trayer', periods.tray, run);
    const viewP = pollUntil(launcherViewable(desk), 'the launcher to be viewable', periods.view, run);
    const [fit, trayAt, viewAt] = await Promise.all([fitP, trayP, viewP]).finally(() => {
      run.over = true;
    });
    return { tray: trayAt - t0, viewable: viewAt - t0, fitPolled: app.entries()[fit.index].at - t0 };
  } finally {
    await desk.stop();
  }
}

// The program left alone: (b), then its memory; then the floor on the same
// desktop, after the program has gone, so the two never share pages.
async function quietStart(index) {
  const desk = await newDesktop(`run ${index + 1}, quiet`);
  try {
    const dataDir = assertFirstStart(desk);
    const t0 = Date.now();
    const app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    const fit = await app.waitForLine(FIT_LINE, { stream: 'stdout', timeout: TIMEOUT });
    const fitAt = app.entries()[fit.index].at;
    await sleep(Math.max(0, fitAt + SETTLE_MS - Date.now()));
    if (app.exited) throw new Error(`tidemark exited early: ${JSON.stringify(app.exited)}\n${app.output()}`);
    const programMem = treePss(app.pid);
    const wroteData = fs.existsSync(dataDir);
    await app.stop();

    const f0 = Date.now();
    const floor = desk.startProgram(FLOOR, [], { name: 'webview_floor' });
    const loaded = await floor.waitForLine(/^loaded$/, { stream: 'stdout', timeout: TIMEOUT });
    const loadedAt = floor.entries()[loaded.index].at;
    await sleep(Math.max(0, loadedAt + SETTLE_MS - Date.now()));
    if (floor.exited) throw new Error(`webview_floor exited early: ${JSON.stringify(floor.exited)}\n${floor.output()}`);
    const floorMem = treePss(floor.pid);
    await floor.stop();

    return {
      fit: fitAt - t0,
      floorLoaded: loadedAt - f0,
      floorSteps: floorSteps(floor, f0),
      program: programMem,
      floor: floorMem,
      ratio: programMem.total / floorMem.total,
      wroteData,
    };
  } finally {
    await desk.stop();
  }
}

// ---- where the time goes ----

const ticksPerSecond = (() => {
  try {
    return Number(require('node:child_process').execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  } catch {
    return 100;
  }
})();

// The process's start in clock ticks since boot (field 22 of /proc/<pid>/stat).
function startTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
}

// The page's own clock for its load (wall-clock ms): navigation start, parsed
// with its scripts run, first contentful paint.
const PAGE_TIMES = `(() => {
  const n = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const o = performance.timeOrigin;
  return { navigation: o, parsed: n ? o + n.domInteractive : null, paint: paint ? o + paint.startTime : null };
})()`;

// A first start of the test build, whose page can be asked for its own
// timings: the engine's processes from /proc (10 ms ticks, counted from the
// spawn), the page's steps from its clock, the fit line from stdout.
async function splitStart(index) {
  const desk = await newDesktop(`run ${index + 1}, split`);
  try {
    assertFirstStart(desk);
    const t0 = Date.now();
    const app = desk.startProgram(AUTOMATED, [], { name: 'tidemark-automated' });
    const fit = await app.waitForLine(FIT_LINE, { stream: 'stdout', timeout: TIMEOUT });
    const fitAt = app.entries()[fit.index].at;
    const own = startTicks(app.pid);
    const engine = {};
    for (const { pid, name } of processTree(app.pid).slice(1)) {
      engine[name] = ((startTicks(pid) - own) * 1000) / ticksPerSecond;
    }
    const page = await connect(desk.runtimeDir, { program: app, timeout: TIMEOUT });
    try {
      const times = await page.evaluate(PAGE_TIMES);
      const since = (t) => (typeof t === 'number' ? t - t0 : NaN);
      return {
        network: engine.WebKitNetworkProcess ?? NaN,
        web: engine.WebKitWebProcess ?? NaN,
        navigation: since(times.navigation),
        parsed: since(times.parsed),
        paint: since(times.paint),
        fit: fitAt - t0,
      };
    } finally {
      page.close();
    }
  } finally {
    await desk.stop();
  }
}

// The empty window's own steps ("at <step> <ms>" lines), from its spawn.
function floorSteps(floor, f0) {
  const steps = {};
  for (const e of floor.entries()) {
    const m = /^at (\S+) ([\d.]+)$/.exec(e.text);
    if (m) steps[m[1]] = Number(m[2]) - f0;
  }
  return steps;
}

async function oneRun(index, periods) {
  return { ...(await polledStart(index, periods)), ...(await quietStart(index)), split: await splitStart(index) };
}

// ---- printing ----

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const mib = (kib) => kib / 1024;
const pad = (s, n) => String(s).padStart(n);
const fmt = (v, digits) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(digits));

const LABEL = 46;

function row(label, values, digits, note = '') {
  if (!values.length) return `  ${label.padEnd(LABEL)}${pad('-', 9)}${pad('-', 9)}${pad('-', 9)}`;
  const all = values.map((v) => fmt(v, digits)).join(' ');
  return (
    `  ${label.padEnd(LABEL)}${pad(fmt(median(values), digits), 9)}${pad(fmt(Math.min(...values), digits), 9)}` +
    `${pad(fmt(Math.max(...values), digits), 9)}   [${all}]${note}`
  );
}

function header(title) {
  return `${title.padEnd(LABEL + 2)}${pad('median', 9)}${pad('min', 9)}${pad('max', 9)}   [each run]`;
}

function memoryRows(label, mems) {
  const lines = [row(`${label}, whole process tree`, mems.map((m) => mib(m.total)), 1)];
  const names = [...new Set(mems.flatMap((m) => Object.keys(m.byName)))].sort();
  for (const name of names) {
    const part = (key) => fmt(median(mems.map((m) => mib((m.byName[name] || {})[key] || 0))), 1);
    lines.push(
      row(`  ${name}`, mems.map((m) => mib((m.byName[name] || {}).pss || 0)), 1,
        `  anon ${part('anon')}, file ${part('file')}, shmem ${part('shmem')}`),
    );
  }
  return lines;
}

function printSplit(results) {
  const split = (k) => results.map((r) => r.split[k]).filter((v) => !Number.isNaN(v));
  const floor = (k) => results.map((r) => r.floorSteps[k]).filter((v) => typeof v === 'number');
  console.log(header('where the time to the first fit goes, ms from spawn'));
  console.log(row('tidemark-automated (a third first start per run)', [], 0));
  console.log(row('  network process started (web context made)', split('network'), 0));
  console.log(row('  web process started (page load asked)', split('web'), 0));
  console.log(row('  page navigation starts (web process ready)', split('navigation'), 0));
  console.log(row('  page parsed, its scripts run', split('parsed'), 0));
  console.log(row('  first contentful paint', split('paint'), 0));
  console.log(row('  first fit line on stdout', split('fit'), 0));
  console.log(row('webview_floor, the web engine alone', [], 0));
  console.log(row('  main() entered (program loaded and linked)', floor('main'), 0));
  console.log(row('  gtk_init done', floor('gtk'), 0));
  console.log(row('  web view made', floor('view'), 0));
  console.log(row('  window shown, load asked', floor('load'), 0));
  console.log(row('  empty page loaded', floor('loaded'), 0));
  const fit = median(split('fit'));
  const engine = median(floor('loaded'));
  console.log(
    `  target: first fit within ${TARGET_FIT_MS} ms of the process start: ${fit <= TARGET_FIT_MS ? 'met' : 'not met'} ` +
      `(median ${fmt(fit, 0)} ms); the engine's own start to an empty page takes ${fmt(engine, 0)} ms, ` +
      `${fmt((engine / fit) * 100, 0)} % of it` +
      (engine > TARGET_FIT_MS ? `, itself beyond ${TARGET_FIT_MS} ms` : ''),
  );
  console.log(
    '  processes from /proc start times (10 ms ticks), page steps from its navigation timing, the floor from its own clock.',
  );
}

async function main() {
  for (const file of [PROGRAM, FLOOR, AUTOMATED]) {
    if (!fs.existsSync(file)) {
      console.error(`missing ${file}: build first (scripts/bench-desktop.sh does)`);
      process.exit(1);
    }
  }
  console.log(`tidemark desktop start-up: ${RUNS} runs of ${PROGRAM}, three starts each (polled, quiet, split)`);
  console.log('Every start runs on a new virtual desktop (Xvfb, openbox, trayer) with a fresh private HOME,');
  console.log(`so every start is a first start ($XDG_DATA_HOME/${DATA_FOLDER} absent before it).`);
  console.log('');

  const results = [];
  const failures = [];
  const periods = { tray: [], view: [] };
  for (let i = 0; i < RUNS; i++) {
    try {
      const r = await oneRun(i, periods);
      results.push(r);
      console.log(
        `run ${i + 1}: tray ${r.tray} ms, viewable ${r.viewable} ms, first fit ${r.fit} ms ` +
          `(${r.fitPolled} ms polled); ` +
          `PSS ${fmt(mib(r.program.total), 1)} MiB (${r.program.count} processes) vs floor ` +
          `${fmt(mib(r.floor.total), 1)} MiB (${r.floor.count}) = ${fmt(r.ratio, 2)}` +
          (r.wroteData ? '' : '  (no data folder was written)'),
      );
    } catch (e) {
      failures.push(`run ${i + 1}: ${e.message}`);
      console.log(`run ${i + 1}: could not be measured: ${e.message}`);
    }
  }
  console.log('');

  if (results.length) {
    const col = (k) => results.map((r) => r[k]);
    console.log(header('start-up, ms from spawn'));
    console.log(row('(a) tray icon embedded in trayer', col('tray'), 0));
    console.log(row('(b) first fit line on stdout', col('fit'), 0));
    console.log(row('    the same, with the window polls running', col('fitPolled'), 0));
    console.log(row('(c) launcher window viewable', col('viewable'), 0));
    console.log(row('    webview_floor: "loaded" on stdout', col('floorLoaded'), 0));
    console.log(
      `  (a) and (c) by polling xwininfo every ~${POLL_MS} ms: median period ` +
        `${fmt(median(periods.tray), 0)} ms (tray), ${fmt(median(periods.view), 0)} ms (launcher); ` +
        'each figure is when the first poll that saw it returned.',
    );
    console.log('  (b) and the memory come from a second first start per run, on its own desktop, without the polls.');
    console.log('');
    printSplit(results);
    console.log('');
    console.log(header(`memory, PSS MiB, ${SETTLE_MS / 1000} s after first fit/"loaded"`));
    for (const l of memoryRows('tidemark', col('program'))) console.log(l);
    for (const l of memoryRows('webview_floor', col('floor'))) console.log(l);
    const ratios = col('ratio');
    console.log(row('PSS ratio program / floor (same run)', ratios, 2));
    const met = median(ratios) <= TARGET_RATIO;
    console.log(
      `  target: at most ${Math.round((TARGET_RATIO - 1) * 100)} % above the floor (ratio <= ${TARGET_RATIO.toFixed(2)}): ` +
        `${met ? 'met' : 'not met'} (median ratio ${fmt(median(ratios), 2)}, ` +
        `${fmt((median(ratios) - 1) * 100, 0)} % above)`,
    );
    console.log('  PSS splits shared pages among all processes mapping them, other WebKit programs on the machine included.');
    console.log(row('tidemark, private pages only (USS)', col('program').map((m) => mib(m.uss)), 1));
    console.log(row('webview_floor, private pages only (USS)', col('floor').map((m) => mib(m.uss)), 1));
    console.log(row('USS ratio program / floor (same run)', results.map((r) => r.program.uss / r.floor.uss), 2));
  }

  if (failures.length) {
    console.log('');
    console.log(`${failures.length} of ${RUNS} runs could not be measured:`);
    for (const f of failures) console.log(`  ${f}`);
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e.stack || e.message);
  process.exit(1);
});
