// The road of a paste under Wine: a Win32 window with an EDIT control in
// front, the shortcut brings the launcher up, "paste_text" puts the text on
// the clipboard, hides the launcher and presses Ctrl+V into the target. Then
// the shortcuts themselves: Alt+Space held by another Wine program, and
// double taps played on the X server's real keyboard.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWineDesktop, waitFor, sleep, BUILD_DIR } = require('./support/wine');
const { windowsTool } = require('./support/tools');
const {
  startTidemark,
  texts,
  dataFile,
  launcher,
  waitShownAndFocused,
  waitHidden,
  pasteTarget,
  activate,
  LAUNCHER_CLASS,
} = require('./support/tidemark');

const SHOTS = path.join(BUILD_DIR, 'windows-desktop-screenshots');
const LONG = 30_000;

// The text the target's EDIT control shows, as the probe reads it.
const waitField = (desk, target, text) =>
  waitFor(async () => (await desk.editText(target.title)) === text, {
    timeout: LONG,
    what: `${JSON.stringify(text)} in ${target.title}`,
  });

const inFront = async (desk) => (await desk.foreground())?.class === LAUNCHER_CLASS;

describe('the road of a paste, with Alt+Space held by another program', () => {
  let desk, rival, app, page, first, second;

  before(async () => {
    desk = await startWineDesktop({ label: 'paste' });
    rival = await desk.holdChord('alt+space');
    ({ app, page } = await startTidemark(desk));
    for (const text of ['older entry', 'newest entry']) {
      await desk.xclipCopy(text);
      await waitFor(async () => (await texts(page))[0] === text, { timeout: LONG, what: `${text} in the history` });
    }
    first = await pasteTarget(desk, 'first-target', { x: 40, y: 60 });
    second = await pasteTarget(desk, 'second-target', { x: 700, y: 420 });
    fs.mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('the failure is said on stderr and Alt+V is registered instead', async () => {
    const failed = await app.waitForLine(/^Alt\+Space registration failed: OSError\(1409\): .+/, { stream: 'stderr' });
    const registered = await app.waitForLine('Registered Alt+V as global shortcut', { stream: 'stdout' });
    assert.ok(failed.index < registered.index);
    // The rival still has its chord: it hears the keys, the launcher does not.
    await activate(desk, first.hwnd);
    const from = rival.mark();
    await desk.key('alt+space');
    await rival.waitForLine('pressed', { from, timeout: LONG });
    await sleep(500);
    assert.equal(await inFront(desk), false);
  });

  test('the shortcut shows the launcher in front; "paste_text" hides it and types into the target', async () => {
    await activate(desk, first.hwnd);
    const saved = fs.readFileSync(dataFile(desk));
    const order = await texts(page);

    await desk.key('alt+v');
    const shown = await waitShownAndFocused(desk);
    assert.equal(shown.title, '剪贴板管理器');
    assert.equal(await page.window('is_focused'), true);
    await desk.screenshot(path.join(SHOTS, 'paste-launcher-over-target.png'));

    assert.equal(await page.invoke('paste_text', { text: 'newest entry' }), null);
    await waitField(desk, first, 'newest entry');
    await waitHidden(desk);
    await waitFor(async () => (await desk.foreground())?.hwnd === first.hwnd, { what: 'the target in front again' });
    assert.equal(await desk.editText(second.title), '');
    await desk.screenshot(path.join(SHOTS, 'paste-arrived.png'));

    // Our own clipboard write is passed over: a second after, nothing moved and nothing was saved.
    await sleep(1000);
    assert.deepEqual(await texts(page), order);
    assert.ok(fs.readFileSync(dataFile(desk)).equals(saved), 'data.json changed');
  });

  test('a target minimised meanwhile is restored and gets the text', async () => {
    await activate(desk, first.hwnd);
    await desk.key('alt+v');
    await waitShownAndFocused(desk);
    first.program.write('minimize\n');
    await waitFor(async () => (await desk.windows()).find((w) => w.hwnd === first.hwnd)?.iconic, {
      what: 'the target to be minimised',
    });
    assert.equal(await page.invoke('paste_text', { text: ' and older' }), null);
    await waitField(desk, first, 'newest entry and older');
    const target = (await desk.windows()).find((w) => w.hwnd === first.hwnd);
    assert.equal(target.iconic, false);
    assert.equal(target.visible, true);
  });

  test('pinned always-on-top, the launcher stays and the text goes to the window last in front', async () => {
    await activate(desk, first.hwnd);
    await desk.key('alt+v');
    await waitShownAndFocused(desk);
    assert.equal(await page.window('set_always_on_top', { flag: true }), null);
    const firstText = await desk.editText(first.title);
    try {
      assert.equal((await launcher(desk)).topmost, true);
      // The user works in another window, the launcher staying on top.
      await activate(desk, second.hwnd);
      await sleep(600);
      assert.equal((await launcher(desk)).visible, true);
      assert.equal(await page.invoke('paste_text', { text: 'pinned paste' }), null);
      await waitField(desk, second, 'pinned paste');
      await sleep(500);
      assert.equal((await launcher(desk)).visible, true);
      assert.equal(await desk.editText(first.title), firstText);
      await desk.screenshot(path.join(SHOTS, 'paste-pinned.png'));
    } finally {
      await page.window('set_always_on_top', { flag: false });
    }
    assert.equal((await launcher(desk)).topmost, false);
  });

  test('in "Double Ctrl" mode real Ctrl taps toggle; injected Ctrl keys, a paste\'s included, never count', async () => {
    const from = app.mark();
    const saved = await page.invoke('save_settings', { settings: { shortcut: 'Double Ctrl', theme: null } });
    assert.equal(saved, 'Double Ctrl');
    await app.waitForLine('Registered Double Ctrl as double-tap shortcut', { from });
    await page.window('hide');
    await waitHidden(desk);
    await activate(desk, first.hwnd);

    const injected = async (key) => {
      const r = await desk.runWine(windowsTool('probe'), ['tap', key, '2']);
      assert.equal(r.code, 0, r.stderr);
    };
    const cases = [
      { name: 'two real left Ctrl taps', play: () => desk.realKeys(['Control_L', 'Control_L']), toggles: true },
      { name: 'one real tap on each Ctrl', play: () => desk.realKeys(['Control_L', 'Control_R']), toggles: true },
      { name: 'two real Alt taps', play: () => desk.realKeys(['Alt_L', 'Alt_L']), toggles: false },
      { name: 'two left Ctrl taps injected by a program', play: () => injected('lctrl'), toggles: false },
      { name: 'two right Ctrl taps injected by a program', play: () => injected('rctrl'), toggles: false },
    ];
    for (const c of cases) {
      const wasShown = await inFront(desk);
      // Well past the double-tap window, so no earlier press pairs with these.
      await sleep(400);
      await c.play();
      if (c.toggles) {
        if (wasShown) await waitHidden(desk);
        else await waitShownAndFocused(desk);
      } else {
        await sleep(1500);
        assert.equal(await inFront(desk), wasShown, c.name);
      }
    }

    // A paste from the launcher, at once followed by one real tap: had the
    // paste's own Ctrl counted, the tap would make a double tap.
    if ((await launcher(desk)).visible) {
      await page.window('hide');
      await waitHidden(desk);
    }
    await activate(desk, first.hwnd);
    await sleep(400);
    await desk.realKeys(['Control_L', 'Control_L']);
    await waitShownAndFocused(desk);
    const before = await desk.editText(first.title);
    assert.equal(await page.invoke('paste_text', { text: '!' }), null);
    await waitField(desk, first, `${before}!`);
    await desk.realKeys(['Control_L']);
    await sleep(1500);
    assert.equal(await inFront(desk), false);
    assert.equal((await launcher(desk)).visible, false);
  });
});
