// What only an X desktop does to a paste and the shortcuts, beyond the road
// every desktop shares (tests/scenarios/paste.test.js): a paste with no
// window manager or with one that dies, no chord free at all, the chords
// other X clients hold, double taps played on the real keyboard device, and
// the injected keys that must not count as taps.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor, sleep, toolPath } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, TITLE, launcherWindow, shownAndFocused, waitShownAndFocused, waitHidden, toolkitComplaints } = require('./support/launcher');


const CLOSE_WELCOME =
  "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()";

// The program on a fresh desktop, its page loaded and the first-run banner
// closed (it blocks the list's keys while it shows).
async function startTidemark(desk) {
  const app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
  const win = await launcherWindow(desk);
  const page = await connect(desk.runtimeDir, { program: app });
  await waitFor(async () => (await page.evaluate('typeof window.tidemark')) === 'object', { what: 'the page to load' });
  await waitFor(() => page.evaluate("!document.getElementById('welcome-banner').hidden"), { what: 'the first-run banner' });
  await page.evaluate(CLOSE_WELCOME);
  return { app, win, page };
}

// The first-run notice may come again after the banner was closed: the keys
// of a test go to the list only once no banner shows.
async function readyForKeys(page) {
  await page.evaluate(CLOSE_WELCOME);
  await waitFor(() => page.evaluate("document.getElementById('welcome-banner').hidden && document.hasFocus()"), {
    what: 'the page to have the keyboard with no banner',
  });
}

// tools/paste_target.c: a window with a text field. Resolves once it has the focus.
async function pasteTarget(desk, name, pos) {
  const program = desk.startProgram(toolPath('paste_target'), ['--name', name, '--pos', pos], { name });
  const m = await program.waitForLine(/^window (\d+)$/);
  await program.waitForLine('focus-in');
  return { program, id: Number(m[1]) };
}

async function activate(desk, id) {
  await desk.run('xdotool', ['windowactivate', '--sync', String(id)]);
  await waitFor(async () => (await desk.activeWindow()) === id, { what: `window ${id} to be active` });
}

const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

// Keys on the X server's own keyboard, not the XTEST device: a person typing.
async function realKeys(desk, keys) {
  const r = await desk.run(toolPath('real_key'), ['--gap', '60', ...keys]);
  assert.equal(r.code, 0, `real_key ${keys.join(' ')}: ${r.stderr}`);
}

describe('a paste with no window manager running', () => {
  let desk, app, win, page;
  before(async () => {
    desk = await startDesktop({ windowManager: false });
    ({ app, win, page } = await startTidemark(desk));
    await app.waitForLine('Registered Alt+Space as global shortcut');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('the window holding the focus is the target, and gets it back for the keys', async () => {
    await desk.run('sh', ['-c', 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', 'sh', 'no manager']);
    await waitFor(async () => (await texts(page))[0] === 'no manager', { what: 'the copy in the history' });
    const target = desk.startProgram(toolPath('paste_target'), ['--pos', '60,80'], { name: 'target' });
    const id = Number((await target.waitForLine(/^window (\d+)$/))[1]);
    await target.waitForLine('mapped');
    await page.evaluate('window.tidemark.window.hide().then(() => true)');
    await waitHidden(desk, win);
    await desk.run('xdotool', ['windowfocus', '--sync', String(id)]);
    await waitFor(async () => (await desk.focusedWindow()) === id, { what: 'the target to hold the focus' });

    await desk.key('alt+space');
    await waitShownAndFocused(desk, win);
    await readyForKeys(page);
    const from = target.mark();
    await desk.key('1');
    await target.waitForLine('pasted "no manager"', { from });
    await waitHidden(desk, win);
    assert.equal(await desk.focusedWindow(), id);
  });
});

describe('the window manager dies and comes back while the launcher is pinned', () => {
  let desk, win, page;
  before(async () => {
    desk = await startDesktop();
    ({ win, page } = await startTidemark(desk));
    await desk.run('sh', ['-c', 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', 'sh', 'manager gone']);
    await waitFor(async () => (await texts(page))[0] === 'manager gone', { what: 'the copy in the history' });
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  // The launcher stays on top; the user was last in `target`, then comes back
  // to the launcher and presses "1".
  async function pasteFromPinned(target, focusLauncher) {
    await sleep(600);
    await focusLauncher();
    await readyForKeys(page);
    const from = target.program.mark();
    await desk.key('1');
    await target.program.waitForLine('pasted "manager gone"', { from });
  }

  test('the window last in front is followed by the focus without a manager, and by the manager again', async () => {
    const first = await pasteTarget(desk, 'first target', '60,80');
    await page.evaluate('window.tidemark.window.setAlwaysOnTop(true).then(() => true)');
    try {
      await activate(desk, first.id);
      // Killed, openbox leaves its properties on the root window: the active window now names a stale choice.
      await sleep(600);
      desk.processes.openbox.kill('SIGKILL');
      await desk.processes.openbox.waitExit(5000);

      const program = desk.startProgram(toolPath('paste_target'), ['--name', 'second target', '--pos', '860,520'], {
        name: 'second target',
      });
      const second = { program, id: Number((await program.waitForLine(/^window (\d+)$/))[1]) };
      await program.waitForLine('mapped');
      await desk.run('xdotool', ['windowfocus', '--sync', String(second.id)]);
      await waitFor(async () => (await desk.focusedWindow()) === second.id, { what: 'the second target to hold the focus' });
      await pasteFromPinned(second, async () => {
        await desk.run('xdotool', ['windowfocus', '--sync', String(win)]);
        await waitShownAndFocused(desk, win);
      });
      assert.ok(!first.program.lines().some((l) => l.startsWith('pasted')));

      await desk.startWindowManager();
      await activate(desk, first.id);
      await pasteFromPinned(first, async () => {
        await desk.run('xdotool', ['windowactivate', '--sync', String(win)]);
        await waitShownAndFocused(desk, win);
      });
    } finally {
      await page.evaluate('window.tidemark.window.setAlwaysOnTop(false).then(() => true)');
    }
  });
});

describe('no shortcut free at start', () => {
  let desk, rival, app, page;
  before(async () => {
    // openbox's stock bindings hold Alt+Space; another program holds Alt+V.
    desk = await startDesktop({ stockOpenbox: true });
    rival = await desk.holdGrab('Alt+v');
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    page = await connect(desk.runtimeDir, { program: app });
  });
  after(async () => {
    if (page) page.close();
    if (rival) await rival.stop();
    if (desk) await desk.stop();
  });

  test('says so on stderr, and the page shows the no-shortcut banner', async () => {
    const space = await app.waitForLine(/^Alt\+Space registration failed: .+/);
    const v = await app.waitForLine(/^Alt\+V registration failed: .+/);
    const none = await app.waitForLine('No global shortcut registered');
    assert.ok(space.index < v.index && v.index < none.index);
    await waitFor(() => page.evaluate("!document.getElementById('no-shortcut-banner').hidden"), {
      what: 'the no-shortcut banner',
    });
    assert.equal(await page.invoke('get_global_shortcut'), null);
  });
});

describe('shortcuts beside openbox\'s stock key bindings', () => {
  let desk, app, win, page;
  before(async () => {
    desk = await startDesktop({ stockOpenbox: true });
    ({ app, win, page } = await startTidemark(desk));
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('"filter_available_shortcuts" leaves out chords other programs hold and keeps the double taps', async () => {
    const rival = await desk.holdGrab('Ctrl+Alt+k');
    try {
      const offered = ['Alt+Space', 'Alt+V', 'Ctrl+Alt+K', 'Ctrl+Alt+J', 'Double Ctrl', 'Double Alt'];
      const kept = await page.invoke('filter_available_shortcuts', { shortcuts: offered });
      assert.deepEqual(kept, ['Alt+V', 'Ctrl+Alt+J', 'Double Ctrl', 'Double Alt']);
      // The trial registration of a free chord is released again.
      assert.equal(await desk.grabProbe('Ctrl+Alt+j'), 'ok');
    } finally {
      await rival.stop();
    }
  });

  test('"save_settings" from a chord to "Double Alt" releases the chord; two real Alt taps toggle', async () => {
    assert.equal(await desk.grabProbe('Alt+v'), 'BadAccess');
    const from = app.mark();
    assert.equal(await page.invoke('save_settings', { settings: { shortcut: 'Double Alt', theme: null } }), 'Double Alt');
    await app.waitForLine('Registered Double Alt as double-tap shortcut', { from });
    assert.equal(await desk.grabProbe('Alt+v'), 'ok');

    await page.evaluate('window.tidemark.window.hide().then(() => true)');
    await waitHidden(desk, win);
    await realKeys(desk, ['Alt_L', 'Alt_L']);
    await waitShownAndFocused(desk, win);
    await realKeys(desk, ['Alt_R', 'Alt_R']);
    await waitHidden(desk, win);
  });

  test('in "Double Ctrl" mode real taps toggle, and Ctrl keys injected through XTEST never count', async () => {
    assert.equal(await page.invoke('save_settings', { settings: { shortcut: 'Double Ctrl', theme: null } }), 'Double Ctrl');
    if (await desk.isViewable(win)) {
      await page.evaluate('window.tidemark.window.hide().then(() => true)');
      await waitHidden(desk, win);
    }
    const cases = [
      { name: 'two real left Ctrl taps', play: () => realKeys(desk, ['Control_L', 'Control_L']), toggles: true },
      { name: 'two Ctrl taps from xdotool', play: () => desk.key(['ctrl', 'ctrl'], { delay: 60 }), toggles: false },
      { name: 'one real tap on each Ctrl', play: () => realKeys(desk, ['Control_L', 'Control_R']), toggles: true },
      { name: 'two real Alt taps', play: () => realKeys(desk, ['Alt_L', 'Alt_L']), toggles: false },
    ];
    for (const c of cases) {
      const wasShown = await shownAndFocused(desk, win);
      // Well past the double-tap window, so no earlier press pairs with these.
      await sleep(400);
      await c.play();
      if (c.toggles) {
        if (wasShown) await waitHidden(desk, win);
        else await waitShownAndFocused(desk, win);
      } else {
        await sleep(1000);
        assert.equal(await shownAndFocused(desk, win), wasShown, c.name);
      }
    }
  });
});
