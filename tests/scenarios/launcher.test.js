// Where the launcher shows: dragged by its header it moves with the pointer,
// and hidden and shown again it comes back where it was left (on Wayland a
// layer surface the program places itself, on X11 a window the window
// manager moves).
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor, pointerless } = require('../drivers');

describe('the launcher keeps the place it was dragged to', { skip: pointerless }, () => {
  let desk, page;

  before(async () => {
    desk = await startDesktop({ label: 'launcher place' });
    ({ page } = await desk.start());
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('dragged by its header it moves; hidden and shown again it is where it was left', async (t) => {
    if (desk.lacks?.pointer) return t.skip(desk.lacks.pointer);
    const summon = () => (desk.lacks?.hotKeys ? desk.toggle() : desk.key(desk.shortcut || 'alt+space'));
    if (!(await desk.launcherShown())) await summon();
    await desk.waitShown();
    // The welcome notice covers the page, header included.
    await page.evaluate("(() => { document.getElementById('welcome-close')?.click(); return true; })()");
    await waitFor(() => page.evaluate("document.getElementById('welcome-banner').hidden"), { what: 'no welcome notice' });

    const before = await desk.launcherBox();
    // The header's own empty space, clear of tabs and buttons.
    const header = await page.evaluate(`(() => { const r = document.getElementById('app-header').getBoundingClientRect();
        return { x: r.left + r.width * 0.55, y: r.top + r.height / 2 }; })()`);
    const from = { x: Math.round(before.x + header.x), y: Math.round(before.y + header.y) };
    await desk.drag(from, { x: from.x - 200, y: from.y + 120 });
    const moved = await waitFor(
      async () => {
        const box = await desk.launcherBox();
        return box.x !== before.x || box.y !== before.y ? box : null;
      },
      { what: 'the launcher to move with the drag' },
    );
    const near = (a, b) => Math.abs(a - b) <= 12;
    assert.ok(near(moved.x, before.x - 200) && near(moved.y, before.y + 120), JSON.stringify({ before, moved }));
    await desk.screenshot('launcher-dragged.png');

    await desk.key('Escape');
    await desk.waitHidden();
    await summon();
    await desk.waitShown();
    const again = await waitFor(async () => {
      const box = await desk.launcherBox().catch(() => null);
      return box && box.height > 100 ? box : null;
    }, { what: 'the launcher on the screen again' });
    assert.deepEqual({ x: again.x, y: again.y }, { x: moved.x, y: moved.y });
  });
});
