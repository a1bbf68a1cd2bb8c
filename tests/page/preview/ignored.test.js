// The settings panel's ignored programs: the switch of a program seen
// copying, the saved list and its remove buttons, a desktop that never tells
// who copied, failures, and the fit at the launcher's size.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const KEEPASS = { id: '/usr/bin/keepassxc', name: 'keepassxc' };
const TERMINAL = { id: '/usr/bin/gnome-terminal-server', name: 'gnome-terminal' };
const WINDOWS_KEEPASS = { id: 'C:\\Program Files\\KeePass Password Safe 2\\KeePass.exe', name: 'KeePass' };

const NO_SOURCES = '还没有看到哪个程序复制过内容。';
const NONE_IGNORED = '没有忽略任何程序。';

async function openTab(page) {
  const before = (await kit.calls(page, 'get_clipboard_sources')).length;
  await page.click('#settings-icon');
  await page.click('#tab-ignored');
  await kit.waitForCall(page, 'get_clipboard_sources', { count: before + 1 });
}

// What the tab shows: each list as rows of [name, tooltip, switch on | button
// text], or its empty line; the recent list as null when it is not shown.
const shownTab = (page) =>
  page.evaluate(() => {
    const shown = (id) => document.getElementById(id).offsetParent !== null;
    const rows = (id) => {
      const list = document.getElementById(id);
      const empty = list.querySelector('.source-empty');
      if (empty) return empty.textContent;
      return Array.from(list.querySelectorAll('.source-row')).map((r) => {
        const name = r.querySelector('.source-name');
        const input = r.querySelector('input[type="checkbox"]');
        return [name.textContent, name.title, input ? input.checked : r.querySelector('.source-remove').textContent];
      });
    };
    return {
      unavailable: shown('sources-unavailable'),
      recent: shown('sources-recent') ? rows('source-list') : null,
      ignored: rows('ignored-list'),
      message: document.getElementById('ignored-error').textContent,
    };
  });

const until = (page, want) => kit.until(page, (w) => {
  const list = document.getElementById(w.list);
  const empty = list.querySelector('.source-empty');
  return w.rows === 0 ? !!empty : !empty && list.querySelectorAll('.source-row').length === w.rows;
}, want);

const switchOf = (id) => `#source-list .source-row[data-id="${id}"] .source-switch`;
const removeOf = (id) => `#ignored-list .source-row[data-id="${id}"] .source-remove`;
const setCalls = async (page) => (await kit.calls(page, 'set_source_ignored')).map((c) => c.args);
const errors = (logs) => logs.filter((l) => l.type === 'error' || l.type === 'pageerror');

describe('ignored programs', () => {
  it('a program switched to 不记录 joins the saved list; removing it turns the switch off', async () => {
    await withPage({ state: {} }, async (page, { logs }) => {
      await openTab(page);
      assert.deepEqual(await shownTab(page), {
        unavailable: false,
        recent: [
          ['keepassxc', '/usr/bin/keepassxc', false],
          ['gnome-terminal', '/usr/bin/gnome-terminal-server', false],
        ],
        ignored: NONE_IGNORED,
        message: '',
      });

      await page.click(switchOf(KEEPASS.id));
      await until(page, { list: 'ignored-list', rows: 1 });
      assert.deepEqual(await setCalls(page), [{ id: KEEPASS.id, ignored: true }]);
      const ignoring = {
        unavailable: false,
        recent: [
          ['keepassxc', '/usr/bin/keepassxc', true],
          ['gnome-terminal', '/usr/bin/gnome-terminal-server', false],
        ],
        ignored: [['keepassxc', '/usr/bin/keepassxc', '移除']],
        message: '',
      };
      assert.deepEqual(await shownTab(page), ignoring);

      // The back end's list is what the tab shows the next time it opens.
      await page.click('#settings-close');
      await openTab(page);
      assert.deepEqual(await shownTab(page), ignoring);

      await page.click(removeOf(KEEPASS.id));
      await until(page, { list: 'ignored-list', rows: 0 });
      assert.deepEqual((await setCalls(page))[1], { id: KEEPASS.id, ignored: false });
      const after = await shownTab(page);
      assert.deepEqual(after.recent[0], ['keepassxc', '/usr/bin/keepassxc', false]);
      assert.equal(after.ignored, NONE_IGNORED);

      // The switch works back the same way.
      await page.click(switchOf(TERMINAL.id));
      await until(page, { list: 'ignored-list', rows: 1 });
      await page.click(switchOf(TERMINAL.id));
      await until(page, { list: 'ignored-list', rows: 0 });
      assert.deepEqual((await setCalls(page)).slice(2), [
        { id: TERMINAL.id, ignored: true },
        { id: TERMINAL.id, ignored: false },
      ]);
      assert.deepEqual(errors(logs), []);
    });
  });

  it('on a desktop that never tells who copied says so, and still lists the ignored programs to remove', async () => {
    await withPage({ state: { sourcesAvailable: false, ignored: [KEEPASS, WINDOWS_KEEPASS] } }, async (page) => {
      await openTab(page);
      assert.equal(await kit.isShown(page, '#sources-unavailable'), true);
      assert.equal(await page.textContent('#sources-unavailable'), '此桌面不告诉程序是谁复制的，无法按程序忽略。');
      assert.deepEqual(await shownTab(page), {
        unavailable: true,
        recent: null,
        ignored: [
          ['keepassxc', '/usr/bin/keepassxc', '移除'],
          ['KeePass', WINDOWS_KEEPASS.id, '移除'],
        ],
        message: '',
      });
      await page.click(removeOf(KEEPASS.id));
      await until(page, { list: 'ignored-list', rows: 1 });
      assert.deepEqual(await setCalls(page), [{ id: KEEPASS.id, ignored: false }]);
      await page.click('#ignored-list .source-remove');
      await until(page, { list: 'ignored-list', rows: 0 });
      assert.deepEqual((await setCalls(page))[1], { id: WINDOWS_KEEPASS.id, ignored: false });
      assert.deepEqual(await shownTab(page), { unavailable: true, recent: null, ignored: NONE_IGNORED, message: '' });
    });
  });

  it('keeps up with copies while the tab is in sight, and asks nothing while it is not', async () => {
    await withPage({ state: { sources: [] } }, async (page) => {
      await openTab(page);
      assert.equal((await shownTab(page)).recent, NO_SOURCES);

      await page.evaluate((p) => window.__MOCK__.simulateCopy('from the terminal', p), TERMINAL);
      await until(page, { list: 'source-list', rows: 1 });
      await page.evaluate((p) => window.__MOCK__.simulateCopy('a password', p), KEEPASS);
      await until(page, { list: 'source-list', rows: 2 });
      assert.deepEqual((await shownTab(page)).recent.map((r) => r[0]), ['keepassxc', 'gnome-terminal']);

      for (const away of ['#tab-general', '#settings-close']) {
        await page.click(away);
        const asked = (await kit.calls(page, 'get_clipboard_sources')).length;
        const loads = (await kit.calls(page, 'get_clipboard_history')).length;
        await page.evaluate(() => window.__MOCK__.simulateCopy('while away'));
        await kit.waitForCall(page, 'get_clipboard_history', { count: loads + 1 });
        assert.equal((await kit.calls(page, 'get_clipboard_sources')).length, asked, away);
        if (away === '#tab-general') await page.click('#tab-ignored');
      }
    });
  });

  it('puts the switch back and says why when a change fails, and a failed load says so until one succeeds', async () => {
    await withPage({ state: {} }, async (page, { logs }) => {
      await openTab(page);
      await page.evaluate(() => window.__test.override('set_source_ignored', () => Promise.reject('config folder is read-only')));
      await page.click(switchOf(KEEPASS.id));
      await kit.until(page, () => document.getElementById('ignored-error').textContent !== '');
      const failed = await shownTab(page);
      assert.equal(failed.message, '设置失败: config folder is read-only');
      assert.deepEqual(failed.recent[0], ['keepassxc', KEEPASS.id, false]);
      assert.equal(failed.ignored, NONE_IGNORED);
      assert.equal(await page.$eval('#ignored-error', (n) => n.classList.contains('success')), false);

      // The next change takes the message away.
      await page.evaluate(() => window.__test.clearOverride('set_source_ignored'));
      await page.click(switchOf(KEEPASS.id));
      await until(page, { list: 'ignored-list', rows: 1 });
      assert.equal((await shownTab(page)).message, '');

      await page.evaluate(() => window.__test.override('get_clipboard_sources', () => Promise.reject('unknown command: get_clipboard_sources')));
      await page.click('#tab-general');
      await page.click('#tab-ignored');
      await kit.until(page, () => document.getElementById('ignored-error').textContent !== '');
      assert.equal((await shownTab(page)).message, '读取失败: unknown command: get_clipboard_sources');
      await page.evaluate(() => window.__test.clearOverride('get_clipboard_sources'));
      await page.click('#tab-general');
      await page.click('#tab-ignored');
      await kit.until(page, () => document.getElementById('ignored-error').textContent === '');
      assert.deepEqual((await shownTab(page)).ignored, [['keepassxc', KEEPASS.id, '移除']]);
      assert.deepEqual(errors(logs), []);
    });
  });

  it('the preview refuses what the back end refuses', async () => {
    const cases = [{ id: '', ignored: true }, { ignored: true }, { id: 7, ignored: true }, { id: KEEPASS.id }, { id: KEEPASS.id, ignored: 'yes' }];
    await withPage({ state: {} }, async (page) => {
      for (const args of cases) {
        const answer = await page.evaluate((a) => window.tidemark.invoke('set_source_ignored', a).then(() => 'accepted', (e) => String(e)), args);
        assert.match(answer, /^set_source_ignored: /, JSON.stringify(args));
      }
      assert.deepEqual((await page.evaluate(() => window.tidemark.invoke('get_clipboard_sources', {}))).ignored, []);
    });
  });

  it('fits the launcher: a long name gives way to its switch and button, nothing overflows sideways', async () => {
    const long = { id: '/opt/an-application-vendor/bin/an-application-with-a-very-long-program-name', name: 'an-application-with-a-very-long-program-name' };
    await withPage({ viewport: { width: 360, height: 366 }, state: { sources: [long, KEEPASS], ignored: [long] } }, async (page) => {
      await openTab(page);
      const fit = await page.evaluate(() => {
        const out = [];
        const inside = (node, box, what) => {
          const r = node.getBoundingClientRect();
          const b = box.getBoundingClientRect();
          if (r.left < b.left - 0.5 || r.right > b.right + 0.5) out.push(`${what} sticks out: ${r.left}-${r.right} of ${b.left}-${b.right}`);
        };
        const content = document.querySelector('.settings-content');
        if (content.scrollWidth > content.clientWidth) out.push(`content scrolls sideways: ${content.scrollWidth} > ${content.clientWidth}`);
        for (const row of document.querySelectorAll('#section-ignored .source-row')) {
          for (const part of row.children) inside(part, row, `${row.dataset.id} ${part.className}`);
          inside(row, content, `row ${row.dataset.id}`);
        }
        for (const tab of document.querySelectorAll('.settings-tab')) {
          if (tab.scrollWidth > tab.clientWidth) out.push(`tab ${tab.id} overflows: ${tab.scrollWidth} > ${tab.clientWidth}`);
        }
        const names = Array.from(document.querySelectorAll('#section-ignored .source-name'));
        const cut = names.filter((n) => n.scrollWidth > n.clientWidth && getComputedStyle(n).textOverflow === 'ellipsis').map((n) => n.textContent);
        return { out, cut, titles: names.map((n) => n.title) };
      });
      assert.deepEqual(fit.out, []);
      assert.deepEqual(fit.cut, [long.name, long.name]);
      assert.deepEqual(fit.titles, [long.id, KEEPASS.id, long.id]);
    });
  });
});
