// The favourite-name dialog, the settings panel and the banners.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { history, favorites, previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const message = (page, id = 'settings-error') =>
  page.$eval('#' + id, (n) => ({ text: n.textContent, success: n.classList.contains('success'), color: getComputedStyle(n).color }));
const rootColor = (page, token) => page.evaluate((t) => {
  const probe = document.createElement('span');
  probe.style.color = `var(${t})`;
  document.body.append(probe);
  const c = getComputedStyle(probe).color;
  probe.remove();
  return c;
}, token);

// Settles when the panel's reload has finished (its last step asks autostart).
async function afterReload(page, action) {
  const before = (await kit.calls(page, 'get_autostart_enabled')).length;
  await action();
  await kit.waitForCall(page, 'get_autostart_enabled', { count: before + 1 });
}

const openSettings = (page) => afterReload(page, () => page.click('#settings-icon'));

const chipValues = (page) => page.$$eval('#shortcut-grid .shortcut-chip', (ns) => ns.map((n) => n.dataset.value));
const activeChips = (page) => page.$$eval('#shortcut-grid .shortcut-chip.active', (ns) => ns.map((n) => n.dataset.value));
const saves = async (page) => (await kit.calls(page, 'save_settings')).map((c) => c.args);

describe('favourite-name dialog', () => {
  it('focuses the text area from the add button and adds the trimmed pair', async () => {
    await withPage({ state: { items: history(1), favorites: [] } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#fav-add-btn');
      await kit.until(page, () => document.activeElement.id === 'fav-text-input');
      assert.equal(await page.inputValue('#fav-text-input'), '');
      await page.keyboard.type('  line one');
      await page.keyboard.press('Enter'); // a line break in the text area
      await page.keyboard.type('line two  ');
      assert.equal(await kit.isShown(page, '#fav-name-modal'), true);
      await page.fill('#fav-name-input', '  两行  ');
      await page.click('#fav-name-ok');
      const adds = await kit.waitForCall(page, 'add_favorite_text');
      assert.deepEqual(adds.map((c) => c.args), [{ name: '两行', text: 'line one\nline two' }]);
      await kit.until(page, () => document.querySelectorAll('.fav-item').length === 1);
    });
  });

  it('closes without adding and without a message when a field is blank', async () => {
    const cases = [
      { name: '  ', text: 'something', how: 'ok' },
      { name: 'name', text: ' \n ', how: 'ok' },
      { name: 'name', text: 'text', how: 'cancel' },
      { name: 'name', text: 'text', how: 'overlay' },
    ];
    await withPage({ state: { items: history(1), favorites: [] } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      for (const c of cases) {
        await page.click('#fav-add-btn');
        await kit.until(page, () => document.activeElement.id === 'fav-text-input');
        await page.fill('#fav-text-input', c.text);
        await page.fill('#fav-name-input', c.name);
        if (c.how === 'ok') await page.click('#fav-name-ok');
        if (c.how === 'cancel') await page.click('#fav-name-cancel');
        if (c.how === 'overlay') await page.click('#fav-name-overlay', { position: { x: 4, y: 4 } });
        assert.equal(await kit.isShown(page, '#fav-name-modal'), false, JSON.stringify(c));
      }
      await kit.sleep(80);
      assert.equal((await kit.calls(page, 'add_favorite_text')).length, 0);
      assert.equal(await page.$$eval('.settings-message', (ns) => ns.map((n) => n.textContent).join('')), '');
    });
  });
});

describe('editing a favourite', () => {
  const favs = favorites([
    ['个人地址', 'Example Road 88'],
    ['启动命令', 'git log --oneline'],
    ['会议', 'notes'],
  ]);
  const names = async (page) => (await kit.listState(page)).map((r) => [r.id, r.name, r.text]);
  const dialog = (page) =>
    page.evaluate(() => ({
      title: document.getElementById('fav-name-title').textContent,
      ok: document.getElementById('fav-name-ok').textContent,
      name: document.getElementById('fav-name-input').value,
      text: document.getElementById('fav-text-input').value,
      error: document.getElementById('fav-name-error').hidden ? null : document.getElementById('fav-name-error').textContent,
    }));
  async function openEdit(page, id) {
    await page.hover(`.clip-item[data-id="${id}"]`);
    await page.click(`.clip-item[data-id="${id}"] .clip-action-btn`);
    await page.click(`.clip-item[data-id="${id}"] [data-action="fav-edit"]`);
    await kit.until(page, () => document.activeElement.id === 'fav-name-input');
  }

  it('opens filled from the menu, saves the trimmed pair in the same place, and the search finds the new name', async () => {
    await withPage({ state: { items: history(1), favorites: favs } }, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await openEdit(page, 'fav2');
      assert.deepEqual(await dialog(page), { title: '编辑常用文本', ok: '保存', name: '启动命令', text: 'git log --oneline', error: null });
      await page.fill('#fav-text-input', '  ./deploy.sh\n--prod  ');
      await page.fill('#fav-name-input', ' 部署步骤 ');
      await page.press('#fav-name-input', 'Enter');
      const edits = await kit.waitForCall(page, 'update_favorite_text');
      assert.deepEqual(edits.map((c) => c.args), [{ id: 'fav2', name: '部署步骤', text: './deploy.sh\n--prod' }]);
      await kit.until(page, () => document.querySelectorAll('.fav-item .fav-name')[1]?.textContent === '部署步骤');
      assert.equal(await kit.isShown(page, '#fav-name-modal'), false);
      assert.deepEqual(await names(page), [
        ['fav1', '个人地址', 'Example Road 88'],
        ['fav2', '部署步骤', './deploy.sh\n--prod'],
        ['fav3', '会议', 'notes'],
      ]);

      await page.fill('#search-input', 'bsbz');
      await kit.until(page, () => Array.from(document.querySelectorAll('.fav-item .fav-name')).map((n) => n.textContent).join() === '部署步骤');

      // The add button opens the dialog as an addition again.
      await page.fill('#search-input', '');
      await page.click('#fav-add-btn');
      await kit.until(page, () => document.activeElement.id === 'fav-text-input');
      assert.deepEqual(await dialog(page), { title: '添加至常用文本', ok: '确定', name: '', text: '', error: null });
    });
  });

  it('shows a refusal in the dialog and keeps what was typed, until cancelled', async () => {
    const blank = '名字和内容都不能为空';
    const gone = '找不到这条常用文本，可能已被删除';
    const cases = [
      { name: '启动命令', text: ' \n ', error: blank },
      { name: '  ', text: 'git status', error: blank },
      { name: '命令', text: 'git status', error: gone, before: (page) => page.evaluate(() => window.tidemark.invoke('delete_favorite_text', { id: 'fav2' })) },
    ];
    await withPage({ state: { items: history(1), favorites: favs } }, async (page, { logs }) => {
      await page.click('.view-tab[data-view="favorites"]');
      const loads = (await kit.calls(page, 'get_favorite_texts')).length;
      for (const [i, c] of cases.entries()) {
        if (c.before) await c.before(page);
        await openEdit(page, 'fav2');
        await page.fill('#fav-text-input', c.text);
        await page.fill('#fav-name-input', c.name);
        await page.click('#fav-name-ok');
        await kit.waitForCall(page, 'update_favorite_text', { count: i + 1 });
        await kit.until(page, () => !document.getElementById('fav-name-error').hidden);
        assert.deepEqual(await dialog(page), { title: '编辑常用文本', ok: '保存', name: c.name, text: c.text, error: c.error }, JSON.stringify(c));
        assert.equal(await kit.isShown(page, '#fav-name-modal'), true);
        await page.click('#fav-name-cancel');
        assert.equal(await kit.isShown(page, '#fav-name-modal'), false);
      }
      assert.equal((await kit.calls(page, 'get_favorite_texts')).length, loads, 'no reload after a refusal');
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    });
  });
});

describe('settings panel: shortcut', () => {
  it('shows the chips the back end finds free, or all nine when the probe fails', async () => {
    const cases = [
      { init: () => window.__test.override('filter_available_shortcuts', () => ['Alt+V', 'Double Alt']), chips: ['Alt+V', 'Double Alt'] },
      { init: () => window.__test.override('filter_available_shortcuts', () => []), chips: [] },
      { init: () => window.__test.override('filter_available_shortcuts', () => Promise.reject('probe failed')), chips: null },
    ];
    const all = ['Alt+Space', 'Alt+V', 'Alt+Shift+V', 'Alt+`', 'Ctrl+Shift+V', 'Ctrl+Alt+V', 'Win+Shift+V', 'Double Ctrl', 'Double Alt'];
    for (const c of cases) {
      await withPage({ init: [c.init] }, async (page) => {
        await openSettings(page);
        assert.deepEqual(await chipValues(page), c.chips ?? all);
        const probes = await kit.calls(page, 'filter_available_shortcuts');
        assert.deepEqual(probes[0].args, { shortcuts: all });
      });
    }
  });

  it('labels chips as key caps, double taps as "双击" and one cap', async () => {
    await withPage({}, async (page) => {
      await openSettings(page);
      const labels = await page.$$eval('#shortcut-grid .shortcut-chip', (ns) =>
        ns.map((n) => Array.from(n.children).map((c) => `${c.className}:${c.textContent}`).join(' ')),
      );
      assert.equal(labels[0], 'chip-key:Alt chip-plus:+ chip-key:Space');
      assert.equal(labels[2], 'chip-key:Alt chip-plus:+ chip-key:Shift chip-plus:+ chip-key:V');
      assert.equal(labels[7], 'chip-word:双击  chip-key:Ctrl');
      assert.equal(labels[8], 'chip-word:双击  chip-key:Alt');
    });
  });

  it('marks the stored shortcut when the panel opens, without saving', async () => {
    const cases = [
      { stored: 'Ctrl+Alt+V', chips: ['Ctrl+Alt+V'], custom: null },
      { stored: 'Alt+F1', chips: [], custom: 'Alt+F1' },
      { stored: null, chips: ['Alt+Space'], custom: null },
      { stored: 'alt+v', chips: [], custom: 'alt+v' },
    ];
    for (const c of cases) {
      await withPage({ state: { items: [], shortcut: c.stored } }, async (page) => {
        await openSettings(page);
        await kit.until(page, (n) => document.querySelectorAll('#shortcut-grid .shortcut-chip.active').length === n || document.getElementById('shortcut-custom').classList.contains('visible'), c.chips.length);
        assert.deepEqual(await activeChips(page), c.chips, String(c.stored));
        const custom = await page.$eval('#shortcut-custom', (n) => n.classList.contains('visible'));
        assert.equal(custom, c.custom !== null, String(c.stored));
        if (c.custom) {
          assert.equal(await page.inputValue('#shortcut-input'), c.custom);
          await kit.until(page, () => document.activeElement.id === 'shortcut-input');
        }
        assert.equal(await page.textContent('#about-shortcut'), c.stored ?? '未注册');
        assert.deepEqual(await saves(page), []);
      });
    }
  });

  it('saves a chip at once and shows what is in effect', async () => {
    await withPage({ state: { items: [], shortcut: 'Alt+Space', theme: 'light' } }, async (page) => {
      await openSettings(page);
      await page.click('#shortcut-grid .shortcut-chip[data-value="Double Ctrl"]');
      await kit.waitForCall(page, 'save_settings');
      await kit.until(page, () => document.getElementById('settings-error').textContent !== '');
      assert.deepEqual(await saves(page), [{ settings: { shortcut: 'Double Ctrl', theme: 'light' } }]);
      const m = await message(page);
      assert.deepEqual([m.text, m.success], ['已保存：双击 Ctrl', true]);
      assert.equal(m.color, await rootColor(page, '--primary'));
      // Displays follow: empty state and welcome show one cap.
      await kit.until(page, () => document.getElementById('empty-primary-shortcut').textContent === '双击 Ctrl');
      assert.equal(await page.textContent('#welcome-shortcut'), '双击 Ctrl');
      await kit.until(page, () => document.querySelector('#shortcut-grid .shortcut-chip.active')?.dataset.value === 'Double Ctrl');
      assert.equal(await page.textContent('#about-shortcut'), '双击 Ctrl');
      // The grid is probed again after the save, then the settings reloaded.
      assert.ok((await kit.calls(page, 'filter_available_shortcuts')).length >= 2);
    });
  });

  it('normalises and checks a custom shortcut before sending it', async () => {
    const RULE = '快捷键必须包含至少一个修饰键（Alt/Ctrl/Shift/Win）和一个普通键';
    const cases = [
      { typed: 'Alt+F1', sent: 'Alt+F1' },
      { typed: '  ctrl ＋ 。 ', sent: 'ctrl+.' },
      { typed: 'Ctrl++Shift +  V', sent: 'Ctrl+Shift+V' },
      { typed: 'Alt，', sent: null, error: RULE },
      { typed: 'Alt+Shift', sent: 'Alt+Shift' },
      { typed: 'F1', sent: null, error: RULE },
      { typed: 'Alt', sent: null, error: RULE },
      { typed: 'Hyper+K', sent: null, error: RULE },
      { typed: 'COMMAND+K', sent: 'COMMAND+K' },
      { typed: 'double alt', sent: 'double alt' },
    ];
    await withPage({ state: { items: [], theme: 'dark' } }, async (page) => {
      await openSettings(page);
      await page.click('#shortcut-custom-toggle');
      assert.deepEqual(await activeChips(page), []);
      for (const [i, c] of cases.entries()) {
        const before = (await saves(page)).length;
        // The panel reloads after each save and may turn the row back into a chip.
        await page.click('#shortcut-custom-toggle');
        await page.fill('#shortcut-input', c.typed);
        const submit = () => (i % 2 ? page.press('#shortcut-input', 'Enter') : page.click('#shortcut-custom-save'));
        if (c.sent === null) {
          await submit();
          await kit.sleep(80);
          assert.equal((await saves(page)).length, before, c.typed);
          assert.deepEqual((({ text, success }) => ({ text, success }))(await message(page)), { text: c.error, success: false }, c.typed);
        } else {
          await afterReload(page, submit);
          const last = (await saves(page)).pop();
          assert.deepEqual(last, { settings: { shortcut: c.sent, theme: 'dark' } }, c.typed);
          assert.equal((await message(page)).text, '已保存：' + (c.sent === 'double alt' ? '双击 Alt' : c.sent), c.typed);
        }
      }
    });
  });

  it('an empty custom box removes the shortcut', async () => {
    await withPage({ state: { items: [] } }, async (page) => {
      await openSettings(page);
      await page.click('#shortcut-custom-toggle');
      await page.fill('#shortcut-input', '   ');
      await page.click('#shortcut-custom-save');
      await kit.waitForCall(page, 'save_settings');
      assert.deepEqual((await saves(page))[0].settings.shortcut, null);
      await kit.until(page, () => document.getElementById('settings-error').textContent === '已取消快捷键');
      assert.equal((await message(page)).success, true);
      await kit.until(page, () => document.getElementById('empty-primary-shortcut').textContent === '未注册');
      assert.equal(await page.textContent('#welcome-shortcut'), '快捷键未注册');
      const errorColor = await rootColor(page, '--error');
      assert.equal(await page.$eval('#empty-primary-shortcut .shortcut-unregistered', (n) => getComputedStyle(n).color), errorColor);
      assert.equal(await page.$eval('#welcome-shortcut .shortcut-unregistered', (n) => getComputedStyle(n).color), errorColor);
      // Nothing stored: the panel marks "Alt+Space" again, without saving.
      await kit.until(page, () => document.querySelector('#shortcut-grid .shortcut-chip.active')?.dataset.value === 'Alt+Space');
      assert.equal((await saves(page)).length, 1);
    });
  });

  it('shows the back end\'s refusal and then the shortcut really in effect', async () => {
    const refusal = '无法注册快捷键: Alt+V，可能已被其他程序占用';
    await withPage({ state: { items: [], shortcut: 'Ctrl+Alt+V' } }, async (page, { logs }) => {
      await page.evaluate((r) => window.__test.override('save_settings', () => Promise.reject(r)), refusal);
      await openSettings(page);
      const shortcutLoads = (await kit.calls(page, 'get_global_shortcut')).length;
      await page.click('#shortcut-grid .shortcut-chip[data-value="Alt+V"]');
      await kit.until(page, () => document.getElementById('settings-error').textContent.startsWith('保存失败'));
      const m = await message(page);
      assert.equal(m.text, '保存失败: ' + refusal);
      assert.equal(m.color, await rootColor(page, '--error'));
      await kit.waitForCall(page, 'get_global_shortcut', { count: shortcutLoads + 1 });
      await kit.until(page, () => document.querySelector('#shortcut-grid .shortcut-chip.active')?.dataset.value === 'Ctrl+Alt+V');
      assert.equal(logs.filter((l) => l.type === 'pageerror').length, 0);
    });
  });

  it('empties the shortcut message on close and on reopening', async () => {
    await withPage({ state: { items: [] } }, async (page) => {
      await openSettings(page);
      await page.click('#shortcut-custom-toggle');
      await page.fill('#shortcut-input', 'F1');
      await page.click('#shortcut-custom-save');
      assert.notEqual((await message(page)).text, '');
      await page.click('#settings-close');
      assert.equal(await kit.isShown(page, '#settings-modal'), false);
      assert.equal((await message(page)).text, '');
      await page.click('#settings-icon');
      assert.equal(await page.$eval('.settings-tab.active', (n) => n.dataset.tab), 'shortcut');
      await page.click('#settings-overlay', { position: { x: 3, y: 3 } });
      assert.equal(await kit.isShown(page, '#settings-modal'), false);
    });
  });
});

describe('settings panel: general and about', () => {
  it('switches tabs without changing the panel size', async () => {
    await withPage({}, async (page) => {
      await openSettings(page);
      const sizes = [];
      for (const tab of ['general', 'ignored', 'about', 'shortcut']) {
        await page.click(`#tab-${tab}`);
        const shown = await page.$$eval('.settings-section', (ns) => ns.filter((n) => !n.hidden).map((n) => n.id));
        assert.deepEqual(shown, ['section-' + tab]);
        assert.deepEqual(await page.$$eval('.settings-tab.active', (ns) => ns.map((n) => n.id)), ['tab-' + tab]);
        sizes.push(await page.$eval('#settings-panel', (n) => `${n.offsetWidth}x${n.offsetHeight}`));
      }
      assert.equal(new Set(sizes).size, 1, sizes.join(' '));
    });
  });

  it('puts the autostart switch back and explains when the change fails', async () => {
    await withPage({}, async (page) => {
      await openSettings(page);
      await page.click('#tab-general');
      await page.evaluate(() => window.__test.override('set_autostart_enabled', () => Promise.reject('permission denied')));
      await page.click('.switch-row');
      await kit.waitForCall(page, 'set_autostart_enabled');
      await kit.until(page, () => document.getElementById('autostart-error').textContent !== '');
      assert.equal(await page.isChecked('#autostart-toggle'), false);
      assert.deepEqual((await kit.calls(page, 'set_autostart_enabled'))[0].args, { enabled: true });
      assert.deepEqual((({ text, success }) => ({ text, success }))(await message(page, 'autostart-error')), { text: '设置失败: permission denied', success: false });

      // The message outlives closing the panel, and goes with the next change.
      await page.click('#settings-close');
      await openSettings(page);
      await page.click('#tab-general');
      assert.equal((await message(page, 'autostart-error')).text, '设置失败: permission denied');
      await page.evaluate(() => window.__test.clearOverride('set_autostart_enabled'));
      await page.click('.switch-row');
      await kit.waitForCall(page, 'set_autostart_enabled', { count: 2 });
      assert.equal((await message(page, 'autostart-error')).text, '');
      assert.equal(await page.isChecked('#autostart-toggle'), true);
    });
  });

  it('shows the app info, with fall-backs for empty fields', async () => {
    const cases = [
      { info: { name: 'tidemark', version: '1.0.4', identifier: 'com.ferngate.app' }, name: 'tidemark', version: '版本 1.0.4' },
      { info: { name: '', version: '' }, name: 'Zelvo', version: '版本 1.0.1' },
      { info: { name: null, version: null, identifier: 'x' }, name: 'Zelvo', version: '版本 1.0.1' },
    ];
    for (const c of cases) {
      await withPage({ init: [[(info) => window.__test.override('get_app_info', () => info), c.info]] }, async (page) => {
        await openSettings(page);
        await page.click('#tab-about');
        await kit.waitForCall(page, 'get_app_info');
        assert.equal(await page.textContent('#about-name'), c.name);
        assert.equal(await page.textContent('#about-version'), c.version);
      });
    }
  });
});

describe('banners', () => {
  it('the welcome banner shows at first run, blocks list keys and ends only by its button', async () => {
    await withPage({ welcome: true }, async (page) => {
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
      assert.equal(await page.textContent('.welcome-title'), '欢迎使用 Zelvo');
      await page.keyboard.press('1');
      await page.click('#welcome-banner', { position: { x: 5, y: 5 } });
      await kit.sleep(80);
      assert.equal((await kit.calls(page, 'paste_text')).length, 0);
      assert.equal(await kit.isShown(page, '#welcome-banner'), true);
      await page.click('#welcome-close');
      assert.equal(await kit.isShown(page, '#welcome-banner'), false);
      await kit.waitForCall(page, 'complete_first_run');
    });
  });

  it('the no-shortcut banner stays until a save answers with a shortcut', async () => {
    await withPage({ state: { items: history(2) } }, async (page) => {
      await page.evaluate(() => window.__test.emit('no-shortcut'));
      assert.equal(await kit.isShown(page, '#no-shortcut-banner'), true);
      assert.equal((await page.textContent('#no-shortcut-banner .no-shortcut-text')), 'Alt+Space 和 Alt+V 均已被占用，全局快捷键未注册。点击左下角 ⚙ 设置一个可用快捷键。');
      // The banner sends the user where the settings button is.
      const where = await page.evaluate(() => {
        const app = document.getElementById('app').getBoundingClientRect();
        const button = document.getElementById('settings-icon').getBoundingClientRect();
        return { left: button.right <= app.left + app.width / 2, bottom: button.top >= app.top + app.height / 2 };
      });
      assert.deepEqual(where, { left: true, bottom: true });

      await openSettings(page);
      await page.click('#shortcut-custom-toggle');
      await page.click('#shortcut-custom-save'); // empty: removes the shortcut, answer null
      await kit.until(page, () => document.getElementById('settings-error').textContent === '已取消快捷键');
      assert.equal(await kit.isShown(page, '#no-shortcut-banner'), true);

      await page.click('#shortcut-grid .shortcut-chip[data-value="Alt+V"]');
      await kit.until(page, () => document.getElementById('settings-error').textContent === '已保存：Alt+V');
      assert.equal(await kit.isShown(page, '#no-shortcut-banner'), false);
      assert.equal(await kit.lastFit(page), 366);
    });
  });
});
