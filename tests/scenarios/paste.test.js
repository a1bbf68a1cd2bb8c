// The road of a paste: with Alt+Space held by another program the shortcut
// falls back to Alt+V, which brings the launcher up over another
// application; picking an entry puts the text on the clipboard, hides the
// launcher and pastes into the window it came from.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, TITLE } = require('../drivers');

const LONG = 30_000;
const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

describe('the road of a paste, with Alt+Space held by another program', () => {
  let desk, app, page, first, second;
  // A fault of this desktop's that the stories below would only repeat.
  let known = null;
  // The shortcut the program registered; where the desktop gives no program
  // a hot key, what the compositor's binding runs instead.
  const registered = () => {
    const line = app.lines().find((l) => / as global shortcut$/.test(l));
    return line ? line.replace(/^Registered (.+) as global shortcut$/, '$1').toLowerCase() : 'alt+v';
  };
  const summon = () => (desk.lacks?.hotKeys ? desk.toggle() : desk.key(registered()));
  // Where the desktop asks the person for the chord (KDE 6's dialog), the
  // answer there decides over another program's hold.
  const askedInDialog = () => app.lines().some((l) => l.includes("waiting for the answer in the desktop's shortcut dialog"));
  const dataFile = () => path.join(desk.dataDir, 'data.json');

  before(async () => {
    desk = await startDesktop({ label: 'paste', rivalHoldsAltSpace: true });
    ({ app, page } = await desk.start());
    for (const text of ['older entry', 'newest entry']) {
      await desk.copy(text);
      await waitFor(async () => (await texts(page))[0] === text, { timeout: LONG, what: `${text} in the history` });
    }
    await app.waitForLine(/ as global shortcut$|registration failed|No global shortcut/, LONG);
    if (askedInDialog() && desk.lacks?.heldChordAfterDialog) known = desk.lacks.heldChordAfterDialog;
    first = await desk.pasteTarget('first-target', { x: 40, y: 60 });
    second = await desk.pasteTarget('second-target', { x: 700, y: 420 });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('the failure is said on stderr, and Alt+V is registered instead', async (t) => {
    if (known) return t.skip(known);
    if (desk.lacks?.hotKeys) return t.skip(desk.lacks.hotKeys);
    await app.waitForLine(/ as global shortcut$/, { stream: 'stdout' });
    if (askedInDialog()) return t.skip("the desktop asked the person in its shortcut dialog, whose answer (Return: the chord offered) decides over the other program's hold");
    const failed = await app.waitForLine(/^Alt\+Space registration failed: .+/, { stream: 'stderr' });
    const registered = await app.waitForLine('Registered Alt+V as global shortcut', { stream: 'stdout' });
    assert.ok(failed.index < registered.index);
    if (desk.platformRefusal) assert.match(failed.line, desk.platformRefusal);
    await first.activate();
    if (desk.rival) {
      // The rival still has its chord: it hears the keys, the launcher does not.
      const from = desk.rival.mark();
      await desk.key('alt+space');
      await desk.rival.waitForLine('pressed', { from, timeout: LONG });
      await sleep(500);
      assert.equal(await desk.launcherInFront(), false);
    }
  });

  test('the shortcut shows the launcher in front; an entry picked is pasted into the window it came from', async (t) => {
    if (known) return t.skip(known);
    await first.activate();
    const saved = fs.readFileSync(dataFile());
    const order = await texts(page);

    await summon();
    const shown = await desk.waitShown();
    assert.equal(shown.title, TITLE);
    assert.equal(await page.window('is_focused'), true);
    await desk.screenshot('paste-launcher-over-target.png');

    await desk.choose(page, 1);
    await first.waitField('newest entry').catch((e) => {
      throw new Error(`${e.message}\nthe program's output:\n${app.output().slice(-3000)}`);
    });
    await desk.waitHidden();
    await waitFor(() => first.inFront(), { what: 'the target in front again' });
    assert.equal(await second.field(), '');
    await desk.screenshot('paste-arrived.png');

    // Our own clipboard write is passed over: a second after, nothing moved and nothing was saved.
    await sleep(1000);
    assert.deepEqual(await texts(page), order);
    assert.ok(fs.readFileSync(dataFile()).equals(saved), 'data.json changed');
  });

  test('a target minimised meanwhile is restored and still gets the text', async (t) => {
    if (known) return t.skip(known);
    if (desk.lacks?.minimize) return t.skip(desk.lacks.minimize);
    await first.activate();
    await summon();
    await desk.waitShown();
    await first.minimize();
    await desk.choose(page, 2);
    await first.waitField('newest entryolder entry');
    assert.equal(await first.restored(), true);
  });

  test('pinned always-on-top, the launcher stays and the text goes to the window last in front', async (t) => {
    if (known) return t.skip(known);
    if (desk.lacks?.workBesideLauncher) return t.skip(desk.lacks.workBesideLauncher);
    await first.activate();
    await summon();
    await desk.waitShown();
    const firstText = await first.field();
    assert.equal(await page.window('set_always_on_top', { flag: true }), null);
    try {
      await waitFor(() => desk.launcherOnTop(), { what: 'the launcher to be on top' });
      // The user works in another window, the launcher staying on top.
      await second.activate();
      await sleep(600);
      assert.equal(await desk.launcherShown(), true);
      await desk.choose(page, 2);
      await second.waitField('older entry');
      await sleep(500);
      assert.equal(await desk.launcherShown(), true);
      assert.equal(await first.field(), firstText);
      await desk.screenshot('paste-pinned.png');
    } finally {
      await page.window('set_always_on_top', { flag: false });
    }
    await waitFor(async () => !(await desk.launcherOnTop()), { what: 'the launcher to leave the top' });
  });

  test('a window that opens over the shown launcher takes the keyboard; the shortcut gives it back', async (t) => {
    if (known) return t.skip(known);
    if (desk.lacks?.hotKeys) return t.skip(desk.lacks.hotKeys);
    if (desk.name === 'wine') return t.skip('under Wine the launcher the shortcut brings back over a new window does not hide on Escape: not yet looked into');
    await first.activate();
    await summon();
    await desk.waitShown();
    const third = await desk.pasteTarget('third-target', { x: 380, y: 240 });
    await waitFor(() => third.inFront(), { what: 'the new window in front' });
    await summon();
    await desk.waitShown();
    assert.equal(await desk.launcherShown(), true);
    await desk.key('Escape');
    await desk.waitHidden();
  });

  // Last: a launcher hidden by the shortcut itself leaves the focus to the window manager.
  test('the shortcut toggles the launcher', async (t) => {
    if (known) return t.skip(known);
    await first.activate();
    await summon();
    await desk.waitShown();
    await summon();
    await desk.waitHidden();
  });

  test('the toolkits never complained through the start, the shows and the pastes', (t) => {
    if (!desk.toolkitComplaints) return t.skip('this desktop has no toolkit of its own to complain');
    assert.deepEqual(desk.toolkitComplaints(app), []);
  });
});
