// Page benchmark: one keystroke in the favourites search (filter and
// re-render, including style and layout) with 100 to 20,000 favourites with
// Chinese names, and a full history render. Prints medians; never fails on time.
//   node bench/page/bench.js <built ui dir>
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { chromium } = require('playwright-core');
const { startStaticServer } = require('../../tests/page/support/static-server');
const { CHROMIUM_ARGS } = require('../../tests/page/support/kit');

const SIZES = [100, 1000, 5000, 20000];
const TARGETS = { 1000: 16, 5000: 50 };
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
// Typed one key at a time, then erased one key at a time: the narrowing and
// widening a user produces.
const WORD = 'zhang';

// A back end with `count` favourites and a full history, answering at once.
function benchShell(count) {
  const chars = '常用文本地址命令会议邮件电话项目代码模板回复签名客户报告周报日程张王李赵刘陈杨黄周吴徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤';
  let seed = 42;
  const rand = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const word = (min, max) => {
    let s = '';
    const n = min + Math.floor(rand() * (max - min + 1));
    for (let i = 0; i < n; i++) s += chars[Math.floor(rand() * chars.length)];
    return s;
  };
  const now = Date.now();
  const favorites = Array.from({ length: count }, (_, i) => ({
    id: 'fav-' + i,
    name: word(2, 6),
    text: `${word(4, 12)} ${i} https://example.com/${i} ${word(2, 8)}`,
    created_at: now - i,
  }));
  const history = Array.from({ length: 20 }, (_, i) => ({
    id: 'h-' + i,
    text: `${word(6, 20)} line ${i}\n${word(4, 10)}`,
    pinned: i < 2,
    created_at: now - i * 1000,
    pinned_at: i < 2 ? now : 0,
  }));
  const answers = {
    get_clipboard_history: () => history,
    get_favorite_texts: () => favorites,
    filter_available_shortcuts: (a) => a.shortcuts,
    get_settings: () => ({ shortcut: 'Alt+Space', theme: 'light' }),
    get_global_shortcut: () => 'Alt+Space',
    is_first_run: () => false,
    get_autostart_enabled: () => false,
    get_app_info: () => ({ name: 'tidemark', version: '1.0.4', identifier: 'com.ferngate.app' }),
  };
  window.tidemark = {
    invoke: (cmd, args) => Promise.resolve(answers[cmd] ? answers[cmd](args) : null),
    listen: () => Promise.resolve(() => {}),
    window: {
      hide: () => Promise.resolve(),
      setAlwaysOnTop: () => Promise.resolve(),
      startResizeDragging: () => Promise.resolve(),
      isFocused: () => Promise.resolve(true),
      onFocusChanged: () => Promise.resolve(() => {}),
    },
  };
}

// Runs inside the page: types and erases WORD, timing each keystroke three
// ways: until the input handler returns (filter, build, style and layout of
// what is on screen), until the next frame is out, and until every matching
// entry has been built (the page builds long lists in batches after the first).
async function typeRounds([word, rounds]) {
  const box = document.getElementById('search-input');
  const list = document.getElementById('clipboard-list');
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const tick = () => new Promise((r) => setTimeout(r, 0));
  const settle = async () => {
    let last = -1;
    let still = 0;
    while (still < 3) {
      await tick();
      const n = list.childElementCount;
      still = n === last ? still + 1 : 0;
      last = n;
    }
    return last;
  };
  const sync = [];
  const toFrame = [];
  const allBuilt = [];
  const matches = [];
  const steps = [];
  for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
  for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
  for (let r = 0; r < rounds; r++) {
    for (const q of steps) {
      const t0 = performance.now();
      box.value = q;
      box.dispatchEvent(new Event('input'));
      const t1 = performance.now();
      await frame();
      const t2 = performance.now();
      const n = await settle();
      const t3 = performance.now();
      sync.push(t1 - t0);
      toFrame.push(t2 - t0);
      allBuilt.push(t3 - t0);
      matches.push(n);
      await frame();
    }
  }
  return { sync, toFrame, allBuilt, matches };
}

async function historyRenders(rounds) {
  const tabs = { clipboard: document.querySelector('.view-tab[data-view="clipboard"]'), favorites: document.querySelector('.view-tab[data-view="favorites"]') };
  const times = [];
  for (let r = 0; r < rounds * 10; r++) {
    tabs.favorites.click();
    await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    const t0 = performance.now();
    tabs.clipboard.click();
    times.push(performance.now() - t0);
    await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  }
  return times;
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (a, p) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (v) => v.toFixed(2).padStart(9);

async function main() {
  const uiDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build', 'ui'));
  if (!fs.existsSync(path.join(uiDir, 'index.html'))) throw new Error(`no built page in ${uiDir}`);
  const server = await startStaticServer(uiDir);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const rows = [];
  let historyTimes = null;
  try {
    for (const n of SIZES) {
      const context = await browser.newContext({ viewport: { width: 360, height: 600 } });
      const page = await context.newPage();
      await page.addInitScript(benchShell, n);
      await page.goto(server.url + '/index.html');
      await page.waitForFunction((n) => document.querySelectorAll('.view-tab').length === 2 && window.tidemark && document.getElementById('clipboard-list').childElementCount === 20, n);
      await page.click('.view-tab[data-view="favorites"]');
      await page.waitForFunction((n) => document.getElementById('clipboard-list').childElementCount === n, n, { timeout: 60_000 });
      // The page converts the names to pinyin in a worker it ends when done.
      for (const end = Date.now() + 60_000; page.workers().length && Date.now() < end; ) await page.waitForTimeout(50);
      const r = await page.evaluate(typeRounds, [WORD, ROUNDS]);
      rows.push({ n, ...r });
      if (n === SIZES[0]) historyTimes = await page.evaluate(historyRenders, ROUNDS);
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }

  console.log(`Favourites search, one keystroke (typing "${WORD}" and erasing it, ${ROUNDS} rounds; medians in ms)`);
  console.log('  handler: filter + build + style + layout, until the input handler returns (the target)');
  console.log('  frame:   until the next frame is out; all built: until every match is in the list');
  console.log('favourites |  handler |  p90     |    frame | all built | matches | target');
  for (const r of rows) {
    const m = median(r.sync);
    const target = TARGETS[r.n] ? `< ${TARGETS[r.n]} ms: ${m < TARGETS[r.n] ? 'met' : 'MISSED'}` : '-';
    console.log(
      `${String(r.n).padStart(10)} | ${ms(m)} | ${ms(pct(r.sync, 90))} | ${ms(median(r.toFrame))} | ${ms(median(r.allBuilt))} | ${String(median(r.matches)).padStart(7)} | ${target}`,
    );
  }
  console.log('');
  console.log('History view, full render of 20 entries (view switch, including style and layout)');
  console.log(`median ${median(historyTimes).toFixed(2)} ms, p90 ${pct(historyTimes, 90).toFixed(2)} ms over ${historyTimes.length} renders`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
