// Shared set-up for the page tests: Debian's Chromium through playwright-core,
// the built page on a loopback server, and small waiting helpers.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { chromium } = require('playwright-core');
const { startStaticServer } = require('./static-server');
const { installHarness } = require('./harness');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD_DIR = process.env.TIDEMARK_BUILD_DIR || path.join(ROOT, 'build');
const UI_DIR = process.env.TIDEMARK_UI_DIR || path.join(BUILD_DIR, 'ui');
const SCREENSHOT_DIR = process.env.TIDEMARK_SCREENSHOTS || path.join(BUILD_DIR, 'screenshots');

// No outside connections: Chromium's own background traffic is switched off.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Generous: the machine may be busy building C++ next to us.
const DEADLINE = 10_000;

function requireBuiltPage() {
  if (!fs.existsSync(path.join(UI_DIR, 'index.html'))) {
    throw new Error(`built page not found in ${UI_DIR}; build it with cmake --build <build> --target tidemark_ui`);
  }
}

async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// Chromium that has not gone within the deadline after a close is killed with
// its process group (playwright starts it as a group leader): a browser stuck
// on its way out would otherwise keep the test file, and the run, waiting.
async function closeBrowser(browser, deadline = 20_000) {
  if (!browser) return;
  const closed = browser.close().then(() => true, () => true);
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(false), deadline)));
  const inTime = await Promise.race([closed, late]);
  clearTimeout(timer);
  if (inTime) return;
  const groups = browserProcesses();
  console.error(`Chromium did not close within ${deadline} ms; killing process groups ${groups.join(', ') || '(none found)'}`);
  for (const pid of groups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await Promise.race([closed, new Promise((resolve) => setTimeout(resolve, 5000).unref())]);
}

// Our Chromium children: processes whose parent is this one, named chromium.
function browserProcesses() {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid && comm.startsWith('chrom')) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// One browser and one server per test file.
async function setupSuite(extraRoutes) {
  requireBuiltPage();
  const server = await startStaticServer(UI_DIR, extraRoutes);
  const browser = await launchBrowser();
  return {
    server,
    browser,
    async close() {
      await closeBrowser(browser);
      await server.close();
    },
  };
}

// The pinyin converter's worker script.
const CONVERTER = '**/pinyin-worker.js';

// Opens the page in a fresh context (fresh local storage).
//   storage: local-storage entries to set before the page loads
//   init: functions (or [fn, arg]) run in the page before any page script
//   blockConverter: answer 404 for the pinyin converter's worker
//   holdConverter: answer each start of the converter's worker only once the
//     test calls the returned releaseConverter()
async function openPage(suite, options = {}) {
  const {
    viewport = { width: 400, height: 600 },
    colorScheme = 'light',
    storage,
    init = [],
    blockConverter = false,
    holdConverter = false,
    harness = true,
    baseUrl = suite.server.url,
    waitReady = true,
  } = options;
  const context = await suite.browser.newContext({ viewport, colorScheme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => logs.push({ type: 'pageerror', text: String(err) }));
  const requests = [];
  // The context's, so that a worker's own requests are seen and routed too.
  context.on('request', (r) => requests.push(r.url()));
  if (blockConverter) {
    await context.route(CONVERTER, (route) => route.fulfill({ status: 404, body: 'gone' }));
  }
  let releaseConverter = null;
  if (holdConverter) {
    const released = new Promise((resolve) => {
      releaseConverter = resolve;
    });
    await context.route(CONVERTER, async (route) => {
      await released;
      await route.continue();
    });
  }
  if (storage) {
    // Once per tab, so that a reload sees what the page itself stored.
    await page.addInitScript((entries) => {
      try {
        if (sessionStorage.getItem('__seeded')) return;
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      } catch {
        // about:blank and friends have no storage.
      }
    }, storage);
  }
  if (harness) await page.addInitScript(installHarness);
  for (const item of init) {
    if (Array.isArray(item)) await page.addInitScript(item[0], item[1]);
    else await page.addInitScript(item);
  }
  await page.goto(baseUrl + '/index.html', { waitUntil: 'domcontentloaded' });
  if (waitReady) await waitForReady(page);
  return { page, context, logs, requests, releaseConverter };
}

// Ready: the history and the favourites have been rendered once and the first
// window fit has gone out.
async function waitForReady(page) {
  await page.waitForFunction(
    () => {
      const t = window.__test;
      if (!t) return document.readyState === 'complete';
      const done = (cmd) => t.callsOf(cmd).some((c) => c.settled);
      return done('get_clipboard_history') && done('get_favorite_texts') && done('get_settings') && t.callsOf('fit_window_height').length > 0;
    },
    null,
    { timeout: DEADLINE },
  );
}

function calls(page, cmd) {
  return page.evaluate((c) => window.__test.callsOf(c), cmd);
}

function clearCalls(page) {
  return page.evaluate(() => window.__test.reset());
}

// Waits until a command has been sent (and answered) `count` times in total.
async function waitForCall(page, cmd, { count = 1, settled = true } = {}) {
  try {
    await page.waitForFunction(
      ([c, n, s]) => window.__test.callsOf(c).filter((x) => !s || x.settled).length >= n,
      [cmd, count, settled],
      { timeout: DEADLINE },
    );
  } catch (err) {
    const seen = await page.evaluate(() => window.__test.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args)} ${c.settled ? (c.ok ? 'ok' : 'error ' + c.error) : 'pending'}`));
    err.message += `\nwaiting for ${count} x ${cmd}; calls so far:\n  ${seen.join('\n  ')}`;
    throw err;
  }
  return calls(page, cmd);
}

async function lastFit(page) {
  const fits = await calls(page, 'fit_window_height');
  return fits.length ? fits[fits.length - 1].args.height : null;
}

// The history list as shown: badge, text and marks of each entry.
function listState(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#clipboard-list .clip-item')).map((e) => ({
      id: e.dataset.id,
      badge: e.querySelector('.clip-badge')?.textContent ?? null,
      name: e.querySelector('.fav-name')?.textContent ?? null,
      text: e.querySelector('.clip-text').textContent,
      selected: e.classList.contains('selected'),
      pinned: !!e.querySelector('.clip-pin-mark'),
    })),
  );
}

async function visibleIds(page) {
  return (await listState(page)).map((e) => e.id);
}

async function selectedId(page) {
  const s = (await listState(page)).filter((e) => e.selected);
  return s.length === 1 ? s[0].id : s.length === 0 ? null : s.map((e) => e.id);
}

// Waits for a condition inside the page, returning its value.
async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { timeout: DEADLINE });
  return handle.jsonValue();
}

// Waits for a condition on the test's side (the browser's workers, requests seen).
async function waitFor(fn, what) {
  const end = Date.now() + DEADLINE;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

function isShown(page, selector) {
  return page.evaluate((s) => {
    const n = document.querySelector(s);
    if (!n) return false;
    const r = n.getBoundingClientRect();
    return getComputedStyle(n).display !== 'none' && getComputedStyle(n).visibility !== 'hidden' && r.width > 0 && r.height > 0;
  }, selector);
}

async function screenshot(page, name, selector = '#app') {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  const file = path.join(SCREENSHOT_DIR, name + '.png');
  const target = selector ? page.locator(selector) : page;
  await target.screenshot({ path: file, animations: 'disabled' });
  return file;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = {
  ROOT,
  BUILD_DIR,
  UI_DIR,
  SCREENSHOT_DIR,
  CHROMIUM_ARGS,
  DEADLINE,
  launchBrowser,
  closeBrowser,
  setupSuite,
  openPage,
  waitForReady,
  calls,
  clearCalls,
  waitForCall,
  lastFit,
  listState,
  visibleIds,
  selectedId,
  until,
  waitFor,
  isShown,
  screenshot,
  sleep,
};
