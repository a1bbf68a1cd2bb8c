// The real program on a virtual desktop: the launcher window, its page, its
// shape, the ways it hides, and "--autostart". The tray's menu is a scenario
// every desktop runs (tests/scenarios/tray.test.js).
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, BUILD_DIR } = require('./support/desktop');
const { trayIcon, trayMenu } = require('../drivers/linux');
const { connect } = require('./support/automation');
const { PROGRAM, TITLE, launcherWindow, waitShownAndFocused, waitHidden, waitForPage, toolkitComplaints } = require('./support/launcher');

const SHOTS = path.join(BUILD_DIR, 'desktop-screenshots');


const viewable = (desk, id) => desk.isViewable(id);

// Screen position of an element of the page (its centre).
async function elementCentre(desk, page, id, selector) {
  const rect = await page.evaluate(
    `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`,
  );
  const g = await desk.windowGeometry(id);
  return { x: Math.round(g.x + rect.x), y: Math.round(g.y + rect.y) };
}

describe('the launcher on a normal start', () => {
  let desk, app, page, win;
  before(async () => {
    desk = await startDesktop({ tray: true });
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    win = await launcherWindow(desk);
    page = await connect(desk.runtimeDir, { program: app });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('comes up mapped, focused, shaped, with its page talking to the back end', async () => {
    await app.waitForLine('Registered Alt+Space as global shortcut');
    await waitShownAndFocused(desk, win);
    // The first fit of an empty history: chrome plus ten entries.
    const fit = await app.waitForLine(/^\[fit_window_height\] set height=(.+) \(logical\)$/);
    assert.equal(fit[1], '366');
    await waitFor(async () => (await desk.windowGeometry(win)).height === 366, { what: 'the window to be 366 high' });
    const g = await desk.windowGeometry(win);
    assert.equal(g.width, 360);

    const shape = await desk.shape(win);
    assert.ok(shape.bounding.set && shape.input.set, JSON.stringify(shape));
    for (const corner of ['topLeft', 'topRight', 'bottomLeft', 'bottomRight'])
      assert.equal(shape.bounding.corners[corner], false, `corner ${corner} is cut off: ${JSON.stringify(shape)}`);
    assert.equal(shape.bounding.extents.width, 361);

    assert.equal(await page.evaluate('typeof window.tidemark.invoke'), 'function');
    assert.equal(await page.evaluate("window.tidemark.invoke('get_app_info').then((i) => i.version)"), '1.0.4');
    assert.equal(await page.evaluate('location.href'), 'tidemark://app/index.html');
    assert.match(await page.evaluate("document.getElementById('empty-text').textContent"), /剪贴板为空/);
  });

  test('the page cannot navigate away from its own files', async () => {
    await page.evaluate("(() => { location.href = 'https://example.com/'; return true; })()");
    await sleep(500);
    assert.equal(await page.evaluate('location.href'), 'tidemark://app/index.html');
    const fetched = await page.evaluate(
      "fetch('tidemark://app/../../../../etc/passwd').then((r) => r.status, (e) => 'refused')",
    );
    assert.equal(fetched, 'refused');
  });

  test('screenshots in both themes', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.evaluate("(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()");
    for (const theme of ['light', 'dark']) {
      await page.evaluate(`(() => {
        const want = ${JSON.stringify(theme)};
        const dark = document.documentElement.classList.contains('dark') || document.documentElement.dataset.theme === 'dark';
        if ((want === 'dark') !== dark) document.getElementById('theme-toggle').click();
        return true; })()`);
      await sleep(600);
      const file = path.join(SHOTS, `launcher-${theme}.png`);
      await desk.screenshot(file, { windowId: win });
      assert.ok(fs.statSync(file).size > 1000);
    }
  });

  test('the header moves the window and a resize handle resizes it', async () => {
    await waitShownAndFocused(desk, win);
    // Paced as a hand moves: the press goes through the page to the window
    // manager, and a release that comes before the manager has taken the
    // pointer ends the move or resize before it began.
    const drag = async (from, to) => {
      await desk.run('xdotool', ['mousemove', String(from.x), String(from.y), 'mousedown', '1']);
      await sleep(200);
      for (let i = 1; i <= 5; i++) {
        await desk.mouseMove(from.x + ((to.x - from.x) * i) / 5, from.y + ((to.y - from.y) * i) / 5);
        await sleep(30);
      }
      await sleep(100);
      await desk.run('xdotool', ['mouseup', '1']);
    };
    const before = await desk.windowGeometry(win);
    // The header's own empty space, clear of tabs and buttons.
    const header = await page.evaluate(`(() => { const r = document.getElementById('app-header').getBoundingClientRect();
        return { x: r.left + r.width * 0.55, y: r.top + r.height / 2 }; })()`);
    const start = { x: Math.round(before.x + header.x), y: Math.round(before.y + header.y) };
    await drag(start, { x: start.x - 120, y: start.y + 80 });
    const moved = await waitFor(
      async () => {
        const g = await desk.windowGeometry(win);
        return g.x !== before.x || g.y !== before.y ? g : null;
      },
      { what: 'the window to move with the drag' },
    );
    assert.ok(Math.abs(moved.x - (before.x - 120)) < 30 && Math.abs(moved.y - (before.y + 80)) < 30, JSON.stringify({ before, moved }));

    const south = await elementCentre(desk, page, win, '#resize-s');
    await drag(south, { x: south.x, y: south.y + 60 });
    await waitFor(async () => (await desk.windowGeometry(win)).height > moved.height + 20, {
      what: 'the window to grow with the resize handle',
    });
    // Put it back to its fitted height for the tests that follow.
    assert.equal(await page.invoke('fit_window_height', { height: 366 }), null);
  });

  test('hides on Escape, on its close button and on a close request; the process stays', async () => {
    const hideThen = async (how) => {
      await how();
      await waitHidden(desk, win);
      assert.equal(app.exited, null);
      await desk.key('alt+space');
      await waitShownAndFocused(desk, win);
    };
    await waitShownAndFocused(desk, win);
    await hideThen(() => desk.key('Escape'));
    await hideThen(async () => {
      const c = await elementCentre(desk, page, win, '#close-icon');
      await desk.click(c.x, c.y);
    });
    // Alt+F4 through the window manager: a close request, cancelled and turned into a hide.
    await hideThen(() => desk.key('alt+F4'));
  });

  test('hidden, its page still counts as on screen to the engine, and shows on return what came meanwhile', async () => {
    await waitShownAndFocused(desk, win);
    await desk.key('Escape');
    await waitHidden(desk, win);
    // Else the engine's background check wakes the hidden program.
    assert.equal(await page.evaluate('document.visibilityState'), 'visible');
    await desk.run('sh', ['-c', 'printf %s "copied while hidden" | xclip -selection clipboard >/dev/null 2>&1']);
    await waitFor(async () => (await page.invoke('get_clipboard_history'))[0]?.text === 'copied while hidden', {
      what: 'the copy in the history',
    });
    await desk.key('alt+space');
    await waitShownAndFocused(desk, win);
    await waitFor(async () => (await page.evaluate("document.querySelector('.clip-text')?.textContent")) === 'copied while hidden', {
      what: 'the copy at the top of the list',
    });
  });

  test('a click on the tray icon hides the shown and focused launcher and opens the menu', async () => {
    await waitShownAndFocused(desk, win);
    const at = await trayIcon(desk);
    await desk.click(at.x, at.y, 1);
    await waitHidden(desk, win);
    const menu = await trayMenu(desk, at);
    await desk.key('Escape');
    await waitFor(async () => !(await desk.isViewable(menu.id)), { what: 'the menu to close' });
    await desk.key('alt+space');
    await waitShownAndFocused(desk, win);
  });

  test('the toolkits never complained: no GLib criticals or warnings on its output', () => {
    // The start had trayer embed the tray icon; then shows and hides.
    assert.deepEqual(toolkitComplaints(app), []);
  });
});

describe('a start with --autostart', () => {
  let desk, app, page;
  before(async () => {
    desk = await startDesktop();
    app = desk.startProgram(PROGRAM, ['--autostart'], { name: 'tidemark --autostart' });
    page = await connect(desk.runtimeDir, { program: app });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('maps nothing, yet the shortcut brings the launcher up', async () => {
    await app.waitForLine('Registered Alt+Space as global shortcut');
    const win = await launcherWindow(desk);
    await sleep(1500);
    assert.equal(await viewable(desk, win), false);
    assert.equal(app.exited, null);
    assert.equal(await page.evaluate('document.visibilityState'), 'hidden');
    await desk.key('alt+space');
    await waitShownAndFocused(desk, win);
    await desk.key('Escape');
    await waitHidden(desk, win);
    assert.equal(await page.evaluate('document.visibilityState'), 'visible');
    assert.deepEqual(toolkitComplaints(app), []);
  });
});
