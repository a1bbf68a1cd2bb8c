// The road of a copied text into the Windows program under Wine: xclip copies
// on the X server, Wine's clipboard carries it to CF_UNICODETEXT, and the
// program's watcher saves it to data.json in the prefix's roaming folder and
// tells the page. Copies from a Wine program carry the password managers'
// marker formats.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startWineDesktop, waitFor, sleep } = require('./support/wine');
const { startTidemark, texts, dataFile } = require('./support/tidemark');

// Waits for the text at the top of the history and for the event of its
// copy (`seen` events came before it), so that a later count starts after it.
async function waitCaptured(page, text, seen, what = JSON.stringify(text.slice(0, 40))) {
  await waitFor(async () => (await texts(page))[0] === text, { what: `${what} at the top of the history` });
  await page.waitEvent('clipboard-update', seen);
}

describe('copying while the program runs', () => {
  let desk, app, page;
  before(async () => {
    desk = await startWineDesktop({ label: 'clipboard' });
    await desk.xclipCopy('already on the clipboard at start');
    ({ app, page } = await startTidemark(desk, ['--autostart']));
    await app.waitForLine('Registered Alt+Space as global shortcut');
    await page.listen('clipboard-update');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a text copied with xclip reaches data.json and the page; the text there at start does not', async () => {
    const seen = page.count('clipboard-update');
    const text = 'copied with xclip: 剪贴板 ✓ 🙂';
    await desk.xclipCopy(text);
    await waitCaptured(page, text, seen);
    assert.ok(!(await texts(page)).includes('already on the clipboard at start'));
    await waitFor(
      () => {
        const saved = JSON.parse(fs.readFileSync(dataFile(desk), 'utf8'));
        return saved.clipboard_history.some((i) => i.text === text);
      },
      { what: 'the text in data.json' },
    );
  });

  test('the limit counts UTF-8 bytes', async () => {
    const cases = [
      { name: '10240 bytes', text: 'a'.repeat(10240), captured: true },
      { name: '10241 bytes', text: 'b'.repeat(10241), captured: false },
      { name: '3414 Chinese characters (10242 bytes)', text: '汉'.repeat(3414), captured: false },
      { name: '3413 Chinese characters and a letter (10240 bytes)', text: `${'字'.repeat(3413)}x`, captured: true },
    ];
    for (const [i, c] of cases.entries()) {
      const seen = page.count('clipboard-update');
      await desk.xclipCopy(c.text);
      if (c.captured) {
        await waitCaptured(page, c.text, seen, c.name);
        continue;
      }
      // The page is told of a refused text too; the next copy shows the watcher moved on.
      await page.waitEvent('clipboard-update', seen);
      const next = `after ${c.name} ${i}`;
      await desk.xclipCopy(next);
      await waitCaptured(page, next, seen + 1);
      assert.ok(!(await texts(page)).includes(c.text), `${c.name} was captured`);
    }
  });

  test('a copy marked by a password manager adds nothing and sends nothing', async () => {
    const cases = [
      { name: 'ExcludeClipboardContentFromMonitorProcessing', formats: ['ExcludeClipboardContentFromMonitorProcessing'], kept: false },
      { name: 'Clipboard Viewer Ignore', formats: ['Clipboard Viewer Ignore'], kept: false },
      { name: 'CanIncludeInClipboardHistory holding 0', formats: ['CanIncludeInClipboardHistory=0'], kept: false },
      { name: 'CanIncludeInClipboardHistory holding 1', formats: ['CanIncludeInClipboardHistory=1'], kept: true },
    ];
    for (const [i, c] of cases.entries()) {
      const secret = `hunter2 secret ${i}`;
      const seen = page.count('clipboard-update');
      await desk.winCopy(secret, c.formats);
      if (c.kept) {
        await waitCaptured(page, secret, seen, c.name);
        continue;
      }
      const next = `copied after ${c.name}`;
      await desk.xclipCopy(next);
      await waitCaptured(page, next, seen);
      // A moment for an event of the marked copy that should not exist.
      await sleep(500);
      assert.equal(page.count('clipboard-update'), seen + 1, `${c.name}: only the next copy was announced`);
      assert.ok(!(await texts(page)).includes(secret), c.name);
      assert.ok(!fs.readFileSync(dataFile(desk), 'utf8').includes(secret), `${c.name} in data.json`);
    }
  });
});
