// Pictures of the page for a person to look at: both themes, both views,
// the settings panel with its ignored programs, the favourite edit dialog,
// the welcome banner and the
// copy-only notice, saved into the build folder.
'use strict';

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const kit = require('../support/kit');
const { previewSuite, storedState } = require('../support/preview-state');

const preview = previewSuite();

// The launcher's own size: 360 wide, fitted to 366 high in the history view.
const viewport = { width: 360, height: 366 };

async function shoot(options, name, arrange) {
  const { page, context } = await preview.open({ viewport, ...options });
  try {
    // Outside the stage the page fills the window, as it does in the launcher.
    await page.evaluate(() => {
      document.documentElement.style.background = 'transparent';
      const app = document.querySelector('.app-container').style;
      app.width = '';
      app.height = '';
      app.boxShadow = '';
    });
    if (arrange) await arrange(page);
    await kit.sleep(350); // let fades finish
    const file = await kit.screenshot(page, name, null);
    assert.ok(fs.statSync(file).size > 1000, file);
  } finally {
    await context.close();
  }
}

for (const look of ['light', 'dark']) {
  const storage = { 'tidemark.theme': look };
  const init = [[(t) => window.__test.override('get_settings', (a, passOn) => passOn().then((s) => ({ ...s, theme: t }))), look]];

  it(`history view, ${look}`, async () => {
    await shoot({ storage, init }, `history-${look}`, async (page) => {
      await page.hover('.clip-item[data-id="m1"]');
    });
  });

  it(`favourites view, ${look}`, async () => {
    await shoot({ storage, init, viewport: { width: 360, height: 410 } }, `favorites-${look}`, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.click('#search-input');
    });
  });

  it(`settings panel, ${look}`, async () => {
    await shoot({ storage, init }, `settings-${look}`, async (page) => {
      await page.click('#settings-icon');
      await kit.waitForCall(page, 'get_autostart_enabled', { count: 2 });
    });
  });

  it(`settings panel on sway, ${look}`, async () => {
    const sway = { storage: { ...storage, 'zelvo_mock_state_v1': storedState({ desktop: 'sway', shortcut: 'Alt+Shift+V', theme: look }) }, init };
    await shoot({ ...sway, viewport: { width: 360, height: 540 } }, `settings-sway-shortcut-${look}`, async (page) => {
      await page.click('#settings-icon');
      await kit.until(page, () => document.getElementById('desktop-binding-line').textContent !== '');
    });
    await shoot({ ...sway, viewport: { width: 360, height: 540 } }, `settings-sway-about-${look}`, async (page) => {
      await page.click('#settings-icon');
      await page.click('#tab-about');
      await kit.until(page, () => document.querySelectorAll('#desktop-support .support-row').length === 5);
      await page.$eval('.settings-content', (n) => { n.scrollTop = n.scrollHeight; });
    });
  });

  it(`settings panel, ignored programs, ${look}`, async () => {
    const ignored = [
      { id: '/usr/bin/keepassxc', name: 'keepassxc' },
      { id: 'C:\\Program Files\\KeePass Password Safe 2\\KeePass.exe', name: 'KeePass Password Safe 2' },
    ];
    const state = { storage: { ...storage, 'zelvo_mock_state_v1': storedState({ theme: look, ignored }) }, init };
    await shoot(state, `settings-ignored-${look}`, async (page) => {
      await page.click('#settings-icon');
      await page.click('#tab-ignored');
      await kit.until(page, () => document.querySelectorAll('#section-ignored .source-row').length === 4);
      await page.hover('#ignored-list .source-row:last-child .source-remove');
    });
  });

  it(`copy-only paste notice, ${look}`, async () => {
    await shoot({ storage, init }, `copy-only-${look}`, async (page) => {
      // The page's clock stands still, so that the notice outlasts the
      // picture however busy the machine is.
      await page.clock.install();
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
      await page.evaluate(() => window.__test.emit('paste-copy-only'));
      await kit.until(page, () => document.querySelector('#copy-only-notice .copy-only-notice') !== null);
    });
  });

  it(`favourite edit dialog with a refusal, ${look}`, async () => {
    await shoot({ storage, init, viewport: { width: 360, height: 410 } }, `favorite-edit-${look}`, async (page) => {
      await page.click('.view-tab[data-view="favorites"]');
      await page.hover('.clip-item[data-id="f2"]');
      await page.click('.clip-item[data-id="f2"] .clip-action-btn');
      await page.click('.clip-item[data-id="f2"] [data-action="fav-edit"]');
      await page.fill('#fav-name-input', '');
      await page.click('#fav-name-ok');
      await kit.until(page, () => !document.getElementById('fav-name-error').hidden);
    });
  });

  it(`welcome banner, ${look}`, async () => {
    await shoot({ storage, init, welcome: true }, `welcome-${look}`, async (page) => {
      await kit.until(page, () => !document.getElementById('welcome-banner').hidden);
    });
  });
}

it('entry menu and no-shortcut banner, light', async () => {
  await shoot({ viewport: { width: 360, height: 420 } }, 'menu-banner-light', async (page) => {
    await page.evaluate(() => window.__test.emit('no-shortcut'));
    await page.hover('.clip-item[data-id="m3"]');
    await page.click('.clip-item[data-id="m3"] .clip-action-btn');
  });
});

it('settings panel, ignored programs where the desktop never tells who copied, light', async () => {
  const state = storedState({ sourcesAvailable: false, ignored: [{ id: '/usr/bin/keepassxc', name: 'keepassxc' }] });
  await shoot({ storage: { 'zelvo_mock_state_v1': state } }, 'settings-ignored-unavailable-light', async (page) => {
    await page.click('#settings-icon');
    await page.click('#tab-ignored');
    await kit.until(page, () => document.querySelectorAll('#ignored-list .source-row').length === 1);
  });
});

it('settings panel general tab and the preview stage', async () => {
  await shoot({ viewport: { width: 360, height: 540 } }, 'settings-general-light', async (page) => {
    await page.click('#settings-icon');
    await page.click('#tab-general');
  });
  const { page, context } = await preview.open({ viewport: { width: 480, height: 620 } });
  try {
    await kit.sleep(300);
    await kit.screenshot(page, 'preview-stage', null);
  } finally {
    await context.close();
  }
});
