// Hostile and huge clipboards, and kills of the real program while copies
// pour in: it keeps working, its memory stays flat, and nothing kept is lost.
// Writes its figures to the driver's reliability report.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, lacks } = require('../drivers');

const HUGE = 100 * 1024 * 1024;
const mib = (kib) => (kib / 1024).toFixed(1);
const report = (desk, line) => fs.appendFileSync(desk.reportFile, `${line}\n`);

async function toggles(desk) {
  const was = await desk.launcherShown();
  // Where no program has hot keys, what the compositor's binding runs.
  if (desk.lacks?.hotKeys) await desk.toggle();
  else await desk.key(desk.shortcut || 'alt+space');
  await waitFor(async () => (await desk.launcherShown()) !== was, { what: 'the shortcut to toggle the launcher' });
}

describe('hostile and huge clipboards', () => {
  let desk, app, page;
  before(async () => {
    desk = await startDesktop({ label: 'hostile' });
    ({ app, page } = await desk.start());
    await app.waitForLine(desk.startedLine);
    await page.listen('clipboard-update');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a 100 MB text is refused without the memory growing, and the next copy is captured', async () => {
    await sleep(1000);
    const before = await desk.memory(app);
    const seen = page.count('clipboard-update');
    const owner = await desk.hugeCopy(HUGE);
    await page.waitEvent('clipboard-update', seen);
    const afterCopy = await desk.memory(app);
    assert.deepEqual(await page.invoke('get_clipboard_history'), []);
    const growth = afterCopy.peak - before.peak;
    report(desk, `100 MB clipboard: peak memory ${mib(before.peak)} -> ${mib(afterCopy.peak)} MiB (+${mib(growth)})`);
    // Beyond what the platform itself costs a reader, nothing of the text is held.
    assert.ok(growth < desk.hugeCopyReadCost(HUGE) + 8 * 1024, `peak memory grew by ${growth} KiB`);
    await owner.stop();
    await desk.copy('after the big one');
    await waitFor(async () => (await page.invoke('get_clipboard_history')).some((i) => i.text === 'after the big one'), {
      what: 'the next copy to be captured',
    });
  });

  test('ten thousand copies as fast as a client can make them', async (t) => {
    if (lacks?.copyFlood) return t.skip(lacks.copyFlood);
    const before = await desk.memory(app);
    const flood = await desk.copyFlood(10000);
    const done = await flood.done(120_000);
    const rate = done.count / done.seconds;
    // Still answering, and the launcher still toggles.
    await toggles(desk);
    await toggles(desk);
    await waitFor(async () => (await page.invoke('get_clipboard_history')).some((i) => /^flood \d+$/.test(i.text)), {
      what: 'the flood to reach the history',
    });
    const history = await page.invoke('get_clipboard_history');
    assert.ok(history.length <= 20, `${history.length} items`);
    await sleep(1000);
    const afterFlood = await desk.memory(app);
    report(desk, `copy flood: ${done.count} copies at ${rate.toFixed(0)} per second; memory ${mib(before.rss)} -> ${mib(afterFlood.rss)} MiB RSS, peak ${mib(afterFlood.peak)} MiB; history ${history.length}`);
    assert.ok(afterFlood.rss - before.rss < 16 * 1024, `RSS grew by ${afterFlood.rss - before.rss} KiB`);
    await flood.stop();
  });
});

describe('kills during bursts of copies', { skip: lacks?.copyFlood ?? lacks?.killsDuringFlood ?? false }, () => {
  let desk;
  before(async () => {
    desk = await startDesktop({ label: 'kills' });
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  test('after every kill the data file loads and holds what was kept', async () => {
    const dataFile = path.join(desk.dataDir, 'data.json');
    const KILLS = 10;
    let survived = 0;
    for (let k = 0; k < KILLS; k++) {
      const { app, page } = await desk.start(['--autostart'], { name: `tidemark ${k}` });
      await app.waitForLine(desk.startedLine);
      if (k === 0) assert.equal(await page.invoke('add_favorite_text', { name: '保留', text: 'must survive every kill' }), null);
      page.close();
      const flood = await desk.copyFlood(400000);
      await sleep(300 + Math.floor(Math.random() * 1200));
      assert.ok(flood.running(), 'the copies still pour in when the kill comes');
      app.kill('SIGKILL');
      await app.waitExit();
      await flood.stop();
      const data = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
      assert.ok(data.clipboard_history.length <= 20);
      assert.ok(data.favorites.some((f) => f.text === 'must survive every kill'));
      survived++;
    }
    // The next start loads what the last one left without complaint.
    const { app: next, page } = await desk.start(['--autostart'], { name: 'tidemark after the kills' });
    page.close();
    await next.waitForLine(desk.startedLine);
    await sleep(500);
    assert.ok(!next.lines().some((l) => /Load (settings )?error/.test(l)), next.output());
    report(desk, `kills of the running program during copy bursts survived: ${survived} of ${KILLS}`);
  });
});
