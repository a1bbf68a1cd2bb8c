// Hostile and huge clipboards, and kills of the real program while copies
// pour in: it keeps working, its memory stays flat, and nothing kept is lost.
// Writes its figures to <build>/reliability-report.txt.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, waitFor, sleep, toolPath, BUILD_DIR } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, launcherWindow, waitForPage } = require('./support/launcher');

const REPORT = path.join(BUILD_DIR, 'reliability-report.txt');
const report = (line) => fs.appendFileSync(REPORT, line + '\n');

function memoryKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

async function toggles(desk, win) {
  const was = await desk.isViewable(win);
  await desk.key('alt+space');
  await waitFor(async () => (await desk.isViewable(win)) !== was, { what: 'the shortcut to toggle the launcher' });
}

describe('hostile and huge clipboards', () => {
  let desk, app, page, win;
  before(async () => {
    desk = await startDesktop();
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    page = await connect(desk.runtimeDir, { program: app });
    await waitForPage(page);
    await page.evaluate("(() => { window.__updates = 0; window.tidemark.listen('clipboard-update', () => { window.__updates++; }); return true; })()");
    win = await launcherWindow(desk);
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a 100 MB text is refused without the memory growing', async () => {
    const big = path.join(desk.tempDir, 'big.txt');
    fs.writeFileSync(big, Buffer.alloc(100 * 1024 * 1024, 'a'));
    await sleep(1000);
    const before = memoryKiB(app.child.pid);
    const updates = await page.evaluate('window.__updates');
    const owner = desk.startProgram(toolPath('clip_owner'), ['--file', big, '--incr', '262144'], { name: 'clip_owner 100 MB' });
    await owner.waitForLine(/^owner /);
    await waitFor(async () => (await page.evaluate('window.__updates')) > updates, { what: 'the refused copy to be announced' });
    const afterCopy = memoryKiB(app.child.pid);
    assert.deepEqual(await page.invoke('get_clipboard_history'), []);
    const growth = afterCopy.peak - before.peak;
    report(`100 MB clipboard: peak memory ${(before.peak / 1024).toFixed(1)} -> ${(afterCopy.peak / 1024).toFixed(1)} MiB (+${(growth / 1024).toFixed(1)})`);
    assert.ok(growth < 8 * 1024, `peak memory grew by ${growth} KiB`);
    await owner.stop();
    // The next ordinary copy is captured.
    const small = desk.startProgram(toolPath('clip_owner'), ['--text', 'after the big one'], { name: 'clip_owner small' });
    await waitFor(async () => (await page.invoke('get_clipboard_history')).some((i) => i.text === 'after the big one'), {
      what: 'the next copy to be captured',
    });
    await small.stop();
  });

  test('ten thousand copies as fast as a client can make them', async () => {
    const before = memoryKiB(app.child.pid);
    const flood = desk.startProgram(toolPath('clip_flood'), ['10000'], { name: 'clip_flood' });
    const done = await flood.waitForLine(/^done (\d+) ([\d.]+)$/, 120000);
    const rate = Number(done[1]) / Number(done[2]);
    // Still answering, and the launcher still toggles.
    await toggles(desk, win);
    await toggles(desk, win);
    await waitFor(async () => (await page.invoke('get_clipboard_history')).some((i) => /^flood \d+$/.test(i.text)), {
      what: 'the flood to reach the history',
    });
    const history = await page.invoke('get_clipboard_history');
    assert.ok(history.length <= 20, `${history.length} items`);
    await sleep(1000);
    const afterFlood = memoryKiB(app.child.pid);
    report(`copy flood: 10000 copies at ${rate.toFixed(0)} per second; memory ${(before.rss / 1024).toFixed(1)} -> ${(afterFlood.rss / 1024).toFixed(1)} MiB RSS, peak ${(afterFlood.peak / 1024).toFixed(1)} MiB; history ${history.length}`);
    assert.ok(afterFlood.rss - before.rss < 16 * 1024, `RSS grew by ${afterFlood.rss - before.rss} KiB`);
    await flood.stop();
  });
});

describe('kills during bursts of copies', () => {
  let desk;
  before(async () => {
    desk = await startDesktop();
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  test('after every kill the files load cleanly and hold what was kept', async () => {
    const dataFile = path.join(desk.dataHome, 'com.ferngate.app', 'data.json');
    const KILLS = 10;
    let survived = 0;
    for (let k = 0; k < KILLS; k++) {
      const app = desk.startProgram(PROGRAM, ['--autostart'], { name: `tidemark ${k}` });
      await app.waitForLine('Registered Alt+Space as global shortcut');
      if (k === 0) {
        const page = await connect(desk.runtimeDir, { program: app });
        assert.equal(await page.invoke('add_favorite_text', { name: '保留', text: 'must survive every kill' }), null);
        page.close();
      }
      const flood = desk.startProgram(toolPath('clip_flood'), ['400000'], { name: 'clip_flood' });
      await sleep(300 + Math.floor(Math.random() * 1200));
      app.kill('SIGKILL');
      await app.waitExit();
      await flood.stop();
      const data = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
      assert.ok(data.clipboard_history.length <= 20);
      assert.ok(data.favorites.some((f) => f.text === 'must survive every kill'));
      survived++;
    }
    // The next start loads what the last one left without complaint.
    const next = desk.startProgram(PROGRAM, ['--autostart'], { name: 'tidemark after the kills' });
    await next.waitForLine('Registered Alt+Space as global shortcut');
    await sleep(500);
    assert.ok(!next.lines().some((l) => /Load (settings )?error/.test(l)), next.output());
    report(`kills of the running program during copy bursts survived: ${survived} of ${KILLS}`);
  });
});
