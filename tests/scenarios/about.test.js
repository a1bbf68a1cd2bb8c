// The settings panel's about section says what this desktop lets the
// program do, as the program found it at start: what each desktop's driver
// knows of it (`desk.support`: the session, the compositor and each
// ability's reason code, '' where it works as everywhere, or a list of
// them), shown in the
// panel, and kept as a picture to look at: the screen where the desktop
// gives one, and the page as drawn in every case.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor } = require('../drivers');

const ROWS =
  "[...document.querySelectorAll('#desktop-support .support-row')].map((r) => ({ ability: r.dataset.ability, state: r.dataset.state || null, text: r.textContent }))";

describe('the about section', () => {
  let desk, app, page;
  before(async () => {
    desk = await startDesktop({ label: 'about' });
    ({ app, page } = await desk.start());
    await app.waitForLine(desk.startedLine);
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test("lists this desktop's session and what works on it, as the program found it", async (t) => {
    const support = await page.invoke('get_desktop_support');
    for (const [key, expected] of Object.entries(desk.support || {})) {
      const found = typeof support[key] === 'object' ? support[key]?.reason : support[key];
      // A list: what either of the desktop's generations offers.
      if (Array.isArray(expected)) assert.ok(expected.includes(found), `${key}: ${JSON.stringify(support)}`);
      else assert.equal(found, expected, `${key}: ${JSON.stringify(support)}`);
    }
    if (typeof page.evaluate !== 'function') return t.skip('the program runs here without its page (no WebView2 under Wine): no panel to open');
    await page.evaluate(
      "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); document.getElementById('settings-icon').click(); document.getElementById('tab-about').click(); return true; })()",
    );
    const rows = await waitFor(async () => {
      const r = await page.evaluate(ROWS);
      return r.length ? r : null;
    }, { what: 'the about section to list the desktop' });
    if (support.session) assert.equal(rows[0].ability, 'session');
    for (const ability of ['shortcut', 'double_tap', 'paste', 'place']) {
      if (!support[ability]) continue;
      const row = rows.find((r) => r.ability === ability);
      assert.ok(row, `no row for ${ability}: ${JSON.stringify(rows)}`);
      const partly = ['focus-return-only', 'xwayland-only', 'compositor-binding'].includes(support[ability].reason);
      assert.equal(row.state, partly ? 'partly' : support[ability].works ? 'works' : 'none', `${ability}: ${row.text}`);
    }

    // The desktop's rows in view, once the panel has faded in.
    await page.evaluate("(() => { document.getElementById('desktop-support').scrollIntoView({ block: 'end' }); return true; })()");
    await new Promise((resolve) => setTimeout(resolve, 500));
    fs.mkdirSync(desk.shots, { recursive: true });
    await desk.screenshot('about.png');
    if (typeof page.snapshot === 'function') {
      const file = path.join(desk.dataDir, 'about-page.png');
      await page.snapshot(file);
      fs.copyFileSync(file, path.join(desk.shots, 'about-page.png'));
    }
    await page.evaluate("(() => { document.getElementById('settings-close').click(); return true; })()");
  });
});
