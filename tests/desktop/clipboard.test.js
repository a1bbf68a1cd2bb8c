// The road of a copied text on a real X server: xclip and our own selection
// owner copy, the program's watcher reads the CLIPBOARD selection, and the
// text shows up in data.json and on the page.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, toolPath, BUILD_DIR } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM } = require('./support/launcher');


let fileCount = 0;

// Copies the text with xclip, as a person's copy in another program would.
// xclip stays in the background as the owner until someone else copies; its
// output goes to a file, or that background copy would hold our pipes open.
async function xclipCopy(desk, text) {
  const file = path.join(desk.tempDir, `copy-${++fileCount}`);
  fs.writeFileSync(file, text);
  const r = await desk.run('sh', ['-c', 'exec xclip -selection clipboard -i "$1" >"$1.log" 2>&1', 'sh', file]);
  assert.equal(r.code, 0, `xclip failed: ${fs.readFileSync(`${file}.log`, 'utf8')}`);
}

// tools/clip_owner.c as the owner: the data from a file, the given targets.
async function ownerCopy(desk, bytes, { targets = ['UTF8_STRING'], incr, silent = false } = {}) {
  const file = path.join(desk.tempDir, `copy-${++fileCount}`);
  fs.writeFileSync(file, bytes);
  const args = ['--file', file];
  for (const t of targets) args.push('--target', t);
  if (incr) args.push('--incr', String(incr));
  if (silent) args.push('--silent');
  const owner = desk.startProgram(toolPath('clip_owner'), args, { name: 'clip_owner' });
  await owner.waitForLine(/^owner \d+$/);
  return owner;
}

const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

function dataFile(desk) {
  return path.join(desk.dataHome, 'com.ferngate.app', 'data.json');
}

async function waitCaptured(page, text, what = JSON.stringify(text.slice(0, 40))) {
  return waitFor(async () => (await texts(page))[0] === text, { what: `${what} at the top of the history` });
}

// Counts "clipboard-update" events as the page receives them.
async function countUpdates(page) {
  await waitFor(async () => (await page.evaluate('typeof window.tidemark')) === 'object', { what: 'the page to load' });
  await page.evaluate(`(async () => {
    window.__copies = 0;
    await window.tidemark.listen('clipboard-update', () => { window.__copies += 1; });
    return true; })()`);
  return () => page.evaluate('window.__copies');
}

describe('copying while the program runs', () => {
  let desk, app, page, updates;
  before(async () => {
    desk = await startDesktop();
    await xclipCopy(desk, 'already on the clipboard at start');
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    page = await connect(desk.runtimeDir, { program: app });
    await app.waitForLine('Registered Alt+Space as global shortcut');
    updates = await countUpdates(page);
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a text copied with xclip reaches data.json and the page; the text there at start does not', async () => {
    const text = 'copied with xclip: 剪贴板 ✓';
    await xclipCopy(desk, text);
    await waitCaptured(page, text);
    assert.ok(!(await texts(page)).includes('already on the clipboard at start'));

    await waitFor(
      () => {
        const saved = JSON.parse(fs.readFileSync(dataFile(desk), 'utf8'));
        return saved.clipboard_history.some((i) => i.text === text);
      },
      { what: 'the text in data.json' },
    );
    await waitFor(
      async () =>
        (await page.evaluate("[...document.querySelectorAll('#clipboard-list .clip-text')].map((n) => n.textContent)"))[0] === text,
      { what: 'the text at the top of the page list' },
    );
  });

  test('copying the same text again moves its item to the front', async () => {
    await xclipCopy(desk, 'same text twice');
    await waitCaptured(page, 'same text twice');
    const first = (await page.invoke('get_clipboard_history'))[0];
    await xclipCopy(desk, 'something in between');
    await waitCaptured(page, 'something in between');
    await xclipCopy(desk, 'same text twice');
    await waitCaptured(page, 'same text twice');
    const history = await page.invoke('get_clipboard_history');
    const same = history.filter((i) => i.text === 'same text twice');
    assert.equal(same.length, 1);
    assert.equal(same[0].id, first.id);
    assert.ok(same[0].created_at >= first.created_at);
    assert.equal(history[1].text, 'something in between');
  });

  test('the limit counts bytes, and texts are kept as copied', async () => {
    const cases = [
      { name: '10240 bytes', text: 'a'.repeat(10240), captured: true },
      { name: '10241 bytes', text: 'b'.repeat(10241), captured: false },
      { name: '4000 Chinese characters (12000 bytes)', text: '汉'.repeat(4000), captured: false },
      { name: 'only spaces', text: '     ', captured: true },
      { name: 'spaces and line ends around', text: '  two\r\nlines \n', captured: true },
    ];
    for (const c of cases) {
      const seen = await updates();
      await xclipCopy(desk, c.text);
      // The page is told in every case, a refused text included.
      await waitFor(async () => (await updates()) > seen, { what: `clipboard-update for ${c.name}` });
      if (c.captured) await waitCaptured(page, c.text, c.name);
      else assert.ok(!(await texts(page)).includes(c.text), `${c.name} was captured`);
    }
  });

  test('the owner\'s bytes become valid UTF-8 up to the first NUL', async () => {
    const cases = [
      { name: 'Latin-1 STRING', targets: ['STRING'], bytes: Buffer.from('caf\xe9 na\xefve', 'latin1'), text: 'café naïve' },
      { name: 'invalid UTF-8', targets: ['UTF8_STRING'], bytes: Buffer.from([0x6f, 0x6b, 0xff, 0x21, 0xc3]), text: 'ok\uFFFD!\uFFFD' },
      { name: 'a NUL inside', targets: ['UTF8_STRING'], bytes: Buffer.from('before\0after'), text: 'before' },
      { name: 'text/plain in UTF-8 only', targets: ['text/plain;charset=utf-8'], bytes: Buffer.from('plain ✓'), text: 'plain ✓' },
      { name: 'UTF-8 chosen over STRING', targets: ['STRING', 'UTF8_STRING'], bytes: Buffer.from('ü both'), text: 'ü both' },
    ];
    for (const c of cases) {
      const owner = await ownerCopy(desk, c.bytes, { targets: c.targets });
      await waitCaptured(page, c.text, c.name);
      const asked = owner.lines().filter((l) => l.startsWith('request ') && l !== 'request TARGETS');
      assert.deepEqual(asked, [`request ${c.targets.includes('UTF8_STRING') ? 'UTF8_STRING' : c.targets[0]}`], c.name);
    }
  });

  test('an INCR transfer is read whole when it fits, and given up once it is too long', async () => {
    const fits = 'i'.repeat(9000);
    await ownerCopy(desk, fits, { incr: 4000 });
    await waitCaptured(page, fits, '9000 bytes in INCR chunks');

    const seen = await updates();
    const huge = 'h'.repeat(100_000);
    const owner = await ownerCopy(desk, huge, { incr: 4000 });
    await waitFor(async () => (await updates()) > seen, { what: 'clipboard-update for the long INCR text' });
    assert.ok(!(await texts(page)).includes(huge));
    // Only what the store could take was asked for, not all 25 chunks.
    const chunks = owner.lines().filter((l) => l.startsWith('chunk ')).length;
    assert.ok(chunks >= 3 && chunks <= 4, `chunks sent: ${chunks}`);
  });

  test('a copy without text, or marked by a password manager, adds nothing and sends nothing', async () => {
    const cases = [
      { name: 'an image only', targets: ['image/png'], bytes: Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]) },
      { name: 'the password-manager hint', targets: ['UTF8_STRING', 'x-kde-passwordManagerHint'], bytes: Buffer.from('hunter2-secret') },
    ];
    for (const [i, c] of cases.entries()) {
      const seen = await updates();
      const owner = await ownerCopy(desk, c.bytes, { targets: c.targets });
      await owner.waitForLine('request TARGETS');
      // The next copy shows the watcher has moved on.
      const next = `copied after ${c.name} ${i}`;
      await xclipCopy(desk, next);
      await waitCaptured(page, next);
      assert.equal(await updates(), seen + 1, `${c.name}: only the next copy was announced`);
      assert.ok(!(await texts(page)).includes(c.bytes.toString()), c.name);
      assert.deepEqual(owner.lines().filter((l) => l.startsWith('request ')), ['request TARGETS'], c.name);
    }
  });

  test('an owner that never answers costs one bounded wait, and the next copy is captured', async () => {
    const owner = await ownerCopy(desk, 'never sent', { silent: true });
    await owner.waitForLine('request TARGETS');
    await sleep(1500);
    // Given up after the list of targets: nothing more was asked.
    assert.deepEqual(owner.lines().filter((l) => l.startsWith('request ')), ['request TARGETS']);
    await xclipCopy(desk, 'after the silent owner');
    await waitCaptured(page, 'after the silent owner');
    assert.ok(!(await texts(page)).includes('never sent'));
  });
});

describe('files with a NUL byte at start', () => {
  let desk;
  before(async () => {
    desk = await startDesktop();
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  test('each gets its load error line, and the data file is kept aside before the first save', async () => {
    const dir = path.join(desk.dataHome, 'com.ferngate.app');
    fs.mkdirSync(dir, { recursive: true });
    const damaged = Buffer.from('123\0');
    fs.writeFileSync(path.join(dir, 'data.json'), damaged);
    fs.writeFileSync(path.join(dir, 'settings.json'), Buffer.from('{"theme":"dark"}\0'));
    const app = desk.startProgram(PROGRAM, ['--autostart'], { name: 'tidemark' });
    await app.waitForLine('Load error: syntax error at line 1, column 4: a NUL byte outside a string', { stream: 'stderr' });
    await app.waitForLine('Load settings error: syntax error at line 1, column 17: a NUL byte outside a string', {
      stream: 'stderr',
    });
    await app.waitForLine('Registered Alt+Space as global shortcut');

    await xclipCopy(desk, 'after the damage');
    await waitFor(
      () => {
        try {
          return JSON.parse(fs.readFileSync(dataFile(desk), 'utf8')).clipboard_history[0].text === 'after the damage';
        } catch {
          return false;
        }
      },
      { what: 'the copy saved in data.json' },
    );
    const aside = fs.readdirSync(dir).filter((n) => n.startsWith('data.json.corrupt-'));
    assert.equal(aside.length, 1, fs.readdirSync(dir).join(' '));
    assert.ok(fs.readFileSync(path.join(dir, aside[0])).equals(damaged), 'the damaged bytes are kept as they were');
  });
});
