// The page against the real command dispatcher (the test host built from the
// back end with the fake platform). Every command the page sends must be
// accepted as sent; the page must react to real answers and real errors.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const kit = require('../support/kit');
const { startRealBackend, realShell } = require('../support/real-backend');

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let browser;
before(async () => {
  browser = await kit.launchBrowser();
});
after(async () => {
  await kit.closeBrowser(browser);
});

// Fails on any rejected call that the test did not expect: a wrong command
// name, argument key or type shows up here first.
async function assertNoRefusals(page, allowed = []) {
  await kit.until(page, () => window.__test.calls.every((c) => c.settled));
  const failed = await page.evaluate(() => window.__test.calls.filter((c) => !c.ok));
  const unexpected = failed.filter((c) => !allowed.some((a) => (a instanceof RegExp ? a.test(c.error) : a === c.error)));
  assert.deepEqual(unexpected.map((c) => ({ cmd: c.cmd, args: c.args, error: c.error })), [], 'the back end refused these calls');
}

async function withBackend(fn, { viewport = { width: 360, height: 600 }, allowed = [], before: prepare, files } = {}) {
  const backend = await startRealBackend(kit.UI_DIR, { files });
  let opened;
  try {
    if (prepare) await prepare(backend.host);
    opened = await kit.openPage({ browser }, { baseUrl: backend.url, viewport, init: realShell() });
    await fn(opened.page, backend.host, opened);
    await assertNoRefusals(opened.page, allowed);
  } catch (err) {
    if (backend.host.stderr) err.message += `\n--- page host stderr ---\n${backend.host.stderr}`;
    throw err;
  } finally {
    await opened?.context.close();
    await backend.close();
  }
}

async function dismissWelcome(page) {
  await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
  await page.click('#welcome-close');
  await kit.waitForCall(page, 'complete_first_run');
}

async function copy(page, host, text) {
  const loads = (await kit.calls(page, 'get_clipboard_history')).length;
  await host.call('__host.copy', { text });
  await kit.waitForCall(page, 'get_clipboard_history', { count: loads + 1 });
}

async function openMenu(page, index) {
  const entry = `#clipboard-list .clip-item:nth-child(${index})`;
  await page.hover(entry);
  await page.click(`${entry} .clip-action-btn`);
  return entry;
}

const texts = async (page) => (await kit.listState(page)).map((r) => r.text);

describe('start-up', () => {
  it('runs the start-up commands and fits the window to 366', async () => {
    await withBackend(async (page, host) => {
      await kit.until(page, () => window.__test.calls.every((c) => c.settled));
      const byCmd = Object.fromEntries((await page.evaluate(() => window.__test.calls)).map((c) => [c.cmd, c]));
      for (const cmd of ['is_first_run', 'get_global_shortcut', 'get_clipboard_history', 'get_favorite_texts', 'get_settings', 'get_autostart_enabled', 'fit_window_height']) {
        assert.equal(byCmd[cmd]?.ok, true, cmd);
      }
      assert.equal(byCmd.is_first_run.value, true, 'a fresh data folder is a first run');
      assert.deepEqual(byCmd.get_clipboard_history.value, []);
      assert.equal((await host.call('__host.window')).height, 366);

      // The welcome banner shows the shortcut the back end registered.
      const registered = await host.call('get_global_shortcut');
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      const welcome = await page.textContent('#welcome-shortcut');
      const double = /^double (ctrl|alt)$/i.exec(registered ?? '');
      const expected = !registered ? '快捷键未注册' : double ? '双击 ' + (double[1].toLowerCase() === 'ctrl' ? 'Ctrl' : 'Alt') : registered.split('+').map((p) => p.trim()).join('+');
      assert.equal(welcome, expected);
      await dismissWelcome(page);
      assert.equal(await host.call('is_first_run'), false);
      assert.equal(await kit.isShown(page, '#welcome-banner'), false);
    });
  });
});

describe('the preview back end', () => {
  it('names the product and its version as the program does', async () => {
    await withBackend(async (page, host) => {
      const real = await host.call('get_app_info');
      // The same page folder without the shell: the preview stands in.
      const preview = await kit.openPage({ browser }, { baseUrl: new URL(page.url()).origin, harness: false, waitReady: false });
      try {
        await kit.until(preview.page, () => typeof window.__MOCK__ === 'object');
        const info = await preview.page.evaluate(() => window.tidemark.invoke('get_app_info', {}));
        assert.deepEqual(info, { name: real.name, version: real.version });
      } finally {
        await preview.context.close();
      }
    });
  });
});

describe('history', () => {
  it('shows copied texts as they arrive, newest first, as plain text', async () => {
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      await copy(page, host, 'first');
      await copy(page, host, 'second <b>bold</b>\nline');
      assert.deepEqual(await texts(page), ['second <b>bold</b>\nline', 'first']);
      const rows = await kit.listState(page);
      assert.ok(rows.every((r) => UUID.test(r.id)), 'ids are the back end\'s own');
      assert.deepEqual(rows.map((r) => r.badge), ['1', '2']);

      // Select "first", then copy it again: it moves to the top and stays selected.
      await page.keyboard.press('ArrowDown');
      const id = await kit.selectedId(page);
      await copy(page, host, 'first');
      assert.deepEqual(await texts(page), ['first', 'second <b>bold</b>\nline']);
      assert.equal(await kit.selectedId(page), id);
      assert.equal((await host.call('__host.window')).height, 366);
    });
  });

  it('pins, deletes, pastes and clears through the real commands', async () => {
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      for (const t of ['a', 'b', 'c']) await copy(page, host, t);
      assert.deepEqual(await texts(page), ['c', 'b', 'a']);

      let entry = await openMenu(page, 3);
      await page.click(`${entry} [data-action="pin"]`);
      await kit.until(page, () => document.querySelector('#clipboard-list .clip-item .clip-text').textContent === 'a');
      assert.deepEqual(await texts(page), ['a', 'c', 'b']);
      assert.deepEqual((await host.call('get_clipboard_history')).map((h) => [h.text, h.pinned]), [['a', true], ['c', false], ['b', false]]);
      assert.equal((await kit.listState(page))[0].pinned, true);

      entry = await openMenu(page, 3);
      await page.click(`${entry} [data-action="delete"]`);
      await kit.until(page, () => document.querySelectorAll('#clipboard-list .clip-item').length === 2);
      assert.deepEqual((await host.call('get_clipboard_history')).map((h) => h.text), ['a', 'c']);

      await page.keyboard.press('2');
      const pastes = await kit.waitForCall(page, 'paste_text');
      assert.deepEqual(pastes[0].args, { text: 'c' });
      assert.equal(pastes[0].ok, true, pastes[0].error);
      assert.equal((await host.call('__host.window')).visible, false, 'a paste hides the launcher');
      assert.deepEqual((await host.call('get_clipboard_history')).map((h) => h.text), ['a', 'c'], 'a paste captures nothing');

      await page.click('#clear-all-btn');
      await page.click('#confirm-ok');
      await kit.waitForCall(page, 'clear_clipboard_history');
      await kit.until(page, () => document.querySelectorAll('#clipboard-list .clip-item').length === 1);
      assert.deepEqual(await texts(page), ['a'], 'pinned entries survive a clear');
    });
  });
});

describe('favourites', () => {
  it('adds from an entry, finds it by pinyin, deletes it, and shows a refusal only in the log', async () => {
    const refusal = '名字和内容都不能为空';
    await withBackend(
      async (page, host, { logs }) => {
        await dismissWelcome(page);
        await copy(page, host, 'SELECT 1;');
        const entry = await openMenu(page, 1);
        await page.click(`${entry} [data-action="fav-add"]`);
        await kit.until(page, () => document.activeElement.id === 'fav-name-input');
        await page.keyboard.type('常用查询');
        await page.keyboard.press('Enter');
        const adds = await kit.waitForCall(page, 'add_favorite_text');
        assert.deepEqual(adds[0].args, { name: '常用查询', text: 'SELECT 1;' });
        await kit.waitForCall(page, 'get_favorite_texts', { count: 2 });
        const stored = await host.call('get_favorite_texts');
        assert.deepEqual(stored.map((f) => [f.name, f.text]), [['常用查询', 'SELECT 1;']]);

        await page.click('.view-tab[data-view="favorites"]');
        await page.fill('#search-input', 'cycx');
        // The names are converted when the view is first opened; the search
        // is filtered again once they are in.
        await kit.until(page, () =>
          Array.from(document.querySelectorAll('#clipboard-list .clip-item .fav-name')).map((n) => n.textContent).join() === '常用查询',
        );
        assert.deepEqual((await kit.listState(page)).map((r) => r.name), ['常用查询']);
        await page.fill('#search-input', '');

        // NEL is white space to the back end but not to the page's trim: the
        // page sends it, the back end refuses, the page logs and changes nothing.
        const favLoads = (await kit.calls(page, 'get_favorite_texts')).length;
        await page.click('#fav-add-btn');
        // The dialog puts the focus in its text box a moment after opening; a
        // fill before that could have its keys land in the other box.
        await kit.until(page, () => document.activeElement.id === 'fav-text-input');
        await page.fill('#fav-text-input', 'some text');
        await page.fill('#fav-name-input', '\u0085');
        await page.click('#fav-name-ok');
        const refused = await kit.waitForCall(page, 'add_favorite_text', { count: 2 });
        assert.equal(refused[1].ok, false);
        assert.equal(refused[1].error, refusal);
        await kit.sleep(100);
        assert.equal((await kit.calls(page, 'get_favorite_texts')).length, favLoads, 'no reload after a refusal');
        assert.ok(logs.some((l) => l.type === 'error' && l.text.includes(refusal)));
        assert.equal(await kit.isShown(page, '#fav-name-modal'), false);
        assert.equal(await page.$$eval('.settings-message', (ns) => ns.map((n) => n.textContent).join('')), '');

        await page.hover('#clipboard-list .clip-item');
        await page.click('#clipboard-list .clip-item .clip-action-btn');
        await page.click('#clipboard-list .clip-item [data-action="fav-delete"]');
        await kit.until(page, () => !document.getElementById('clipboard-empty').hidden);
        assert.deepEqual(await host.call('get_favorite_texts'), []);
      },
      { allowed: [refusal] },
    );
  });
});

describe('editing a favourite', () => {
  it('saves an edit in place through the real command, and shows the refusal for one deleted meanwhile', async () => {
    const gone = '找不到这条常用文本，可能已被删除';
    const stored = (host) => host.call('get_favorite_texts').then((list) => list.map((f) => [f.id, f.name, f.text, f.created_at]));
    let before;
    await withBackend(
      async (page, host) => {
        await dismissWelcome(page);
        await page.click('.view-tab[data-view="favorites"]');
        const [top, second] = before;
        assert.deepEqual((await kit.listState(page)).map((r) => r.id), [top[0], second[0]]);

        const edit = async (index, name, text) => {
          const entry = await openMenu(page, index);
          await page.click(`${entry} [data-action="fav-edit"]`);
          await kit.until(page, () => document.activeElement.id === 'fav-name-input');
          await page.fill('#fav-text-input', text);
          await page.fill('#fav-name-input', name);
          const n = (await kit.calls(page, 'update_favorite_text')).length;
          await page.click('#fav-name-ok');
          return (await kit.waitForCall(page, 'update_favorite_text', { count: n + 1 }))[n];
        };

        const saved = await edit(2, ' 周会纪要 ', 'every Monday ');
        assert.deepEqual([saved.ok, saved.args], [true, { id: second[0], name: '周会纪要', text: 'every Monday' }]);
        assert.deepEqual(await stored(host), [top, [second[0], '周会纪要', 'every Monday', second[3]]]);
        await kit.until(page, () => document.querySelectorAll('.fav-item .fav-name')[1]?.textContent === '周会纪要');
        assert.deepEqual((await kit.listState(page)).map((r) => r.id), [top[0], second[0]]);
        const file = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'data.json'), 'utf8'));
        assert.deepEqual(file.favorites.find((f) => f.id === second[0]).name, '周会纪要');

        await page.fill('#search-input', 'zhjy');
        await kit.until(page, () => Array.from(document.querySelectorAll('.fav-item .fav-name')).map((n) => n.textContent).join() === '周会纪要');
        await page.fill('#search-input', '');

        // Deleted behind the page's back: the list still shows it.
        await host.call('delete_favorite_text', { id: top[0] });
        const refused = await edit(1, '新名字', 'new text');
        assert.deepEqual([refused.ok, refused.error], [false, gone]);
        await kit.until(page, () => !document.getElementById('fav-name-error').hidden);
        assert.equal(await page.textContent('#fav-name-error'), gone);
        assert.equal(await kit.isShown(page, '#fav-name-modal'), true);
        assert.deepEqual(await stored(host), [[second[0], '周会纪要', 'every Monday', second[3]]]);
        await page.keyboard.press('Escape');
        assert.equal(await kit.isShown(page, '#fav-name-modal'), false);
      },
      {
        allowed: [gone],
        before: async (host) => {
          await host.call('add_favorite_text', { name: '会议', text: 'Mondays' });
          await host.call('add_favorite_text', { name: '地址', text: 'Example Road 88' });
          before = await stored(host);
        },
      },
    );
  });
});

describe('settings', () => {
  const invalid = '快捷键格式无效: Alt+Shift';
  const held = '无法注册快捷键: Ctrl+Alt+K，可能已被其他程序占用';

  it('saves shortcuts from the real probe and shows the back end\'s refusals', async () => {
    await withBackend(
      async (page, host) => {
        await dismissWelcome(page);
        await page.click('#settings-icon');
        await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
        const chips = await page.$$eval('#shortcut-grid .shortcut-chip', (ns) => ns.map((n) => n.dataset.value));
        assert.equal(chips.includes('Alt+V'), false, 'a chord held elsewhere is not offered');
        assert.ok(chips.includes('Double Ctrl'));

        const message = () => page.textContent('#settings-error');
        const save = async (action, expected) => {
          const n = (await kit.calls(page, 'save_settings')).length;
          await action();
          await kit.waitForCall(page, 'save_settings', { count: n + 1 });
          await kit.until(page, (t) => document.getElementById('settings-error').textContent === t, expected);
        };

        await save(() => page.click('#shortcut-grid .shortcut-chip[data-value="Double Ctrl"]'), '已保存：双击 Ctrl');
        assert.equal(await host.call('get_global_shortcut'), 'Double Ctrl');
        assert.equal((await host.call('get_settings')).shortcut, 'Double Ctrl');
        await kit.until(page, () => document.getElementById('empty-primary-shortcut').textContent === '双击 Ctrl');

        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', ' alt ＋ f1 ');
        await save(() => page.click('#shortcut-custom-save'), '已保存：alt+f1');
        assert.equal(await host.call('get_global_shortcut'), 'alt+f1');

        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', 'Alt+Shift');
        await save(() => page.press('#shortcut-input', 'Enter'), '保存失败: ' + invalid);
        // The panel then shows the shortcut really in effect.
        await kit.until(page, () => document.getElementById('shortcut-input').value === 'alt+f1');

        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', 'Ctrl+Alt+K');
        await save(() => page.click('#shortcut-custom-save'), '保存失败: ' + held);
        assert.equal(await host.call('get_global_shortcut'), 'alt+f1');

        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', '');
        await save(() => page.click('#shortcut-custom-save'), '已取消快捷键');
        assert.equal(await host.call('get_global_shortcut'), null);
        await kit.until(page, () => document.getElementById('empty-primary-shortcut').textContent === '未注册');
        assert.match(await message(), /已取消快捷键/);
      },
      {
        allowed: [invalid, held],
        before: async (host) => {
          await host.call('__host.hold_chord', { shortcut: 'Alt+V' });
          await host.call('__host.hold_chord', { shortcut: 'Ctrl+Alt+K' });
        },
      },
    );
  });

  it('shows each save\'s message inside the panel at the launcher\'s usual height', async () => {
    // The message line, clipped by every scrolling or clipping box around it.
    const inSight = () => page.evaluate(() => {
      const line = document.getElementById('settings-error');
      const r = line.getBoundingClientRect();
      if (!line.textContent || r.height === 0) return false;
      let view = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
      for (let n = line.parentElement; n; n = n.parentElement) {
        const cs = getComputedStyle(n);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const c = n.getBoundingClientRect();
        const top = c.top + n.clientTop, left = c.left + n.clientLeft;
        view = {
          top: Math.max(view.top, top),
          left: Math.max(view.left, left),
          bottom: Math.min(view.bottom, top + n.clientHeight),
          right: Math.min(view.right, left + n.clientWidth),
        };
      }
      return r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5 && r.left >= view.left - 0.5 && r.right <= view.right + 0.5;
    });
    let page;
    const invalid = '快捷键格式无效: Alt+F13';
    await withBackend(
      async (p, host) => {
        page = p;
        await dismissWelcome(page);
        assert.equal((await host.call('__host.window')).height, 366);
        await page.click('#settings-icon');
        await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
        const settle = async (action, expected) => {
          const reloads = (await kit.calls(page, 'get_autostart_enabled')).length;
          await action();
          await kit.until(page, (t) => document.getElementById('settings-error').textContent === t, expected);
          await kit.waitForCall(page, 'get_autostart_enabled', { count: reloads + 1 });
          await kit.sleep(100); // the custom box takes the focus 50 ms after a reload
          await kit.until(page, () => window.__test.calls.every((c) => c.settled));
        };

        await settle(() => page.click('#shortcut-grid .shortcut-chip[data-value="Alt+Shift+V"]'), '已保存：Alt+Shift+V');
        assert.equal(await inSight(), true, 'the saved message is in sight');
        await kit.screenshot(page, 'settings-saved-366');

        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', 'Alt+F13');
        await settle(() => page.press('#shortcut-input', 'Enter'), '保存失败: ' + invalid);
        assert.equal(await inSight(), true, 'the refusal is in sight');
        await kit.screenshot(page, 'settings-refused-366');
      },
      { viewport: { width: 360, height: 366 }, allowed: [invalid] },
    );
  });

  it('the theme toggle saves the look with the shortcut unchanged', async () => {
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      const before = await host.call('get_settings');
      const registered = await host.call('get_global_shortcut');
      await page.click('#theme-toggle');
      await kit.waitForCall(page, 'save_settings');
      const after = await host.call('get_settings');
      // Nothing was saved yet: the shortcut in force is kept, not removed.
      assert.equal(before.shortcut, null);
      assert.deepEqual(after, { shortcut: registered, theme: 'dark' });
      assert.equal(await host.call('get_global_shortcut'), registered);
      assert.equal(await page.evaluate(() => localStorage.getItem('tidemark.theme')), 'dark');

      // A reload paints dark and stays dark with the back end's answer.
      await page.reload({ waitUntil: 'domcontentloaded' });
      await kit.waitForReady(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    });
  });

  it('the theme toggle saves the look when the saved shortcut cannot be registered', async () => {
    await withBackend(
      async (page, host) => {
        await dismissWelcome(page);
        // The start fell back from the saved shortcut.
        assert.equal(await host.call('get_global_shortcut'), 'Alt+Space');
        await page.click('#theme-toggle');
        const saves = await kit.waitForCall(page, 'save_settings');
        assert.deepEqual(saves[0].args, { settings: { shortcut: 'Alt+Foo', theme: 'dark' } });
        assert.equal(saves[0].ok, true, saves[0].error);
        assert.deepEqual(await host.call('get_settings'), { shortcut: 'Alt+Foo', theme: 'dark' });
        assert.equal(await host.call('get_global_shortcut'), 'Alt+Space', 'the registration is left alone');
        const file = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'settings.json'), 'utf8'));
        assert.deepEqual(file, { shortcut: 'Alt+Foo', theme: 'dark' }, 'the next start finds the dark look');

        // Opening the panel reloads the settings: the look stays dark.
        await page.click('#settings-icon');
        await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      },
      { files: { 'settings.json': JSON.stringify({ shortcut: 'Alt+Foo', theme: 'light' }) } },
    );
  });

  it('puts the autostart switch back when the registrar fails', async () => {
    const failure = 'autostart registrar failed';
    await withBackend(
      async (page, host) => {
        await dismissWelcome(page);
        await page.click('#settings-icon');
        await page.click('#tab-general');
        await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
        const initially = await page.isChecked('#autostart-toggle');
        await page.click('.switch-row');
        await kit.waitForCall(page, 'set_autostart_enabled');
        assert.equal(await host.call('get_autostart_enabled'), !initially);
        assert.equal(await page.isChecked('#autostart-toggle'), !initially);

        await host.call('__host.fail_autostart', { error: failure });
        await page.click('.switch-row');
        await kit.waitForCall(page, 'set_autostart_enabled', { count: 2 });
        await kit.until(page, () => document.getElementById('autostart-error').textContent !== '');
        assert.equal(await page.textContent('#autostart-error'), '设置失败: ' + failure);
        assert.equal(await page.isChecked('#autostart-toggle'), !initially, 'switch put back');
        const sent = (await kit.calls(page, 'set_autostart_enabled')).map((c) => c.args);
        assert.deepEqual(sent, [{ enabled: !initially }, { enabled: initially }]);
      },
      { allowed: ['autostart registrar failed'] },
    );
  });
});

describe('ignored programs', () => {
  it('lists, ignores and takes back programs through the real commands, and a saved look keeps the list', async () => {
    const linux = { id: '/usr/bin/keepassxc', name: 'keepassxc' };
    const windows = { id: 'C:\\Program Files\\KeePass Password Safe 2\\KeePass.exe', name: 'KeePass' };
    const refusals = [
      [{ id: '', ignored: true }, /程序标识/],
      [{ ignored: true }, /`id`/],
      [{ id: linux.id, ignored: 'yes' }, /`ignored`/],
      [{ id: 7, ignored: true }, /`id`/],
      [{ id: linux.id }, /`ignored`/],
    ];
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      await page.click('#settings-icon');
      await page.click('#tab-ignored');
      const first = await kit.waitForCall(page, 'get_clipboard_sources');
      // The test host's desktop tells which program copied; none has yet.
      assert.deepEqual(first[0].value, { available: true, sources: [], ignored: [] });
      await kit.until(page, () => document.querySelectorAll('#section-ignored .source-empty').length === 2);
      assert.equal(await kit.isShown(page, '#sources-unavailable'), false);

      // Set as from another session: the answer is the whole new state.
      assert.deepEqual(await host.call('set_source_ignored', { id: linux.id, ignored: true }), { available: true, sources: [], ignored: [linux] });
      assert.deepEqual(await host.call('set_source_ignored', { id: windows.id, ignored: true }), { available: true, sources: [], ignored: [linux, windows] });
      assert.deepEqual((await host.call('set_source_ignored', { id: linux.id, ignored: true })).ignored, [linux, windows], 'twice is once');
      for (const [args, error] of refusals) {
        const answer = await host.request('set_source_ignored', args);
        assert.equal(answer.ok, false, JSON.stringify(args));
        assert.match(answer.error, error, JSON.stringify(args));
      }

      // Saving the look sends the shortcut and the theme only: the list stays.
      await page.click('#settings-close');
      await page.click('#theme-toggle');
      await kit.waitForCall(page, 'save_settings');
      assert.deepEqual((await host.call('get_clipboard_sources')).ignored, [linux, windows]);

      const loads = (await kit.calls(page, 'get_clipboard_sources')).length;
      await page.click('#settings-icon');
      await page.click('#tab-ignored');
      await kit.waitForCall(page, 'get_clipboard_sources', { count: loads + 1 });
      const names = () => page.$$eval('#ignored-list .source-row', (ns) => ns.map((n) => [n.querySelector('.source-name').textContent, n.querySelector('.source-name').title]));
      assert.deepEqual(await names(), [[linux.name, linux.id], [windows.name, windows.id]]);

      await page.click(`#ignored-list .source-row[data-id="${linux.id}"] .source-remove`);
      const sets = await kit.waitForCall(page, 'set_source_ignored');
      assert.deepEqual(sets[0].args, { id: linux.id, ignored: false });
      assert.deepEqual(sets[0].value, { available: true, sources: [], ignored: [windows] });
      await kit.until(page, () => document.querySelectorAll('#ignored-list .source-row').length === 1);
      assert.deepEqual(await names(), [[windows.name, windows.id]]);
      assert.deepEqual((await host.call('get_clipboard_sources')).ignored, [windows]);
      assert.equal(await page.textContent('#ignored-error'), '');
    });
  });
});

describe('desktop support', () => {
  it('the about section and the binding line come from the back end\'s answer', async () => {
    const sway = {
      session: 'Wayland',
      compositor: 'sway',
      shortcut: { works: false, reason: 'compositor-binding' },
      double_tap: { works: false, reason: 'no-global-keys' },
      paste: { works: false, reason: 'no-key-injection' },
      place: { works: true, reason: '' },
    };
    await withBackend(
      async (page, host) => {
        assert.deepEqual(await host.call('get_desktop_support'), sway);
        await dismissWelcome(page);
        await page.click('#settings-icon');
        await kit.waitForCall(page, 'get_desktop_support');
        await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
        // No shortcut saved yet: the panel shows Alt+Space chosen, and binds it.
        assert.equal(await page.textContent('#desktop-binding-line'), 'bindsym Mod1+space exec tidemark --toggle');
        assert.deepEqual(await page.$$eval('#shortcut-grid .shortcut-chip:disabled', (ns) => ns.map((n) => n.dataset.value)), ['Double Ctrl', 'Double Alt']);
        await page.click('#tab-about');
        const rows = await page.$$eval('#desktop-support .support-row', (ns) => ns.map((n) => n.querySelector('.support-status').textContent));
        assert.deepEqual(rows, ['Wayland（sway）', '需手动绑定', '不可用', '不可用', '可用']);
      },
      { before: (host) => host.call('__host.desktop_support', sway) },
    );
  });
});

describe('window and events', () => {
  it('fits, hides, stays on top and reacts to the host\'s events', async () => {
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      const height = async () => (await host.call('__host.window')).height;
      assert.equal(await height(), 366);

      await page.click('.view-tab[data-view="favorites"]');
      const favFit = await kit.lastFit(page);
      await kit.until(page, () => window.__test.calls.every((c) => c.settled));
      assert.equal(await height(), favFit);
      assert.ok(favFit > 366);
      await page.click('.view-tab[data-view="clipboard"]');

      await host.call('__host.emit', { event: 'no-shortcut' });
      await kit.until(page, () => !document.getElementById('no-shortcut-banner').hidden);
      await kit.until(page, () => window.__test.calls.every((c) => c.settled));
      assert.ok((await height()) > 366, 'the banner takes room in the fit');

      await host.call('__host.emit', { event: 'first-run' });
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      await page.click('#welcome-close');

      await page.click('.view-tab[data-view="favorites"]');
      await page.evaluate(() => document.activeElement.blur());
      await host.call('__host.emit', { event: 'launcher-shown' });
      await kit.until(page, () => document.activeElement.id === 'search-input');

      await page.click('#pin-icon');
      await kit.until(page, () => document.getElementById('pin-icon').classList.contains('active'));
      assert.equal((await host.call('__host.window')).always_on_top, true);

      await page.click('#close-icon');
      await kit.waitForCall(page, 'window.hide');
      assert.equal((await host.call('__host.window')).visible, false);

      const fits = await kit.calls(page, 'fit_window_height');
      assert.ok(fits.every((c) => c.ok && Number.isInteger(c.args.height)), 'every fit was a whole number the back end accepted');
    });
  });

  it('a launcher dragged narrow comes back at its full height with its full width', async () => {
    await withBackend(async (page, host) => {
      await dismissWelcome(page);
      const launcher = () => host.call('__host.window');
      assert.deepEqual(await launcher().then((w) => [w.width, w.height]), [360, 366]);

      // The user drags it narrow: the page takes its small layout, the back end hears nothing.
      await page.setViewportSize({ width: 200, height: 366 });
      await kit.until(page, () => getComputedStyle(document.getElementById('app-footer')).display === 'none');

      // A copy fits the window: the back end gives it its full width and the
      // height measured in the small layout; the web view then fills the window.
      await copy(page, host, 'copied while narrow');
      await kit.until(page, () => window.__test.calls.every((c) => c.settled));
      const fitted = await launcher();
      assert.equal(fitted.width, 360);
      await page.setViewportSize({ width: fitted.width, height: fitted.height });

      await kit.waitFor(async () => (await launcher()).height === 366, 'the full height once the width is back');
      assert.equal(await kit.lastFit(page), 366);

      // A later drag is the user's own: nothing snaps back.
      const fits = (await kit.calls(page, 'fit_window_height')).length;
      await page.setViewportSize({ width: 200, height: 366 });
      await kit.until(page, () => getComputedStyle(document.getElementById('app-footer')).display === 'none');
      await kit.sleep(300);
      assert.equal((await kit.calls(page, 'fit_window_height')).length, fits);
    });
  });
});
