// Double taps of Ctrl under Wine, played on the X server's real keyboard,
// beside the taps a Windows program injects, a paste's own Ctrl+V included:
// those must never count. The road of a paste every desktop shares is in
// tests/scenarios/paste.test.js.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWineDesktop, waitFor, sleep } = require('./support/wine');
const { windowsTool } = require('./support/tools');
const { startTidemark, launcher, waitShownAndFocused, waitHidden, pasteTarget, activate, LAUNCHER_CLASS } =
  require('./support/tidemark');

const LONG = 30_000;

// The text the target's EDIT control shows, as the probe reads it.
const waitField = (desk, target, text) =>
  waitFor(async () => (await desk.editText(target.title)) === text, {
    timeout: LONG,
    what: `${JSON.stringify(text)} in ${target.title}`,
  });

const inFront = async (desk) => (await desk.foreground())?.class === LAUNCHER_CLASS;

describe('double taps of Ctrl', () => {
  let desk, app, page, first;

  before(async () => {
    desk = await startWineDesktop({ label: 'double taps' });
    ({ app, page } = await startTidemark(desk));
    first = await pasteTarget(desk, 'first-target', { x: 40, y: 60 });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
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
