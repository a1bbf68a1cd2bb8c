// The two list views: records, filtering, rendering, selection, entry menus.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { history, favorites, previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const toFavorites = (page) => page.click('.view-tab[data-view="favorites"]');

async function typeQuery(page, text) {
  await page.fill('#search-input', text);
}

// The favourites' names are in as pinyin: a pinyin search finds 常用文本.
async function pinyinIn(page) {
  await typeQuery(page, 'cywb');
  await kit.until(page, () =>
    Array.from(document.querySelectorAll('#clipboard-list .clip-item .fav-name')).map((n) => n.textContent).join() === '常用文本',
  );
  await typeQuery(page, '');
}

describe('history view', () => {
  it('shows the demonstration records with the pinned ones first, badged in display order', async () => {
    await withPage({}, async (page) => {
      const rows = await kit.listState(page);
      assert.deepEqual(rows.map((r) => r.id), ['m2', 'm6', 'm1', 'm3', 'm4', 'm5']);
      assert.deepEqual(rows.map((r) => r.badge), ['1', '2', '3', '4', '5', '6']);
      assert.deepEqual(rows.map((r) => r.pinned), [true, true, false, false, false, false]);
      assert.deepEqual(rows.map((r) => r.selected), [true, false, false, false, false, false]);
      const pinLabels = await page.$$eval('.clip-item [data-action="pin"]', (ns) => ns.map((n) => n.textContent.replace('star', '')));
      assert.deepEqual(pinLabels, ['取消置顶', '取消置顶', '置顶', '置顶', '置顶', '置顶']);
      assert.equal(await page.textContent('.view-tab.active'), '剪贴板');
      assert.equal(await kit.isShown(page, '#search-area'), false);
      assert.equal(await kit.isShown(page, '#clear-all-btn'), true);
      assert.equal(await kit.isShown(page, '#fav-add-btn'), false);
    });
  });

  it('shows entry texts literally, never as markup, on one line', async () => {
    const nasty = '<img src=x onerror="window.__owned=1"><b>bold</b> & <script>window.__owned=2</script>';
    const multi = 'first line\n\n   second\tline';
    await withPage({ state: { items: [{ id: 'x1', text: nasty, created_at: 2, pinned: false }, { id: 'x2', text: multi, created_at: 1, pinned: false }] } }, async (page) => {
      const rows = await kit.listState(page);
      assert.equal(rows[0].text, nasty);
      assert.equal(rows[1].text, multi);
      assert.equal(await page.$$eval('#clipboard-list img, #clipboard-list b, #clipboard-list script', (n) => n.length), 0);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      const heights = await page.$$eval('.clip-item', (ns) => ns.map((n) => n.getBoundingClientRect().height));
      assert.deepEqual(heights, [26, 26]);
    });
  });

  it('ends only text that does not fit in an ellipsis and a fade, leaving the action slot free', async () => {
    const long = 'a long line of text that cannot possibly fit into one launcher row at all, not even close';
    await withPage({ state: { items: [{ id: 's', text: 'short', created_at: 2, pinned: false }, { id: 'l', text: long, created_at: 1, pinned: true }] } }, async (page) => {
      const looks = await page.$$eval('.clip-item', (ns) =>
        ns.map((n) => {
          const text = n.querySelector('.clip-text');
          const cs = getComputedStyle(text);
          return {
            id: n.dataset.id,
            faded: cs.maskImage !== 'none',
            ellipsis: cs.textOverflow,
            free: Math.round(n.getBoundingClientRect().right - text.getBoundingClientRect().right),
          };
        }),
      );
      assert.deepEqual(looks, [
        { id: 'l', faded: true, ellipsis: 'ellipsis', free: 34 },
        { id: 's', faded: false, ellipsis: 'ellipsis', free: 34 },
      ]);
    });
  });

  it('renders at most 20 of 25 records, badged 1 to 20', async () => {
    await withPage({ state: { items: history(25) } }, async (page) => {
      const rows = await kit.listState(page);
      assert.equal(rows.length, 20);
      assert.deepEqual(rows.map((r) => r.badge), Array.from({ length: 20 }, (_, i) => String(i + 1)));
      assert.equal(rows[19].id, 'h20');
    });
  });

  it('shows each view\'s empty state and still fits the window for ten entries', async () => {
    await withPage({ state: { items: [], favorites: [] } }, async (page) => {
      const cases = [
        { view: 'clipboard', text: '剪贴板为空', hints: true, height: 366 },
        // header 43 + search area + footer 37 + ten fall-back entries
        { view: 'favorites', text: '暂无常用文本', hints: false, height: null },
      ];
      for (const c of cases) {
        await page.click(`.view-tab[data-view="${c.view}"]`);
        await kit.until(page, (v) => document.querySelector('.view-tab.active').dataset.view === v, c.view);
        assert.equal(await page.textContent('#empty-text'), c.text, c.view);
        assert.equal(await kit.isShown(page, '#clipboard-empty'), true, c.view);
        assert.equal(await kit.isShown(page, '#clipboard-list'), false, c.view);
        assert.equal(await kit.isShown(page, '#empty-shortcuts'), c.hints, c.view);
        const searchHeight = await page.evaluate(() => document.getElementById('search-area').getBoundingClientRect().height);
        const expected = c.height ?? Math.ceil(43 + searchHeight + 37 + 286);
        assert.equal(await kit.lastFit(page), expected, c.view);
      }
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('empty-shortcuts')).display), 'none');
    });
  });

  it('clicking an entry selects it and pastes its text; the action slot does not paste', async () => {
    await withPage({}, async (page) => {
      await page.click('.clip-item[data-id="m3"] .clip-text');
      const pastes = await kit.waitForCall(page, 'paste_text');
      assert.deepEqual(pastes.map((c) => c.args), [{ text: 'git log --oneline --graph --decorate -20' }]);
      assert.equal(await kit.selectedId(page), 'm3');

      await page.hover('.clip-item[data-id="m1"]');
      await page.click('.clip-item[data-id="m1"] .clip-action-btn');
      await kit.sleep(100);
      assert.equal((await kit.calls(page, 'paste_text')).length, 1);
      assert.equal(await kit.selectedId(page), 'm3');
    });
  });
});

describe('favourites filter', () => {
  const favs = favorites([
    ['常用文本', 'hello world'],
    ['other', 'abc'],
    ['Mixed ABC', 'zzz'],
    ['绿色', 'green'],
  ]);

  const cases = [
    { query: '用文', expect: ['常用文本'], why: 'subsequence of the name' },
    { query: 'cywb', expect: ['常用文本'], why: 'subsequence of the pinyin' },
    { query: 'changwen', expect: ['常用文本'], why: 'subsequence of the pinyin' },
    { query: 'ywc', expect: [], why: 'pinyin order differs' },
    { query: '  ABC  ', expect: ['other', 'Mixed ABC'], why: 'trimmed and lower-cased' },
    { query: 'bc', expect: ['other', 'Mixed ABC'], why: 'contiguous text, name subsequence' },
    { query: 'ac', expect: ['Mixed ABC'], why: 'text rule is contiguous' },
    { query: 'lüse', expect: ['绿色'], why: 'ü stays ü' },
    { query: 'WORLD', expect: ['常用文本'], why: 'text, lower-cased' },
    { query: '', expect: ['常用文本', 'other', 'Mixed ABC', '绿色'], why: 'empty query keeps all' },
  ];

  it('converts names in a worker started when the favourites view opens and ended once they are in', async () => {
    await withPage({ state: { items: history(3), favorites: favs } }, async (page, { requests }) => {
      const asked = () => requests.filter((u) => u.endsWith('/pinyin-worker.js')).length;
      await kit.sleep(300);
      assert.equal(asked(), 0);
      await toFavorites(page);
      await pinyinIn(page);
      await kit.waitFor(() => page.workers().length === 0, 'the converter to end');
      // Names converted once are not converted again.
      await page.click('.view-tab[data-view="clipboard"]');
      await toFavorites(page);
      await kit.sleep(300);
      assert.equal(asked(), 1);
      assert.equal(page.workers().length, 0);
    });
  });

  it('ends the converter when the launcher hides and starts it again when it shows', async () => {
    await withPage({ state: { items: [], favorites: favs }, holdConverter: true }, async (page, { requests, releaseConverter }) => {
      const asked = () => requests.filter((u) => u.endsWith('/pinyin-worker.js')).length;
      const visibility = (hidden) =>
        page.evaluate((hidden) => {
          Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
          document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
      await toFavorites(page);
      await kit.waitFor(() => asked() === 1, 'the converter to start');
      await visibility(true);
      await visibility(false);
      await kit.waitFor(() => asked() === 2, 'the converter to start again');
      releaseConverter();
      await pinyinIn(page);
      await kit.waitFor(() => page.workers().length === 0, 'the converter to end');
    });
  });

  it('matches by name subsequence, pinyin subsequence and contiguous text', async () => {
    await withPage({ state: { items: history(3), favorites: favs } }, async (page) => {
      await toFavorites(page);
      await pinyinIn(page);
      for (const c of cases) {
        await typeQuery(page, c.query);
        const names = (await kit.listState(page)).map((r) => r.name);
        assert.deepEqual(names, c.expect, `${JSON.stringify(c.query)}: ${c.why}`);
      }
    });
  });

  it('without the converter, searches by name and text only and reports nothing', async () => {
    await withPage({ state: { items: [], favorites: favs }, blockConverter: true }, async (page, { logs }) => {
      await toFavorites(page);
      for (const [query, expect] of [
        ['cywb', []],
        ['用文', ['常用文本']],
        ['bc', ['other', 'Mixed ABC']],
      ]) {
        await typeQuery(page, query);
        assert.deepEqual((await kit.listState(page)).map((r) => r.name), expect, query);
      }
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
      assert.equal(page.workers().length, 0);
    });
  });

  it('filters a pinyin search again when the converter comes in', async () => {
    await withPage({ state: { items: [], favorites: favs }, holdConverter: true }, async (page, { releaseConverter }) => {
      await toFavorites(page);
      await typeQuery(page, 'cywb');
      assert.deepEqual((await kit.listState(page)).map((r) => r.name), []);
      releaseConverter();
      await kit.until(page, () =>
        Array.from(document.querySelectorAll('#clipboard-list .clip-item .fav-name')).map((n) => n.textContent).join() === '常用文本',
      );
    });
  });

  it('the history search is contiguous text only', async () => {
    await withPage({ state: { items: [{ id: 'a', text: 'abc', created_at: 1, pinned: false }] } }, async (page) => {
      // The box is hidden in the history view; drive it as the page would after a view switch back.
      await page.evaluate(() => {
        const box = document.getElementById('search-input');
        box.value = 'ac';
        box.dispatchEvent(new Event('input'));
      });
      assert.deepEqual(await kit.visibleIds(page), []);
      await page.evaluate(() => {
        const box = document.getElementById('search-input');
        box.value = 'BC';
        box.dispatchEvent(new Event('input'));
      });
      assert.deepEqual(await kit.visibleIds(page), ['a']);
    });
  });
});

describe('long favourites lists', () => {
  it('renders every record and lets the selection reach any of them at once', async () => {
    const many = favorites(Array.from({ length: 700 }, (_, i) => ['名' + i, 'text ' + i]));
    await withPage({ state: { items: [], favorites: many } }, async (page) => {
      await toFavorites(page);
      await kit.until(page, () => document.querySelectorAll('#clipboard-list .clip-item').length === 700);
      // A query and 80 presses of Down in one go, before any later batch could run.
      const picked = await page.evaluate(() => {
        const box = document.getElementById('search-input');
        box.value = 'text';
        box.dispatchEvent(new Event('input'));
        for (let i = 0; i < 80; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
        const sel = document.querySelectorAll('.clip-item.selected');
        return Array.from(sel).map((n) => n.querySelector('.fav-name').textContent);
      });
      assert.deepEqual(picked, ['名80']);
      await kit.until(page, () => document.querySelectorAll('#clipboard-list .clip-item').length === 700);
      const names = (await kit.listState(page)).map((r) => r.name);
      assert.deepEqual(names, many.map((f) => f.name), 'all, in order, once each');
      assert.equal(await kit.selectedId(page), 'fav81');
    });
  });
});

describe('selection', () => {
  it('follows its record across reloads and falls back to the first entry', async () => {
    await withPage({}, async (page) => {
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await kit.selectedId(page), 'm1');

      // A new copy arrives: same record stays selected, one place lower.
      await page.evaluate(() => window.__MOCK__.simulateCopy('fresh text'));
      await kit.until(page, () => document.querySelectorAll('.clip-item').length === 7);
      const rows = await kit.listState(page);
      assert.deepEqual(rows.slice(0, 4).map((r) => r.id), ['m2', 'm6', 'm101', 'm1']);
      assert.equal(await kit.selectedId(page), 'm1');

      // Deleting the selected entry selects the new first entry.
      await page.hover('.clip-item[data-id="m1"]');
      await page.click('.clip-item[data-id="m1"] .clip-action-btn');
      await page.click('.clip-item[data-id="m1"] [data-action="delete"]');
      await kit.until(page, () => !document.querySelector('.clip-item[data-id="m1"]'));
      assert.equal(await kit.selectedId(page), 'm2');
      const del = await kit.calls(page, 'delete_clipboard_item');
      assert.deepEqual(del.map((c) => c.args), [{ id: 'm1' }]);
    });
  });

  it('typing a query or switching views selects the first entry', async () => {
    await withPage({ state: { items: history(3), favorites: favorites([['aa', '1'], ['ab', '2'], ['ac', '3']]) } }, async (page) => {
      await toFavorites(page);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await kit.selectedId(page), 'fav3');
      await typeQuery(page, 'a');
      assert.equal(await kit.selectedId(page), 'fav1');
      // The search box hides with the favourites; it must not keep the keys
      // until the browser's next frame.
      const focused = await page.evaluate(() => {
        document.querySelector('.view-tab[data-view="clipboard"]').click();
        return document.activeElement?.id ?? null;
      });
      assert.notEqual(focused, 'search-input');
      await page.keyboard.press('ArrowDown');
      assert.equal(await kit.selectedId(page), 'h2');
      await toFavorites(page);
      await page.click('.view-tab[data-view="clipboard"]');
      assert.equal(await kit.selectedId(page), 'h1');
    });
  });
});

describe('entry menus', () => {
  // Places the list's bottom edge `room` px below entry k's bottom edge.
  async function setRoomBelow(page, id, room) {
    await page.evaluate(
      ([id, room]) => {
        const list = document.getElementById('clipboard-list');
        const entry = list.querySelector(`.clip-item[data-id="${id}"]`);
        list.style.flex = '0 0 auto';
        list.style.height = entry.getBoundingClientRect().bottom + room - list.getBoundingClientRect().top + 'px';
      },
      [id, room],
    );
  }

  async function openMenu(page, id) {
    await page.hover(`.clip-item[data-id="${id}"]`);
    await page.click(`.clip-item[data-id="${id}"] .clip-action-btn`);
  }

  function menuPlacement(page, id) {
    return page.evaluate((id) => {
      const entry = document.querySelector(`.clip-item[data-id="${id}"]`);
      const menu = entry.querySelector('.clip-menu');
      return {
        shown: !menu.hidden,
        up: menu.classList.contains('open-up'),
        top: menu.offsetTop,
        bottom: menu.offsetTop + menu.offsetHeight,
        entryHeight: entry.offsetHeight,
        right: entry.offsetWidth - (menu.offsetLeft + menu.offsetWidth),
        width: menu.offsetWidth,
        menuOpen: entry.classList.contains('menu-open'),
      };
    }, id);
  }

  it('opens upwards only when fewer than 120 px lie below the entry', async () => {
    await withPage({ state: { items: history(6) } }, async (page) => {
      for (const [room, up] of [
        [100, true],
        [120, false],
        [119.5, true],
        [200, false],
      ]) {
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.__test.reset());
        await setRoomBelow(page, 'h2', room);
        await openMenu(page, 'h2');
        const m = await menuPlacement(page, 'h2');
        assert.equal(m.shown, true, `room ${room}`);
        assert.equal(m.up, up, `room ${room}`);
        if (up) assert.equal(m.bottom, 2, 'bottom edge 2 px below the entry top');
        else assert.equal(m.top, m.entryHeight - 2, 'top edge 2 px above the entry bottom');
        assert.equal(m.right, 6);
        assert.ok(m.width >= 132);
        assert.equal(m.menuOpen, true);
        await page.click(`.clip-item[data-id="h2"] .clip-action-btn`);
        assert.equal((await menuPlacement(page, 'h2')).shown, false, 'the button toggles');
      }
    });
  });

  it('keeps at most one menu open and closes menus on an outside press or a re-render', async () => {
    await withPage({}, async (page) => {
      const openIds = () => page.$$eval('.clip-item', (ns) => ns.filter((n) => !n.querySelector('.clip-menu').hidden).map((n) => n.dataset.id));
      // The lower entry first: an open menu covers the entries below it.
      await openMenu(page, 'm5');
      await openMenu(page, 'm2');
      assert.deepEqual(await openIds(page), ['m2']);
      assert.deepEqual(await page.$$eval('.menu-open', (ns) => ns.map((n) => n.dataset.id)), ['m2']);

      await page.mouse.click(200, 20); // header, outside every menu
      assert.deepEqual(await openIds(page), []);
      assert.equal(await page.$$eval('.menu-open', (ns) => ns.length), 0);

      await openMenu(page, 'm4');
      await page.evaluate(() => window.__MOCK__.simulateCopy('x'));
      await kit.until(page, () => document.querySelectorAll('.clip-item').length === 7);
      assert.deepEqual(await openIds(page), []);
      assert.equal((await kit.calls(page, 'paste_text')).length, 0);
    });
  });

  it('runs pin, delete and add-to-favourites with the entry\'s id and text', async () => {
    await withPage({}, async (page) => {
      await openMenu(page, 'm1');
      await page.click('.clip-item[data-id="m1"] [data-action="pin"]');
      await kit.until(page, () => !!document.querySelector('.clip-item[data-id="m1"] .clip-pin-mark'));
      assert.deepEqual((await kit.calls(page, 'toggle_pin_clipboard_item')).map((c) => c.args), [{ id: 'm1' }]);
      assert.deepEqual((await kit.visibleIds(page)).slice(0, 3), ['m1', 'm2', 'm6']);

      await openMenu(page, 'm5');
      await page.click('.clip-item[data-id="m5"] [data-action="fav-add"]');
      await kit.until(page, () => !document.getElementById('fav-name-modal').hidden);
      assert.equal(await page.inputValue('#fav-text-input'), '张三 138****5678 北京市朝阳区示例路 88 号');
      await kit.until(page, () => document.activeElement.id === 'fav-name-input');
      await page.keyboard.type('联系人');
      await page.keyboard.press('Enter');
      const adds = await kit.waitForCall(page, 'add_favorite_text');
      assert.deepEqual(adds.map((c) => c.args), [{ name: '联系人', text: '张三 138****5678 北京市朝阳区示例路 88 号' }]);
      await kit.waitForCall(page, 'get_favorite_texts', { count: 2 });
      assert.equal(await page.textContent('.view-tab.active'), '剪贴板', 'the view stays on the history');

      await toFavorites(page);
      assert.deepEqual((await kit.listState(page)).map((r) => r.name), ['联系人', '启动命令', '个人地址']);
      await openMenu(page, 'f101');
      const items = await page.$$eval('.clip-item[data-id="f101"] .dropdown-item', (ns) => ns.map((n) => [n.dataset.action, n.classList.contains('danger')]));
      assert.deepEqual(items, [['fav-edit', false], ['fav-delete', true]]);
      await page.click('.clip-item[data-id="f101"] [data-action="fav-delete"]');
      await kit.until(page, () => !document.querySelector('.clip-item[data-id="f101"]'));
      assert.deepEqual((await kit.calls(page, 'delete_favorite_text')).map((c) => c.args), [{ id: 'f101' }]);
    });
  });

  it('a failed change leaves the list as it was and only logs', async () => {
    await withPage({}, async (page, { logs }) => {
      await page.evaluate(() => window.__test.override('toggle_pin_clipboard_item', () => Promise.reject('save failed: disk full')));
      const before = await kit.listState(page);
      await openMenu(page, 'm1');
      await page.click('.clip-item[data-id="m1"] [data-action="pin"]');
      await kit.waitForCall(page, 'toggle_pin_clipboard_item');
      await kit.sleep(100);
      assert.equal((await kit.calls(page, 'get_clipboard_history')).length, 1, 'no reload');
      assert.deepEqual(await kit.listState(page), before);
      assert.ok(logs.some((l) => l.type === 'error' && l.text.includes('save failed: disk full')));
    });
  });

  it('a failed load keeps the previous list and still renders', async () => {
    await withPage({}, async (page, { logs }) => {
      await page.evaluate(() => window.__test.override('get_clipboard_history', () => Promise.reject('state gone')));
      await page.evaluate(() => window.__MOCK__.simulateCopy('never shown'));
      await kit.waitForCall(page, 'get_clipboard_history', { count: 2 });
      assert.deepEqual(await kit.visibleIds(page), ['m2', 'm6', 'm1', 'm3', 'm4', 'm5']);
      assert.ok(logs.some((l) => l.type === 'error' && l.text.startsWith('loadClipboardHistory:')));
      assert.equal((await kit.calls(page, 'fit_window_height')).length >= 2, true, 'rendered and fitted again');
    });
  });
});

describe('clear button', () => {
  it('asks first and clears only on confirmation', async () => {
    await withPage({}, async (page) => {
      await page.click('#clear-all-btn');
      assert.equal(await page.textContent('#confirm-title'), '清空剪贴板');
      assert.equal(await page.textContent('#confirm-message'), '确认清空全部剪贴板记录？');
      await page.click('#confirm-cancel');
      assert.equal(await kit.isShown(page, '#confirm-modal'), false);
      assert.equal((await kit.calls(page, 'clear_clipboard_history')).length, 0);

      await page.click('#clear-all-btn');
      await page.click('#confirm-overlay', { position: { x: 5, y: 5 } });
      assert.equal(await kit.isShown(page, '#confirm-modal'), false);
      assert.equal((await kit.calls(page, 'clear_clipboard_history')).length, 0);

      await page.click('#clear-all-btn');
      await page.click('#confirm-ok');
      await kit.waitForCall(page, 'clear_clipboard_history');
      await kit.until(page, () => !document.getElementById('clipboard-empty').hidden);
    });
  });

  it('does nothing with an empty history', async () => {
    await withPage({ state: { items: [] } }, async (page) => {
      await page.click('#clear-all-btn');
      await kit.sleep(100);
      assert.equal(await kit.isShown(page, '#confirm-modal'), false);
    });
  });
});
