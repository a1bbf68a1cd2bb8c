// The road of a copied text: another program copies, the program's watcher
// reads the clipboard, and the text shows up in data.json and on the page;
// what is too long or marked secret is announced and not kept.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep } = require('../drivers');

const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

describe('copying while the program runs', () => {
  let desk, app, page;
  const dataFile = () => path.join(desk.dataDir, 'data.json');
  // Waits for the text at the top of the history and for the event of its
  // copy (`seen` events came before it), so that a later count starts after it.
  async function waitCaptured(text, seen, what = JSON.stringify(text.slice(0, 40))) {
    await waitFor(async () => (await texts(page))[0] === text, { what: `${what} at the top of the history` });
    await page.waitEvent('clipboard-update', seen);
  }

  before(async () => {
    desk = await startDesktop({ label: 'clipboard' });
    await desk.copy('already on the clipboard at start');
    ({ app, page } = await desk.start(['--autostart']));
    await app.waitForLine(desk.startedLine);
    await page.listen('clipboard-update');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a text copied reaches data.json and the page; the text there at start does not', async () => {
    const seen = page.count('clipboard-update');
    const text = 'copied with xclip: 剪贴板 ✓ 🙂';
    await desk.copy(text);
    await waitCaptured(text, seen);
    assert.ok(!(await texts(page)).includes('already on the clipboard at start'));
    await waitFor(
      () => {
        const saved = JSON.parse(fs.readFileSync(dataFile(), 'utf8'));
        return saved.clipboard_history.some((i) => i.text === text);
      },
      { what: 'the text in data.json' },
    );
    if (desk.shownTexts) {
      await waitFor(async () => (await desk.shownTexts(page))[0] === text, { what: 'the text at the top of the page list' });
    }
  });

  test('copying the same text again moves its item to the front', async () => {
    let seen = page.count('clipboard-update');
    await desk.copy('same text twice');
    await waitCaptured('same text twice', seen);
    const first = (await page.invoke('get_clipboard_history'))[0];
    seen = page.count('clipboard-update');
    await desk.copy('something in between');
    await waitCaptured('something in between', seen);
    seen = page.count('clipboard-update');
    await desk.copy('same text twice');
    await waitCaptured('same text twice', seen);
    const history = await page.invoke('get_clipboard_history');
    const same = history.filter((i) => i.text === 'same text twice');
    assert.equal(same.length, 1);
    assert.equal(same[0].id, first.id);
    assert.ok(same[0].created_at >= first.created_at);
    assert.equal(history[1].text, 'something in between');
  });

  test('the limit counts UTF-8 bytes, and texts are kept as copied', async () => {
    const cases = [
      { name: '10240 bytes', text: 'a'.repeat(10240), captured: true },
      { name: '10241 bytes', text: 'b'.repeat(10241), captured: false },
      { name: '3414 Chinese characters (10242 bytes)', text: '汉'.repeat(3414), captured: false },
      { name: '4000 Chinese characters (12000 bytes)', text: '汗'.repeat(4000), captured: false },
      { name: '3413 Chinese characters and a letter (10240 bytes)', text: `${'字'.repeat(3413)}x`, captured: true },
      { name: 'only spaces', text: '     ', captured: true },
      { name: 'spaces and a line end around', text: '  two words \t', captured: true },
    ];
    for (const [i, c] of cases.entries()) {
      const seen = page.count('clipboard-update');
      await desk.copy(c.text);
      if (c.captured) {
        await waitCaptured(c.text, seen, c.name);
        continue;
      }
      // The page is told of a refused text too; the next copy shows the watcher moved on.
      await page.waitEvent('clipboard-update', seen);
      const next = `after ${c.name} ${i}`;
      await desk.copy(next);
      await waitCaptured(next, seen + 1);
      assert.ok(!(await texts(page)).includes(c.text), `${c.name} was captured`);
    }
  });

  test('a copy marked by a password manager adds nothing and sends nothing', async () => {
    for (const [i, c] of desk.markedCopies.entries()) {
      const secret = `hunter2 secret ${i}`;
      const seen = page.count('clipboard-update');
      await c.copy(secret);
      if (c.kept) {
        await waitCaptured(secret, seen, c.name);
        continue;
      }
      // A moment for an event of the marked copy that should not exist. (One
      // copy may be announced more than once: Wine imports an X copy in two steps.)
      await sleep(500);
      assert.equal(page.count('clipboard-update'), seen, `${c.name} was announced`);
      const next = `copied after ${c.name}`;
      await desk.copy(next);
      await waitCaptured(next, seen);
      assert.ok(!(await texts(page)).includes(secret), c.name);
      assert.ok(!fs.readFileSync(dataFile(), 'utf8').includes(secret), `${c.name} in data.json`);
    }
  });
});
