// The tray icon and its menu: a left click toggles the launcher and opens the
// menu, "显示" shows the launcher whatever its state, "退出" ends the program.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor, TITLE, lacks } = require('../drivers');

const LONG = 30_000;
const SHOW = 0;
const QUIT = 1;
const ENTRIES = 2;

describe('the tray icon', { skip: lacks?.tray ?? false }, () => {
  let desk, app, page, icon;
  before(async () => {
    desk = await startDesktop({ label: 'tray' });
    ({ app, page } = await desk.start(['--autostart']));
    await app.waitForLine(desk.startedLine);
    await page.listen('launcher-shown');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('shows, and a left click shows the hidden launcher and opens the menu', async (t) => {
    icon = await desk.trayIcon();
    assert.equal(await desk.launcherShown(), false);
    if (desk.trayHoverText) assert.equal(await desk.trayHoverText(icon), TITLE);
    if (desk.lacks?.trayActivate) return t.skip(desk.lacks.trayActivate);
    await desk.clickTray(icon, 1);
    await waitFor(() => desk.launcherShown(), { what: 'the launcher to show' });
    const menu = await desk.trayMenu(icon);
    await desk.screenshot('tray-menu.png');
    await desk.key('Escape');
    await desk.trayMenuClosed(menu);
    await page.window('hide');
    await desk.waitHidden();
  });

  test('"显示" in the menu brings the launcher to the front, hidden or already shown and focused', async () => {
    for (const state of ['hidden', 'shown']) {
      if (state === 'shown') assert.equal(await desk.launcherInFront(), true);
      else assert.equal(await desk.launcherShown(), false);
      const seen = page.count('launcher-shown');
      await desk.clickTray(icon, 3);
      await desk.chooseFromMenu(await desk.trayMenu(icon), SHOW, ENTRIES);
      // A toggle would have hidden a shown launcher without a word; showing says so.
      await page.waitEvent('launcher-shown', seen);
      await desk.waitShown();
    }
  });

  test('"退出" in the menu ends the program with 0 and takes the icon away', async () => {
    await desk.clickTray(icon, 3);
    await desk.chooseFromMenu(await desk.trayMenu(icon), QUIT, ENTRIES);
    assert.deepEqual(await app.waitExit(LONG), { code: 0, signal: null });
    await desk.trayIconGone();
    assert.equal(await desk.launcherCount(), 0);
    if (desk.toolkitComplaints) assert.deepEqual(desk.toolkitComplaints(app), [], 'from the start with the tray to the quit');
  });
});
