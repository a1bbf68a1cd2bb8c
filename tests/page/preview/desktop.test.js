// What the desktop allows, in the settings panel: the about section's rows,
// the compositor binding line and the double taps shown unavailable.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

async function openSettings(page) {
  const before = (await kit.calls(page, 'get_autostart_enabled')).length;
  await page.click('#settings-icon');
  await kit.waitForCall(page, 'get_autostart_enabled', { count: before + 1 });
  await kit.waitForCall(page, 'get_desktop_support');
}

const rows = (page) =>
  page.$$eval('#desktop-support .support-row', (ns) =>
    ns.map((n) => [n.dataset.ability, n.querySelector('.support-status').textContent, n.querySelector('.support-reason')?.textContent ?? '']),
  );

const doubleTapChips = (page) =>
  page.$$eval('#shortcut-grid .shortcut-chip', (ns) =>
    ns.filter((n) => /^Double /.test(n.dataset.value)).map((n) => ({ value: n.dataset.value, disabled: n.disabled, title: n.title })),
  );

describe('desktop support', () => {
  it('on X11 lists the session and everything working, and changes nothing else', async () => {
    await withPage({ state: {} }, async (page) => {
      await openSettings(page);
      assert.equal(await kit.isShown(page, '#desktop-binding'), false);
      assert.equal(await kit.isShown(page, '#double-tap-unavailable'), false);
      assert.deepEqual(await doubleTapChips(page), [
        { value: 'Double Ctrl', disabled: false, title: '' },
        { value: 'Double Alt', disabled: false, title: '' },
      ]);
      await page.click('#tab-about');
      assert.equal(await kit.isShown(page, '#desktop-support'), true);
      assert.deepEqual(await rows(page), [
        ['session', 'X11', ''],
        ['shortcut', '可用', ''],
        ['double_tap', '可用', ''],
        ['paste', '可用', ''],
        ['place', '可用', ''],
      ]);
    });
  });

  it('the no-shortcut banner on sway says to bind a key in the compositor, not that the presets are taken', async () => {
    await withPage({ state: { desktop: 'sway' } }, async (page) => {
      await page.evaluate(() => window.__test.emit('no-shortcut'));
      await kit.waitForCall(page, 'get_desktop_support');
      await page.waitForFunction(() => /合成器配置/.test(document.querySelector('#no-shortcut-banner .no-shortcut-text').textContent));
      assert.equal(await kit.isShown(page, '#no-shortcut-banner'), true);
    });
  });

  it('on sway says why, shows the binding line of the chosen shortcut and keeps double taps from being chosen', async () => {
    await withPage({ state: { desktop: 'sway', shortcut: 'Alt+Space' } }, async (page, { logs }) => {
      await openSettings(page);
      await page.click('#tab-about');
      const about = await rows(page);
      assert.deepEqual(about.map(([k, s]) => [k, s]), [
        ['session', 'Wayland（sway）'],
        ['shortcut', '需手动绑定'],
        ['double_tap', '不可用'],
        ['paste', '可用'],
        ['place', '可用'],
      ]);
      assert.match(about[1][2], /合成器配置/);
      assert.match(about[2][2], /其他窗口的按键/);

      await page.click('#tab-shortcut');
      assert.equal(await kit.isShown(page, '#desktop-binding'), true);
      assert.equal(await page.textContent('#desktop-binding-line'), 'bindsym Mod1+space exec tidemark --toggle');
      // One click takes the whole line, ready to copy.
      await page.click('#desktop-binding-line');
      assert.equal(await page.evaluate(() => getSelection().toString()), 'bindsym Mod1+space exec tidemark --toggle');

      // The line follows the chosen shortcut once it is saved.
      await page.click('#shortcut-grid .shortcut-chip[data-value="Ctrl+Alt+V"]');
      await kit.until(page, () => document.getElementById('desktop-binding-line').textContent === 'bindsym Ctrl+Mod1+v exec tidemark --toggle');
      await page.click('#shortcut-custom-toggle');
      await page.fill('#shortcut-input', 'Win+Shift+/');
      await page.click('#shortcut-custom-save');
      await kit.until(page, () => document.getElementById('desktop-binding-line').textContent === 'bindsym Mod4+Shift+slash exec tidemark --toggle');

      // Double taps: shown, disabled, with the reason; neither a click nor the
      // custom box sends one.
      const chips = await doubleTapChips(page);
      assert.deepEqual(chips.map((c) => c.disabled), [true, true]);
      assert.ok(chips.every((c) => c.title.includes('其他窗口的按键')), JSON.stringify(chips));
      assert.equal(await kit.isShown(page, '#double-tap-unavailable'), true);
      assert.match(await page.textContent('#double-tap-unavailable'), /^双击修饰键在此桌面不可用：.*其他窗口的按键/);
      const saves = (await kit.calls(page, 'save_settings')).length;
      await page.click('#shortcut-grid .shortcut-chip[data-value="Double Ctrl"]', { force: true });
      await page.click('#shortcut-custom-toggle');
      await page.fill('#shortcut-input', 'double alt');
      await page.press('#shortcut-input', 'Enter');
      await kit.until(page, () => document.getElementById('settings-error').textContent !== '');
      assert.match(await page.textContent('#settings-error'), /^双击修饰键在此桌面不可用/);
      await kit.sleep(100);
      assert.equal((await kit.calls(page, 'save_settings')).length, saves);
      assert.deepEqual(logs.filter((l) => l.type === 'error' || l.type === 'pageerror'), []);
    });
  });

  it('a stored double tap has no binding line; a code the page does not know is shown as it is', async () => {
    const desktop = {
      session: 'Wayland',
      compositor: '',
      shortcut: { works: false, reason: 'compositor-binding' },
      double_tap: { works: true, reason: '' },
      paste: { works: false, reason: 'moon-phase' },
      place: { works: false, reason: 'no-layer-shell' },
    };
    await withPage({ state: { desktop, shortcut: 'Double Ctrl' } }, async (page) => {
      await openSettings(page);
      assert.equal(await kit.isShown(page, '#desktop-binding'), true);
      assert.equal(await kit.isShown(page, '#desktop-binding-line'), false);
      assert.equal(await kit.isShown(page, '#desktop-binding-none'), true);
      await page.click('#tab-about');
      const about = await rows(page);
      assert.deepEqual(about[0], ['session', 'Wayland', '']);
      assert.deepEqual(about[3], ['paste', '不可用', 'moon-phase']);
      assert.match(about[4][2], /由合成器决定/);
    });
  });

  it('on an older back end without the command the panel shows nothing extra and no error', async () => {
    const init = [() => window.__test.override('get_desktop_support', () => Promise.reject('unknown command: get_desktop_support'))];
    await withPage({ state: { desktop: 'sway' }, init }, async (page, { logs }) => {
      await openSettings(page);
      assert.equal(await kit.isShown(page, '#desktop-binding'), false);
      assert.deepEqual((await doubleTapChips(page)).map((c) => c.disabled), [false, false]);
      await page.click('#tab-about');
      assert.equal(await kit.isShown(page, '#desktop-support'), false);
      assert.equal(await kit.isShown(page, '.about-shortcut-line'), true);
      assert.equal(await page.textContent('#settings-error'), '');
      assert.deepEqual(logs.filter((l) => l.type === 'error' || l.type === 'pageerror'), []);
    });
  });
});
