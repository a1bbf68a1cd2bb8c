// The browser preview back end: loading, state, toasts, debug entry points,
// and the page's content security policy.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const kit = require('../support/kit');
const { STATE_KEY, previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const toasts = (page) => page.$$eval('.preview-toast', (ns) => ns.map((n) => n.textContent));

async function waitToast(page, text) {
  await kit.until(page, (t) => Array.from(document.querySelectorAll('.preview-toast')).some((n) => n.textContent === t), text);
}

describe('loading', () => {
  it('is loaded before the page script when the shell is absent', async () => {
    await withPage({}, async (page, { requests }) => {
      const order = requests.map((u) => new URL(u).pathname).filter((p) => p.endsWith('.js'));
      // The page script's own modules follow it.
      assert.deepEqual(order.slice(0, 3), ['/boot.js', '/preview.js', '/app.js']);
      assert.ok(!order.slice(3).includes('/preview.js'), order.join(' '));
      assert.ok(order.length > 3, 'the page script imports its modules');
      assert.equal(await page.evaluate(() => typeof window.__MOCK__.simulateCopy), 'function');
      const stage = await page.evaluate(() => {
        const app = document.querySelector('.app-container').getBoundingClientRect();
        return { w: app.width, h: app.height, bg: document.documentElement.style.background };
      });
      assert.deepEqual([stage.w, stage.h], [360, 540]);
      assert.match(stage.bg, /linear-gradient\(135deg, rgb\(43, 50, 69\).*rgb\(26, 31, 46\)/);
    });
  });

  it('is never loaded when the shell\'s interface is present', async () => {
    const shell = () => {
      window.tidemark = {
        invoke: (cmd) => Promise.resolve(cmd === 'get_clipboard_history' || cmd === 'get_favorite_texts' || cmd === 'filter_available_shortcuts' ? [] : null),
        listen: () => Promise.resolve(() => {}),
        window: { hide: () => Promise.resolve(), setAlwaysOnTop: () => Promise.resolve(), startResizeDragging: () => Promise.resolve(), isFocused: () => Promise.resolve(true), onFocusChanged: () => Promise.resolve(() => {}) },
      };
    };
    await withPage({ init: [shell] }, async (page, { requests }) => {
      assert.equal(requests.some((u) => u.endsWith('/preview.js')), false);
      assert.equal(await page.evaluate(() => typeof window.__MOCK__), 'undefined');
      assert.equal(await page.evaluate(() => document.documentElement.style.background), '');
      await page.click('#close-icon');
      await kit.sleep(100);
      assert.deepEqual(await toasts(page), []);
    });
  });
});

describe('a shell with fewer facilities', () => {
  it('runs with only the command bridge: no window controls, no Escape, no events', async () => {
    const bridgeOnly = () => {
      window.tidemark = {
        invoke: (cmd) =>
          Promise.resolve(
            cmd === 'get_clipboard_history'
              ? [{ id: 'a', text: 'only', pinned: false, created_at: 1, pinned_at: 0 }]
              : cmd === 'get_favorite_texts' || cmd === 'filter_available_shortcuts'
                ? []
                : null,
          ),
      };
    };
    await withPage({ init: [bridgeOnly] }, async (page, { logs }) => {
      assert.deepEqual(await kit.visibleIds(page), ['a']);
      await page.click('#close-icon');
      await page.click('#pin-icon');
      await page.keyboard.press('Escape');
      await page.keyboard.press('1');
      await kit.waitForCall(page, 'paste_text');
      assert.equal(await page.$eval('#pin-icon', (b) => b.classList.contains('active')), false);
      assert.deepEqual(await page.evaluate(() => window.__test.listens), []);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    });
  });
});

describe('state', () => {
  it('keeps its state in local storage across reloads until reset', async () => {
    await withPage({ welcome: true }, async (page) => {
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      await page.click('#welcome-close');
      await kit.waitForCall(page, 'complete_first_run');
      await page.click('.view-tab[data-view="favorites"]');
      await page.hover('.clip-item[data-id="f1"]');
      await page.click('.clip-item[data-id="f1"] .clip-action-btn');
      await page.click('.clip-item[data-id="f1"] [data-action="fav-delete"]');
      await waitToast(page, '已删除常用文本');
      const saved = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), STATE_KEY));
      assert.deepEqual(saved.favorites.map((f) => f.id), ['f2']);
      assert.equal(saved.firstRunDone, true);

      await page.reload({ waitUntil: 'domcontentloaded' });
      await kit.waitForReady(page);
      await page.click('.view-tab[data-view="favorites"]');
      assert.deepEqual((await kit.listState(page)).map((r) => r.name), ['启动命令']);
      assert.equal(await kit.isShown(page, '#welcome-banner'), false);

      await Promise.all([
        page.waitForEvent('domcontentloaded'),
        page.evaluate(() => {
          setTimeout(() => window.__MOCK__.reset(), 0);
        }),
      ]);
      await kit.waitForReady(page);
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      await page.click('#welcome-close');
      await page.click('.view-tab[data-view="favorites"]');
      assert.deepEqual((await kit.listState(page)).map((r) => r.name), ['启动命令', '个人地址']);
    });
  });

  it('gives a stored state without favourites the two demonstration favourites', async () => {
    const legacy = JSON.stringify({ items: [], settings: { shortcut: 'Alt+V' }, firstRunDone: true, seq: 7 });
    await withPage({ storage: { [STATE_KEY]: legacy } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      assert.deepEqual((await kit.listState(page)).map((r) => r.name), ['启动命令', '个人地址']);
    });
  });

  it('starts from the demonstration data when the stored state is unreadable', async () => {
    await withPage({ storage: { [STATE_KEY]: '{not json' } }, async (page) => {
      assert.deepEqual(await kit.visibleIds(page), ['m2', 'm6', 'm1', 'm3', 'm4', 'm5']);
    });
  });

  it('simulateCopy adds a sample text below the pinned records', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => window.__MOCK__.simulateCopy());
      await kit.until(page, () => document.querySelectorAll('.clip-item').length === 7);
      const third = (await kit.listState(page))[2];
      assert.equal(third.badge, '3');
      assert.equal(third.id, 'm101');
      assert.match(third.text, /^示例文本 \S/);
    });
  });

  it('simulateCopy from a program puts it first among the sources; from an ignored one it keeps and announces nothing', async () => {
    const keepass = { id: '/usr/bin/keepassxc', name: 'keepassxc' };
    await withPage({}, async (page) => {
      const sources = () => page.evaluate(() => window.tidemark.invoke('get_clipboard_sources', {}));
      await page.evaluate((p) => window.__MOCK__.simulateCopy('from the terminal', p), { id: '/usr/bin/gnome-terminal-server', name: 'gnome-terminal' });
      await kit.until(page, () => document.querySelectorAll('.clip-item').length === 7);
      assert.deepEqual((await sources()).sources.map((p) => p.name), ['gnome-terminal', 'keepassxc']);

      await page.evaluate((id) => window.tidemark.invoke('set_source_ignored', { id, ignored: true }), keepass.id);
      const loads = (await kit.calls(page, 'get_clipboard_history')).length;
      await page.evaluate((p) => window.__MOCK__.simulateCopy('a password', p), keepass);
      await waitToast(page, '未记录：来自忽略的程序');
      assert.deepEqual((await sources()).sources.map((p) => [p.name, p.ignored]), [['keepassxc', true], ['gnome-terminal', false]]);
      assert.equal((await kit.calls(page, 'get_clipboard_history')).length, loads);
      assert.equal(await page.evaluate(() => window.tidemark.invoke('get_clipboard_history', {}).then((h) => h.some((e) => e.text === 'a password'))), false);
    });
  });

  it('saving a shortcut leaves the autostart flag alone', async () => {
    await withPage({ state: { items: [], autostart: true } }, async (page) => {
      await page.click('#settings-icon');
      await page.click('#shortcut-grid .shortcut-chip[data-value="Alt+V"]');
      await kit.until(page, () => document.getElementById('settings-error').textContent === '已保存：Alt+V');
      await kit.until(page, () => document.getElementById('empty-primary-shortcut').textContent === 'Alt+V');
      // Every call answered, however slow the machine.
      await kit.until(page, () => window.__test.callsOf('get_autostart_enabled').every((c) => c.settled));
      const answers = await kit.calls(page, 'get_autostart_enabled');
      assert.ok(answers.length >= 2);
      // The flag never reads off (a call the slow preview answered late or not
      // at all leaves the switch as it was, which the last check covers).
      assert.ok(answers.every((c) => c.value !== false), JSON.stringify(answers));
      assert.ok(answers.some((c) => c.value === true), JSON.stringify(answers));
      await page.click('#tab-general');
      assert.equal(await page.isChecked('#autostart-toggle'), true);
    });
  });

  it('names the product and its version as the project line does', async () => {
    const cmake = fs.readFileSync(path.join(kit.ROOT, 'CMakeLists.txt'), 'utf8');
    const [, name, version] = /^project\((\S+) VERSION (\S+)/m.exec(cmake);
    await withPage({}, async (page) => {
      const info = await page.evaluate(() => window.tidemark.invoke('get_app_info', {}));
      assert.deepEqual(info, { name, version });
    });
  });

  it('rejects unknown commands', async () => {
    await withPage({}, async (page) => {
      const error = await page.evaluate(() => window.tidemark.invoke('restart_app', {}).then(() => 'resolved', (e) => e));
      assert.equal(error, '[mock] 未知命令: restart_app');
    });
  });
});

describe('toasts', () => {
  it('stand in for the effects a browser cannot have', async () => {
    const long = 'abcdefghijklmnopqrstuvwxyz0123456789ABCDE'; // 41 characters
    const state = { items: [{ id: 'x', text: long, created_at: 2, pinned: false }, { id: 'y', text: '短', created_at: 1, pinned: false }] };
    await withPage({ state }, async (page) => {
      await page.keyboard.press('1');
      await waitToast(page, '已粘贴：' + long.slice(0, 40) + '…');
      await page.keyboard.press('2');
      await waitToast(page, '已粘贴：短');
      await page.click('#pin-icon');
      await waitToast(page, '窗口已置顶（演示）');
      await page.click('#pin-icon');
      await waitToast(page, '已取消置顶（演示）');
      await page.click('#close-icon');
      await waitToast(page, '窗口已隐藏到托盘（演示，实际界面保留）');
      await page.keyboard.press('Escape');
      await kit.until(page, () => document.querySelectorAll('.preview-toast').length >= 1);
      assert.equal(await kit.isShown(page, '#app'), true, 'the page stays visible');

      const style = await page.$eval('.preview-toast', (n) => {
        const cs = getComputedStyle(n);
        return { z: cs.zIndex, events: cs.pointerEvents, size: cs.fontSize, bottom: cs.bottom, position: cs.position };
      });
      assert.deepEqual(style, { z: '99999', events: 'none', size: '13px', bottom: '56px', position: 'fixed' });
      // Each toast goes away by itself.
      await page.waitForFunction(() => document.querySelectorAll('.preview-toast').length === 0, null, { timeout: 10_000 });
    });
  });
});

describe('content security policy', () => {
  it('allows only the page\'s own files and the page runs without violations', async () => {
    await withPage({}, async (page, { logs }) => {
      const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
      assert.match(csp, /default-src 'none'/);
      assert.match(csp, /script-src 'self'(;|$)/);
      assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval|\*|https?:/);
      // An inline script is refused.
      const ran = await page.evaluate(() => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.append(s);
        return window.__inline === 1;
      });
      assert.equal(ran, false);
      // Exercise the page a little, then look for complaints other than the one provoked above.
      await page.click('#settings-icon');
      await page.click('#tab-about');
      await page.keyboard.press('Escape');
      await page.keyboard.press('1');
      const bad = logs.filter((l) => (l.type === 'error' || l.type === 'pageerror') && !/inline script/i.test(l.text));
      assert.deepEqual(bad, []);
    });
  });
});
