// The timers a system without change events gets, forced with TIDEMARK_POLL
// on a desktop that has the events: copies are still captured (our own paste
// still passed over), and the window last in front is still followed.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor, sleep, toolPath } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, launcherWindow, waitShownAndFocused } = require('./support/launcher');

const CLOSE_WELCOME =
  "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()";

const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

async function xclipCopy(desk, text) {
  await desk.run('sh', ['-c', 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', 'sh', text]);
}

describe('both timers forced on a desktop with XFixes and a window manager', () => {
  let desk, app, win, page;
  before(async () => {
    desk = await startDesktop();
    await xclipCopy(desk, 'there at start');
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark', env: { TIDEMARK_POLL: 'clipboard,foreground' } });
    win = await launcherWindow(desk);
    page = await connect(desk.runtimeDir, { program: app });
    await waitFor(async () => (await page.evaluate('typeof window.tidemark')) === 'object', { what: 'the page to load' });
    await app.waitForLine('Registered Alt+Space as global shortcut');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('each fall-back is said once on stderr', async () => {
    for (const said of [/^clipboard: change events turned off/, /^desktop: activation events turned off/]) {
      await app.waitForLine(said);
      assert.equal(app.lines({ stream: 'stderr' }).filter((l) => said.test(l)).length, 1, String(said));
    }
  });

  test('a copy is captured by the poll, and the text there at start is not', async () => {
    await xclipCopy(desk, 'polled copy');
    await waitFor(async () => (await texts(page))[0] === 'polled copy', { what: 'the copy in the history' });
    assert.ok(!(await texts(page)).includes('there at start'));
  });

  test('the pinned launcher pastes into the window last in front, and its own paste is passed over', async () => {
    const program = desk.startProgram(toolPath('paste_target'), ['--name', 'target', '--pos', '60,80'], { name: 'target' });
    const id = Number((await program.waitForLine(/^window (\d+)$/))[1]);
    await program.waitForLine('focus-in');
    await page.evaluate('window.tidemark.window.setAlwaysOnTop(true).then(() => true)');
    try {
      await desk.run('xdotool', ['windowactivate', '--sync', String(id)]);
      await waitFor(async () => (await desk.activeWindow()) === id, { what: 'the target to be active' });
      await sleep(600);  // several rounds of the tracker's timer
      await desk.run('xdotool', ['windowactivate', '--sync', String(win)]);
      await waitShownAndFocused(desk, win);
      await page.evaluate(CLOSE_WELCOME);
      await waitFor(() => page.evaluate("document.getElementById('welcome-banner').hidden && document.hasFocus()"), {
        what: 'the page to have the keyboard with no banner',
      });
      const order = await texts(page);
      const from = program.mark();
      await desk.key('1');
      await program.waitForLine('pasted "polled copy"', { from });
      await sleep(1000);
      assert.deepEqual(await texts(page), order);
    } finally {
      await page.evaluate('window.tidemark.window.setAlwaysOnTop(false).then(() => true)');
    }
  });
});
