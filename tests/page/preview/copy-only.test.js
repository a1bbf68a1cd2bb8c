// Where the desktop lets no program type, a paste only reaches the
// clipboard: the launcher says so for a moment before it hides.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const kit = require('../support/kit');
const { history, previewSuite } = require('../support/preview-state');

const { withPage } = previewSuite();

const TEXT = '已复制，按 Ctrl+V 粘贴';

const noticeTexts = (page) => page.$$eval('#copy-only-notice .copy-only-notice', (ns) => ns.map((n) => n.querySelector('.copy-only-text').textContent));

const errors = (logs) => logs.filter((l) => l.type === 'error' || l.type === 'pageerror');

describe('copy-only paste', () => {
  it('shows where the entry went, inside the launcher above the footer, then takes the notice away', async () => {
    await withPage({ state: { items: history(3), desktop: 'gnome-copy-only' } }, async (page, { logs }) => {
      await page.keyboard.press('1');
      const [paste] = await kit.waitForCall(page, 'paste_text');
      assert.deepEqual([paste.args.text, paste.ok, paste.value], ['item 1', true, null]);

      assert.deepEqual(await noticeTexts(page), [TEXT]);
      assert.equal(await kit.isShown(page, '#copy-only-notice .copy-only-notice'), true);
      assert.equal(await page.getAttribute('#copy-only-notice', 'role'), 'status');
      const where = await page.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        const n = box('#copy-only-notice .copy-only-notice');
        const app = box('#app');
        const footer = box('#app-footer');
        return { inside: n.left >= app.left && n.right <= app.right && n.top >= app.top, aboveFooter: n.bottom <= footer.top };
      });
      assert.deepEqual(where, { inside: true, aboveFooter: true });
      // The notice is the paste's only word: no claim that it pasted.
      assert.deepEqual(await page.$$eval('.preview-toast', (ns) => ns.map((n) => n.textContent)), []);

      await kit.until(page, () => document.querySelector('#copy-only-notice').childElementCount === 0);
      assert.deepEqual(errors(logs), []);
    });
  });

  it('is not shown where the desktop types the keys', async () => {
    for (const desktop of ['x11', 'gnome']) {
      await withPage({ state: { items: history(3), desktop } }, async (page) => {
        await page.keyboard.press('1');
        // The preview tells the page before it answers: once answered, a
        // notice would be there.
        await kit.waitForCall(page, 'paste_text');
        await kit.until(page, () => Array.from(document.querySelectorAll('.preview-toast')).some((n) => n.textContent === '已粘贴：item 1'));
        assert.deepEqual(await noticeTexts(page), [], desktop);
      });
    }
  });

  it('goes as soon as the launcher is shown again or a new copy arrives; a second paste shows it once', async () => {
    for (const event of ['launcher-shown', 'clipboard-update']) {
      await withPage({ state: { items: history(3) } }, async (page) => {
        await page.evaluate(() => {
          window.__test.emit('paste-copy-only');
          window.__test.emit('paste-copy-only');
        });
        assert.deepEqual(await noticeTexts(page), [TEXT], event);
        await page.evaluate((e) => window.__test.emit(e), event);
        assert.deepEqual(await noticeTexts(page), [], event);
      });
    }
  });
});
