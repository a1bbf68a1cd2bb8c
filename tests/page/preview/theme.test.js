// Theme: the first frame from local storage, the back end's setting, the
// header toggle and following the system.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

// What the root carried when the document was parsed, before any answer.
const recordFirstFrame = () => {
  document.addEventListener('DOMContentLoaded', () => {
    window.__firstTheme = document.documentElement.getAttribute('data-theme');
    window.__firstBackground = getComputedStyle(document.querySelector('.app-container')).backgroundColor;
  });
};

// The settings answer waits for the parse to end: what is recorded then is
// local storage's look alone, however quickly the answer comes.
const settingsAfterParse = () =>
  window.__test.override('get_settings', (args, passOn) =>
    new Promise((r) => (document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', r) : r())).then(() =>
      passOn(),
    ),
  );

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const stored = (page) => page.evaluate(() => localStorage.getItem('tidemark.theme'));
const toggle = (page) => page.$eval('#theme-toggle', (b) => ({ icon: b.textContent.trim(), title: b.title }));

describe('first frame', () => {
  const cases = [
    { stored: undefined, os: 'light', first: 'light' },
    { stored: 'bogus', os: 'dark', first: 'light' },
    { stored: 'light', os: 'dark', first: 'light' },
    { stored: 'dark', os: 'light', first: 'dark' },
    { stored: 'system', os: 'dark', first: 'dark' },
    { stored: 'system', os: 'light', first: 'light' },
  ];

  it('is painted in the look stored in local storage', async () => {
    for (const c of cases) {
      const storage = c.stored === undefined ? {} : { 'tidemark.theme': c.stored };
      await withPage({ storage, colorScheme: c.os, init: [recordFirstFrame, settingsAfterParse] }, async (page) => {
        const first = await page.evaluate(() => [window.__firstTheme, window.__firstBackground]);
        assert.equal(first[0], c.first, JSON.stringify(c));
        assert.equal(first[1], c.first === 'dark' ? 'rgb(15, 23, 42)' : 'rgb(250, 248, 255)', JSON.stringify(c));
      });
    }
  });

  it('turns to the back end\'s theme as soon as the settings answer arrives', async () => {
    const delayedDark = () =>
      window.__test.override('get_settings', (args, passOn) =>
        new Promise((r) => setTimeout(r, 300)).then(() => passOn()).then((s) => ({ ...s, theme: 'dark' })),
      );
    await withPage({ storage: { 'tidemark.theme': 'light' }, init: [recordFirstFrame, delayedDark] }, async (page) => {
      assert.equal(await page.evaluate(() => window.__firstTheme), 'light');
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'dark');
      assert.equal(await stored(page), 'dark', 'the local copy is refreshed');
      assert.deepEqual(await toggle(page), { icon: 'light_mode', title: '切换浅色' });
    });
  });

  it('a back end without a theme means light', async () => {
    await withPage({ state: { items: [] }, storage: { 'tidemark.theme': 'dark' } }, async (page) => {
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'light');
      assert.equal(await stored(page), 'light');
      assert.deepEqual(await toggle(page), { icon: 'dark_mode', title: '切换深色' });
    });
  });
});

describe('header toggle', () => {
  it('switches at once, stores "dark"/"light" and sends the unchanged shortcut', async () => {
    await withPage({ state: { items: [], shortcut: 'Ctrl+Alt+V', theme: 'system' }, colorScheme: 'dark' }, async (page) => {
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'dark');
      assert.equal(await stored(page), 'system');

      await page.click('#theme-toggle');
      assert.equal(await theme(page), 'light', 'applied without waiting');
      assert.equal(await stored(page), 'light');
      assert.deepEqual(await toggle(page), { icon: 'dark_mode', title: '切换深色' });
      await kit.waitForCall(page, 'save_settings');

      await page.click('#theme-toggle');
      assert.equal(await theme(page), 'dark');
      assert.equal(await stored(page), 'dark');
      assert.deepEqual(await toggle(page), { icon: 'light_mode', title: '切换浅色' });
      const sent = await kit.waitForCall(page, 'save_settings', { count: 2 });
      assert.deepEqual(sent.map((c) => c.args), [
        { settings: { shortcut: 'Ctrl+Alt+V', theme: 'light' } },
        { settings: { shortcut: 'Ctrl+Alt+V', theme: 'dark' } },
      ]);
    });
  });

  it('sends a null shortcut back as null, and keeps the look when saving fails', async () => {
    await withPage({ state: { items: [], shortcut: null } }, async (page, { logs }) => {
      await page.click('#theme-toggle');
      const sent = await kit.waitForCall(page, 'save_settings');
      assert.deepEqual(sent[0].args, { settings: { shortcut: null, theme: 'dark' } });

      await page.evaluate(() => window.__test.override('save_settings', () => Promise.reject('disk full')));
      await page.click('#theme-toggle');
      await kit.waitForCall(page, 'save_settings', { count: 2 });
      await kit.sleep(50);
      assert.equal(await theme(page), 'light');
      assert.ok(logs.some((l) => l.type === 'error' && l.text.startsWith('保存主题失败:')));
    });
  });

  it('does not take the focus from the search box', async () => {
    await withPage({}, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#search-input');
      await page.click('#theme-toggle');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
    });
  });
});

describe('following the system', () => {
  it('follows the system only while the setting is "system"', async () => {
    await withPage({ state: { items: [], theme: 'system' }, colorScheme: 'dark' }, async (page) => {
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await kit.until(page, () => document.documentElement.getAttribute('data-theme') === 'dark');

      await page.click('#theme-toggle'); // now an explicit "light"
      await page.emulateMedia({ colorScheme: 'light' });
      await page.emulateMedia({ colorScheme: 'dark' });
      await kit.sleep(50);
      assert.equal(await theme(page), 'light');
    });
  });
});

describe('design tokens', () => {
  it('uses the two colour sets and the fixed metrics', async () => {
    await withPage({ state: { items: [{ id: 'a', text: 'x', created_at: 1, pinned: false }] } }, async (page) => {
      const read = () =>
        page.evaluate(async () => {
          // An entry's content is laid out once the browser has found it in
          // view (content-visibility), a frame after it is added at the soonest.
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          const cs = (s) => getComputedStyle(document.querySelector(s));
          const h = (s) => document.querySelector(s).getBoundingClientRect().height;
          return {
            surface: cs('.app-container').backgroundColor,
            selected: cs('.clip-item.selected').backgroundColor,
            text: cs('.clip-text').color,
            header: h('.app-header'),
            footer: h('.app-footer'),
            entry: h('.clip-item'),
            badge: h('.clip-badge'),
            radius: cs('.app-container').borderTopLeftRadius,
            font: cs('.clip-text').fontFamily,
          };
        });
      const light = await read();
      assert.deepEqual(light, {
        surface: 'rgb(250, 248, 255)',
        selected: 'rgb(225, 226, 237)',
        text: 'rgb(25, 27, 35)',
        header: 43,
        footer: 37,
        entry: 26,
        badge: 18,
        radius: '12px',
        font: 'Inter, "Segoe UI", "Microsoft YaHei", sans-serif',
      });
      await page.click('#theme-toggle');
      await kit.sleep(300); // colour transitions
      const dark = await read();
      assert.deepEqual(
        { surface: dark.surface, selected: dark.selected, text: dark.text },
        { surface: 'rgb(15, 23, 42)', selected: 'rgb(45, 58, 82)', text: 'rgb(241, 245, 249)' },
      );
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return ['18px "Material Symbols Outlined"', '12px Inter'].map((f) => document.fonts.check(f, 'a'));
      });
      assert.deepEqual(fonts, [true, true], 'both fonts load from the page folder');
    });
  });
});
