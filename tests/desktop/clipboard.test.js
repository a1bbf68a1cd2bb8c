// What the X selection brings the watcher, beyond the road every desktop
// shares (tests/scenarios/clipboard.test.js): the owner's targets and bytes,
// INCR transfers, copies without text, and owners that never answer.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, toolPath } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, waitForPage } = require('./support/launcher');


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

// Counts "clipboard-update" events as the page would receive them.
async function countUpdates(page) {
  await waitForPage(page);
  await page.listen('clipboard-update');
  return async () => page.count('clipboard-update');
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
  // A text reaches the history before its event is sent (the save comes in
  // between), so a copy is done once both are seen; counts start from there.
  async function waitCaptured(text, seen, what = JSON.stringify(text.slice(0, 40))) {
    await waitFor(async () => (await texts(page))[0] === text, { what: `${what} at the top of the history` });
    await waitFor(async () => (await updates()) > seen, { what: `clipboard-update for ${what}` });
  }
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('texts are kept as copied, spaces and line ends around them too', async () => {
    const text = '  two\r\nlines \n';
    const seen = await updates();
    await xclipCopy(desk, text);
    await waitCaptured(text, seen, 'spaces and line ends around');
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
      const seen = await updates();
      const owner = await ownerCopy(desk, c.bytes, { targets: c.targets });
      await waitCaptured(c.text, seen, c.name);
      const asked = owner.lines().filter((l) => l.startsWith('request ') && l !== 'request TARGETS');
      assert.deepEqual(asked, [`request ${c.targets.includes('UTF8_STRING') ? 'UTF8_STRING' : c.targets[0]}`], c.name);
    }
  });

  test('an INCR transfer is read whole when it fits, and given up once it is too long', async () => {
    const before = await updates();
    const fits = 'i'.repeat(9000);
    await ownerCopy(desk, fits, { incr: 4000 });
    await waitCaptured(fits, before, '9000 bytes in INCR chunks');

    const seen = await updates();
    const huge = 'h'.repeat(100_000);
    const owner = await ownerCopy(desk, huge, { incr: 4000 });
    await waitFor(async () => (await updates()) > seen, { what: 'clipboard-update for the long INCR text' });
    assert.ok(!(await texts(page)).includes(huge));
    // Only what the store could take was asked for, not all 25 chunks.
    const chunks = () => owner.lines().filter((l) => l.startsWith('chunk ')).length;
    await waitFor(async () => chunks() >= 3, { what: 'the owner reporting the chunks it sent' });
    await sleep(300);
    assert.ok(chunks() <= 4, `chunks sent: ${chunks()}`);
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
      await waitCaptured(next, seen);
      await sleep(300);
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
    const seen = await updates();
    await xclipCopy(desk, 'after the silent owner');
    await waitCaptured('after the silent owner', seen);
    assert.ok(!(await texts(page)).includes('never sent'));
  });
});
