// Keyboard driving, window controls, the window fit and the page's start-up.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { history, favorites, previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const pastedTexts = async (page) => (await kit.calls(page, 'paste_text')).map((c) => c.args.text);
const hides = async (page) => (await kit.calls(page, 'window.hide')).length;

describe('digits', () => {
  const cases = [
    { items: 12, key: '1', pasted: ['item 1'] },
    { items: 12, key: '9', pasted: ['item 9'] },
    { items: 12, key: '0', pasted: ['item 10'] },
    { items: 3, key: '5', pasted: [] },
    { items: 3, key: '0', pasted: [] },
    { items: 12, key: 'Alt+1', pasted: [] },
    { items: 12, key: 'Control+1', pasted: [] },
    { items: 12, key: 'Shift+Digit1', pasted: [] },
  ];

  it('paste positions 1 to 10 of the history view, and nothing else', async () => {
    for (const items of [12, 3]) {
      await withPage({ state: { items: history(items) } }, async (page) => {
        for (const c of cases.filter((x) => x.items === items)) {
          await page.evaluate(() => window.__test.reset());
          await page.keyboard.press(c.key);
          await kit.sleep(80);
          assert.deepEqual(await pastedTexts(page), c.pasted, `${c.key} with ${items} entries`);
          if (c.pasted.length) {
            const n = c.key === '0' ? 10 : Number(c.key);
            assert.equal(await kit.selectedId(page), 'h' + n);
          }
        }
      });
    }
  });

  it('paste nothing in the favourites view', async () => {
    await withPage({ state: { items: history(5), favorites: favorites([['a', 'x'], ['b', 'y']]) } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.focus('body');
      await page.evaluate(() => document.activeElement.blur());
      for (const key of ['1', '2', '0']) await page.keyboard.press(key);
      await kit.sleep(80);
      assert.deepEqual(await pastedTexts(page), []);
    });
  });
});

describe('arrows, Enter and "t"', () => {
  it('Up and Down move the selection without wrapping, Enter pastes it', async () => {
    await withPage({ state: { items: history(15) } }, async (page) => {
      await page.keyboard.press('ArrowUp');
      assert.equal(await kit.selectedId(page), 'h1', 'Up on the first entry');
      for (let i = 0; i < 17; i++) await page.keyboard.press('ArrowDown');
      assert.equal(await kit.selectedId(page), 'h15', 'Down on the last entry');
      const inView = await page.evaluate(() => {
        const list = document.getElementById('clipboard-list').getBoundingClientRect();
        const sel = document.querySelector('.clip-item.selected').getBoundingClientRect();
        return sel.top >= list.top && sel.bottom <= list.bottom;
      });
      assert.ok(inView, 'the selected entry is scrolled into view');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await kit.waitForCall(page, 'paste_text');
      assert.deepEqual(await pastedTexts(page), ['item 14']);
    });
  });

  it('scrolls a selected entry into view 4 px from the list edge', async () => {
    await withPage({ state: { items: history(20) }, viewport: { width: 400, height: 600 } }, async (page) => {
      // Shrink the list so that scrolling is needed.
      await page.evaluate(() => {
        const list = document.getElementById('clipboard-list');
        list.style.flex = '0 0 auto';
        list.style.height = '150px';
      });
      for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowDown');
      const gap = await page.evaluate(() => {
        const list = document.getElementById('clipboard-list').getBoundingClientRect();
        const sel = document.querySelector('.clip-item.selected').getBoundingClientRect();
        return Math.round(list.bottom - sel.bottom);
      });
      assert.equal(gap, 4);
    });
  });

  it('Left and Right switch views, also from the search box, and clear the query', async () => {
    await withPage({ state: { items: history(3), favorites: favorites([['alpha', 'a'], ['beta', 'b']]) } }, async (page) => {
      const view = () => page.$eval('.view-tab.active', (n) => n.dataset.view);
      await page.keyboard.press('ArrowRight');
      assert.equal(await view(), 'favorites');
      assert.equal(await page.getAttribute('#search-input', 'placeholder'), '按名称搜索...');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input', 'a switch moves no focus');

      await page.click('#search-input');
      await page.keyboard.type('bet');
      assert.deepEqual(await kit.visibleIds(page), ['fav2']);
      await page.keyboard.press('ArrowLeft');
      assert.equal(await view(), 'clipboard');
      assert.equal(await page.inputValue('#search-input'), '');
      assert.equal(await page.getAttribute('#search-input', 'placeholder'), '搜索剪贴板...');
      assert.deepEqual(await kit.visibleIds(page), ['h1', 'h2', 'h3']);
      await page.keyboard.press('ArrowLeft');
      assert.equal(await view(), 'favorites');
      assert.deepEqual(await kit.visibleIds(page), ['fav1', 'fav2'], 'the query was cleared');
    });
  });

  it('typing in the favourites search box acts on the box, not on the list', async () => {
    await withPage({ state: { items: history(3), favorites: favorites([['t1', 'a'], ['t2', 'b']]) } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#search-input');
      await page.keyboard.type('t1');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await kit.sleep(80);
      assert.equal(await page.inputValue('#search-input'), 't1');
      assert.deepEqual(await pastedTexts(page), []);
    });
  });

  it('"t" in the favourites view focuses the search box with its text selected', async () => {
    await withPage({ state: { items: history(3), favorites: favorites([['abc', 'x']]) } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.fill('#search-input', 'abc');
      await page.evaluate(() => document.activeElement.blur());

      for (const key of ['Shift+T', 'Control+t']) {
        await page.keyboard.press(key);
        assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input', key);
      }
      await page.keyboard.press('t');
      const state = await page.evaluate(() => {
        const box = document.getElementById('search-input');
        return { focused: document.activeElement === box, start: box.selectionStart, end: box.selectionEnd, value: box.value };
      });
      assert.deepEqual(state, { focused: true, start: 0, end: 3, value: 'abc' }, 'no "t" typed, all selected');

      await page.click('.view-tab[data-view="clipboard"]');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('t');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input', 'history view');
    });
  });

  it('keys do nothing to the list while an overlay is shown', async () => {
    await withPage({ state: { items: history(5) } }, async (page) => {
      await page.click('#settings-icon');
      await page.evaluate(() => document.activeElement.blur());
      for (const key of ['1', 'ArrowDown', 'Enter', 'ArrowRight']) await page.keyboard.press(key);
      await kit.sleep(80);
      assert.deepEqual(await pastedTexts(page), []);
      assert.equal(await kit.selectedId(page), 'h1');
      assert.equal(await page.$eval('.view-tab.active', (n) => n.dataset.view), 'clipboard');
    });
  });
});

describe('input method composition', () => {
  it('keys that confirm or cancel a composition are left to the input method', async () => {
    await withPage({ state: { items: history(3), favorites: favorites([['a', 'x']]) } }, async (page) => {
      const composing = (target, key) =>
        page.evaluate(
          ([target, key]) => {
            const node = target ? document.querySelector(target) : document.body;
            node.focus?.();
            node.dispatchEvent(new KeyboardEvent('keydown', { key, isComposing: true, bubbles: true, cancelable: true }));
          },
          [target, key],
        );
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#search-input');
      await composing('#search-input', 'ArrowLeft');
      assert.equal(await page.$eval('.view-tab.active', (n) => n.dataset.view), 'favorites');

      await page.click('#fav-add-btn');
      await kit.until(page, () => document.activeElement.id === 'fav-text-input');
      await page.fill('#fav-text-input', 'text');
      await page.fill('#fav-name-input', 'ming');
      await composing('#fav-name-input', 'Enter');
      await composing('#fav-name-input', 'Escape');
      assert.equal(await kit.isShown(page, '#fav-name-modal'), true);
      assert.equal((await kit.calls(page, 'add_favorite_text')).length, 0);
      await page.press('#fav-name-input', 'Enter');
      await kit.waitForCall(page, 'add_favorite_text');
    });
  });
});

describe('Escape', () => {
  it('closes the name dialog, then the settings panel, then menus, then hides the window', async () => {
    await withPage({}, async (page) => {
      // Name dialog over everything: Escape closes only the dialog.
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#fav-add-btn');
      await kit.until(page, () => document.activeElement.id === 'fav-text-input');
      await page.keyboard.press('Escape');
      assert.equal(await kit.isShown(page, '#fav-name-modal'), false);
      assert.equal(await hides(page), 0);

      await page.click('#fav-add-btn');
      await kit.until(page, () => document.activeElement.id === 'fav-text-input');
      await page.click('#fav-name-input');
      await page.keyboard.press('Escape');
      assert.equal(await kit.isShown(page, '#fav-name-modal'), false, 'Escape in the name box');
      assert.equal(await hides(page), 0);
      assert.equal((await kit.calls(page, 'add_favorite_text')).length, 0);

      // Settings panel, with the focus in the custom-shortcut box.
      await page.click('#settings-icon');
      await page.click('#shortcut-custom-toggle');
      await kit.until(page, () => document.activeElement.id === 'shortcut-input');
      await page.keyboard.press('Escape');
      assert.equal(await kit.isShown(page, '#settings-modal'), false);
      assert.equal(await hides(page), 0);

      // An open entry menu, then the window.
      await page.click('.view-tab[data-view="clipboard"]');
      await page.hover('.clip-item[data-id="m1"]');
      await page.click('.clip-item[data-id="m1"] .clip-action-btn');
      await page.keyboard.press('Escape');
      assert.equal(await page.$$eval('.clip-menu:not([hidden])', (n) => n.length), 0);
      assert.equal(await hides(page), 0);
      await page.keyboard.press('Escape');
      assert.equal(await hides(page), 1);
    });
  });

  it('hides the window and leaves the confirm dialog and the welcome banner open', async () => {
    await withPage({ welcome: true }, async (page) => {
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      await page.keyboard.press('Escape');
      await kit.waitForCall(page, 'window.hide');
      assert.equal(await kit.isShown(page, '#welcome-banner'), true);

      await page.click('#welcome-close');
      await page.click('#clear-all-btn');
      await page.keyboard.press('Escape');
      await kit.waitForCall(page, 'window.hide', { count: 2 });
      assert.equal(await kit.isShown(page, '#confirm-modal'), true);
    });
  });
});

describe('window controls', () => {
  it('a button press leaves the focus in the search box', async () => {
    await withPage({}, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#search-input');
      for (const sel of ['#theme-toggle', '#pin-icon', '.view-tab[data-view="favorites"]', '#fav-add-btn']) {
        const box = await page.$(sel);
        const r = await box.boundingBox();
        await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
        await page.mouse.down();
        assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input', sel);
        await page.mouse.up();
        await page.keyboard.press('Escape'); // closes the name dialog the add button opened
        if (sel === '#fav-add-btn') await page.click('#search-input');
      }
      const tabbable = await page.$$eval('button', (bs) => bs.filter((b) => b.tabIndex >= 0).map((b) => b.id || b.className));
      assert.deepEqual(tabbable, []);
    });
  });

  it('the pin button keeps the window on top and marks itself only after the change took effect', async () => {
    await withPage({}, async (page, { logs }) => {
      const pin = () => page.$eval('#pin-icon', (b) => ({ active: b.classList.contains('active'), title: b.title }));
      await page.click('#pin-icon');
      await kit.waitForCall(page, 'window.setAlwaysOnTop');
      assert.deepEqual(await pin(), { active: true, title: '取消钉住' });
      await page.click('#pin-icon');
      await kit.waitForCall(page, 'window.setAlwaysOnTop', { count: 2 });
      assert.deepEqual(await pin(), { active: false, title: '钉住窗口' });

      await page.evaluate(() => window.__test.override('window.setAlwaysOnTop', () => Promise.reject('no window manager')));
      await page.click('#pin-icon');
      await kit.waitForCall(page, 'window.setAlwaysOnTop', { count: 3 });
      assert.deepEqual(await pin(), { active: false, title: '钉住窗口' });
      assert.ok(logs.some((l) => l.type === 'error' && l.text.startsWith('setAlwaysOnTop:')));

      await page.evaluate(() => window.__test.clearOverride('window.setAlwaysOnTop'));
      await page.click('#pin-icon');
      const ops = await kit.waitForCall(page, 'window.setAlwaysOnTop', { count: 4 });
      assert.deepEqual(ops.map((c) => c.args[0]), [true, false, true, true], 'a failed change was undone');
      assert.deepEqual(await pin(), { active: true, title: '取消钉住' });
    });
  });

  it('the close button hides the window; hiding failures are silent', async () => {
    await withPage({}, async (page, { logs }) => {
      await page.click('#close-icon');
      await kit.waitForCall(page, 'window.hide');
      await page.evaluate(() => window.__test.override('window.hide', () => Promise.reject('gone')));
      await page.click('#close-icon');
      await kit.waitForCall(page, 'window.hide', { count: 2 });
      await kit.sleep(50);
      assert.equal(logs.filter((l) => l.type === 'error' || l.type === 'pageerror').length, 0);
    });
  });

  it('each resize handle starts a drag in its direction on a primary press only', async () => {
    await withPage({ viewport: { width: 360, height: 400 } }, async (page) => {
      const handles = [
        ['resize-n', 'North', 180, 2],
        ['resize-s', 'South', 180, 397],
        ['resize-e', 'East', 357, 200],
        ['resize-w', 'West', 2, 200],
        ['resize-ne', 'NorthEast', 355, 4],
        ['resize-nw', 'NorthWest', 4, 4],
        ['resize-se', 'SouthEast', 355, 395],
        ['resize-sw', 'SouthWest', 4, 395],
      ];
      for (const [id, dir, x, y] of handles) {
        assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [x, y]), id, 'handle on top at its edge');
        await page.mouse.move(x, y);
        await page.mouse.down({ button: 'right' });
        await page.mouse.up({ button: 'right' });
        await page.mouse.down();
        await page.mouse.up();
        const drags = await kit.calls(page, 'window.startResizeDragging');
        assert.deepEqual(drags[drags.length - 1].args, [dir], id);
      }
      assert.equal((await kit.calls(page, 'window.startResizeDragging')).length, 8);
    });
  });

  it('marks the header, its left group, the search area and the footer as drag regions', async () => {
    await withPage({}, async (page) => {
      const regions = await page.$$eval('[data-drag-region]', (ns) => ns.map((n) => n.id));
      assert.deepEqual(regions.sort(), ['app-footer', 'app-header', 'header-left', 'search-area']);
    });
  });
});

describe('window fit', () => {
  it('sends chrome plus ten entries: 366 in the history view whatever the count', async () => {
    for (const n of [0, 6, 10, 20]) {
      await withPage({ state: { items: history(n) } }, async (page) => {
        assert.equal(await kit.lastFit(page), 366, `${n} entries`);
      });
    }
  });

  it('counts the search area and the favourite entries\' own height in the favourites view', async () => {
    await withPage({ state: { items: [], favorites: favorites(Array.from({ length: 12 }, (_, i) => ['n' + i, 't' + i])) } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await kit.until(page, () => !document.getElementById('search-area').hidden);
      const expected = await page.evaluate(() => {
        const h = (id) => document.getElementById(id).getBoundingClientRect().height;
        const entry = document.querySelector('.clip-item').getBoundingClientRect().height;
        return Math.ceil(h('app-header') + h('search-area') + h('app-footer') + 4 + 10 * entry + 9 * 2 + 4);
      });
      assert.equal(await kit.lastFit(page), expected);
      assert.notEqual(expected, 366);
    });
  });

  it('fits once on the first frame, and the welcome banner changes nothing', async () => {
    await withPage({ welcome: true }, async (page) => {
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      const fits = (await kit.calls(page, 'fit_window_height')).map((c) => c.args.height);
      assert.ok(fits.length >= 2);
      assert.deepEqual([...new Set(fits)], [366]);
      assert.equal(typeof fits[0], 'number');
    });
  });

  it('narrow windows hide the tabs, footer, header icon and pin; the footer then counts nothing', async () => {
    const cases = [
      { width: 400, hidden: [] },
      { width: 221, hidden: [] },
      { width: 220, hidden: ['#view-tabs', '#app-footer', '.header-icon', '#pin-icon'] },
      { width: 80, hidden: ['#view-tabs', '#app-footer', '.header-icon', '#pin-icon', '.search-icon'] },
    ];
    const all = ['#view-tabs', '#app-footer', '.header-icon', '#pin-icon', '#close-icon', '.clip-badge', '.clip-text'];
    for (const c of cases) {
      await withPage({ state: { items: history(3) }, viewport: { width: c.width, height: 500 } }, async (page) => {
        for (const sel of all) {
          const shown = await page.evaluate((s) => getComputedStyle(document.querySelector(s)).display !== 'none', sel);
          assert.equal(shown, !c.hidden.includes(sel), `${sel} at ${c.width}px`);
        }
        if (c.width === 220) {
          assert.equal(await kit.lastFit(page), 43 + 286, 'no footer in the fit');
        }
        if (c.width === 80) {
          const pads = await page.evaluate(() => {
            const p = (s) => getComputedStyle(document.querySelector(s)).padding;
            const item = getComputedStyle(document.querySelector('.clip-item'));
            return { header: p('.app-header'), list: p('.clipboard-list'), search: p('.search-area'), box: p('.search-input'), item: item.padding, gap: item.columnGap };
          });
          assert.deepEqual(pads, { header: '2px', list: '2px', search: '2px', box: '4px 6px', item: '2px', gap: '2px' });
        }
      });
    }
  });
});

describe('start-up', () => {
  it('subscribes, asks, loads and fits in the given order', async () => {
    await withPage({}, async (page) => {
      const listens = await page.evaluate(() => window.__test.listens);
      assert.deepEqual(listens, ['clipboard-update', 'launcher-shown', 'first-run', 'no-shortcut', 'paste-copy-only']);
      await kit.waitForCall(page, 'get_autostart_enabled');
      const order = await page.evaluate(() => window.__test.calls.map((c) => c.cmd));
      const firsts = ['is_first_run', 'get_global_shortcut', 'get_clipboard_history', 'get_favorite_texts', 'get_settings'];
      assert.deepEqual(order.slice(0, 5), firsts);
      assert.ok(order.indexOf('get_autostart_enabled') > order.indexOf('get_settings'));
      assert.equal(await page.$$eval('#shortcut-grid .shortcut-chip', (n) => n.length), 9, 'presets rendered at start');
      for (const c of await page.evaluate(() => window.__test.calls)) {
        assert.equal(typeof c.args, 'object', `${c.cmd} gets an argument object`);
        assert.notEqual(c.args, null, c.cmd);
      }
    });
  });

  it('reacts to the back end\'s events', async () => {
    await withPage({ state: { items: history(2), favorites: favorites([['a', 'b']]) } }, async (page) => {
      await page.evaluate(() => window.__test.emit('first-run'));
      assert.equal(await kit.isShown(page, '#welcome-banner'), true);
      await page.click('#welcome-close');

      const before = await kit.lastFit(page);
      await page.evaluate(() => window.__test.emit('no-shortcut'));
      assert.equal(await kit.isShown(page, '#no-shortcut-banner'), true);
      const bannerHeight = await page.evaluate(() => {
        const n = document.getElementById('no-shortcut-banner');
        return n.getBoundingClientRect().height + parseFloat(getComputedStyle(n).marginBottom);
      });
      await kit.until(page, (h) => {
        const fits = window.__test.callsOf('fit_window_height');
        return fits[fits.length - 1].args.height === h;
      }, Math.ceil(before + bannerHeight));

      await page.click('.view-tab[data-view="favorites"]');
      await page.evaluate(() => document.activeElement.blur());
      await page.evaluate(() => window.__test.emit('launcher-shown'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');

      await page.click('.view-tab[data-view="clipboard"]');
      await page.evaluate(() => window.__test.emit('launcher-shown'));
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input');

      const loads = (await kit.calls(page, 'get_clipboard_history')).length;
      await page.evaluate(() => window.__test.emit('clipboard-update'));
      await kit.waitForCall(page, 'get_clipboard_history', { count: loads + 1 });
    });
  });
});
