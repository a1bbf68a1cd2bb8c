// The Linux desktop for the scenarios: the test build under Xvfb and openbox
// (tests/desktop/support), driven with xdotool and xclip, and called through
// its automation socket in the bridge's wire form. The page itself is there:
// keys reach it, and `page.evaluate` looks into it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep, toolPath, BUILD_DIR } = require('../desktop/support/desktop');
const { connect } = require('../desktop/support/automation');
const { PROGRAM, TITLE, launcherWindow, shownAndFocused, waitShownAndFocused, waitHidden } = require('../desktop/support/launcher');
const { waitForPage, toolkitComplaints, instances } = require('../desktop/support/launcher');
const { processMemory, floodControl } = require('../desktop/support/program');
const { targetField } = require('../desktop/support/wait');

const SHOTS = path.join(BUILD_DIR, 'desktop-screenshots');

const CLOSE_WELCOME =
  "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()";

// Our icon is the one window trayer has embedded.
const isIcon = (w) => w.width >= 8 && w.width <= 64 && w.height >= 8;

// The centre of our icon in trayer.
async function trayIcon(x) {
  const icon = await waitFor(async () => (await x.windowTree(x.trayWindow)).find(isIcon) || null, {
    what: 'the tray icon to be embedded in trayer',
  });
  return { x: icon.absX + Math.floor(icon.width / 2), y: icon.absY + Math.floor(icon.height / 2) };
}

// The tray's menu, open below the icon at `at`: a mapped top-level window.
function trayMenu(x, at) {
  return waitFor(
    async () => {
      for (const w of await x.windowTree('root')) {
        if (w.depth === 1 && w.absY >= at.y && w.width > 40 && w.height > 30 && w.height < 200 && w.name !== TITLE
            && (await x.isViewable(w.id))) return w;
      }
      return null;
    },
    { what: 'the tray menu to open' },
  );
}

// The first-run notice may come again after the banner was closed: keys go
// to the list only once no banner shows.
async function readyForKeys(page) {
  await page.evaluate(CLOSE_WELCOME);
  await waitFor(() => page.evaluate("document.getElementById('welcome-banner').hidden && document.hasFocus()"), {
    what: 'the page to have the keyboard with no banner',
  });
}

// Options: label; rivalHoldsAltSpace (openbox's stock bindings hold it, as a
// desktop's own shortcuts do).
async function startLinuxDesktop({ label, rivalHoldsAltSpace = false } = {}) {
  const x = await startDesktop({ tray: true, stockOpenbox: rivalHoldsAltSpace, label });
  let fileCount = 0;
  let win = null;
  // The running program's launcher; found again once a program that had one is gone.
  const launcher = async () => {
    if (win === null || !(await x.windowInfo(win))) win = await launcherWindow(x);
    return win;
  };

  const desk = {
    name: 'linux',
    // The line a started program prints once it is up.
    startedLine: 'Registered Alt+Space as global shortcut',
    // What the about section must say of this desktop.
    support: { session: 'X11', shortcut: '', double_tap: '', paste: '', place: '' },
    x,
    program: PROGRAM,
    shots: SHOTS,
    dataDir: path.join(x.dataHome, 'com.ferngate.app'),
    reportFile: path.join(BUILD_DIR, 'reliability-report.txt'),
    stop: () => x.stop(),

    // The test build, connected once its page has loaded: the page listens
    // for its events only then, and a listen of ours before would be reset.
    async start(args = [], { name = 'tidemark' } = {}) {
      const app = x.startProgram(PROGRAM, args, { name });
      const page = await connect(x.runtimeDir, { program: app });
      await waitForPage(page);
      return { app, page };
    },
    // A start that is not waited for: a second one, a racer.
    startOnly(args = [], { name = 'tidemark' } = {}) {
      return x.startProgram(PROGRAM, args, { name });
    },
    // The channel of the program a restart started.
    async reconnect() {
      const page = await connect(x.runtimeDir, { timeout: 20_000 });
      await waitFor(() => page.invoke('get_app_info').then(() => true, () => false), { what: 'the restarted program to answer' });
      return page;
    },
    running: () => instances(x, PROGRAM).length,
    runningArgs: () => instances(x, PROGRAM).map((p) => p.args),
    // Whatever is left of this desktop's programs, ended hard.
    killAll() {
      for (const p of instances(x, PROGRAM)) process.kill(p.pid, 'SIGKILL');
    },

    // Copies the text with xclip, as a person's copy in another program would.
    // xclip stays in the background as the owner until someone else copies; its
    // output goes to a file, or that background copy would hold our pipes open.
    async copy(text) {
      const file = path.join(x.tempDir, `copy-${++fileCount}`);
      fs.writeFileSync(file, text);
      const r = await x.run('sh', ['-c', 'exec xclip -selection clipboard -i "$1" >"$1.log" 2>&1', 'sh', file]);
      if (r.code !== 0) throw new Error(`xclip failed: ${fs.readFileSync(`${file}.log`, 'utf8')}`);
    },
    // Copies a password manager marks as not for a history: the text with the
    // marker target beside it, from tools/clip_owner.c.
    markedCopies: [
      {
        name: 'the password-manager hint',
        kept: false,
        async copy(text) {
          const file = path.join(x.tempDir, `copy-${++fileCount}`);
          fs.writeFileSync(file, text);
          const args = ['--file', file, '--target', 'UTF8_STRING', '--target', 'x-kde-passwordManagerHint'];
          const owner = x.startProgram(toolPath('clip_owner'), args, { name: 'clip_owner' });
          await owner.waitForLine(/^owner \d+$/);
          await owner.waitForLine('request TARGETS');
        },
      },
    ],

    // Two programs the desktop names as a copy's source (tools/clip_owner.c,
    // its window carrying its process id as toolkits' windows do, and the
    // same program under another name), for the ignored-programs story.
    async copyingPrograms() {
      const other = path.join(x.tempDir, 'clip_owner_other');
      if (!fs.existsSync(other)) fs.copyFileSync(toolPath('clip_owner'), other);
      fs.chmodSync(other, 0o755);
      const copier = (exe, name) => ({
        name,
        async copy(text) {
          const file = path.join(x.tempDir, `copy-${++fileCount}`);
          fs.writeFileSync(file, text);
          const owner = x.startProgram(exe, ['--file', file, '--pid'], { name });
          await owner.waitForLine(/^owner \d+$/);
        },
      });
      return [copier(toolPath('clip_owner'), 'clip_owner'), copier(other, 'clip_owner_other')];
    },

    // ---- hostile clipboards ----
    // `bytes` of text on the clipboard at once, from tools/clip_owner.c, which
    // hands it over in INCR chunks as a big copy on X goes; resolves with the
    // owner, whose stop() ends it, once it holds the selection.
    async hugeCopy(bytes) {
      const file = path.join(x.tempDir, `huge-${++fileCount}`);
      fs.writeFileSync(file, Buffer.alloc(bytes, 'a'));
      const owner = x.startProgram(toolPath('clip_owner'), ['--file', file, '--incr', '262144'], { name: 'clip_owner huge' });
      await owner.waitForLine(/^owner /);
      fs.rmSync(file);
      return owner;
    },
    // What a read of such a copy costs the reader before the program sees a
    // byte, in KiB: nothing, X hands it over a chunk at a time.
    hugeCopyReadCost: () => 0,
    // `count` copies as fast as a client can make them (tools/clip_flood.c),
    // once they have begun: done() resolves with {count, seconds} after the
    // last; running() says it has not ended; stop() ends it.
    async copyFlood(count) {
      const flood = x.startProgram(toolPath('clip_flood'), [String(count)], { name: 'clip_flood' });
      await flood.waitForLine('start');
      return floodControl(flood);
    },
    // The program's memory in KiB: {rss, peak}.
    memory: (app) => processMemory(app.pid),

    key: (chord) => x.key(chord),
    screenshot: (name) => x.screenshot(path.join(SHOTS, name)),

    // ---- the launcher ----
    async waitShown() {
      await waitShownAndFocused(x, await launcher());
      return { title: TITLE };
    },
    waitHidden: async () => waitHidden(x, await launcher()),
    launcherShown: async () => x.isViewable(await launcher()),
    launcherInFront: async () => shownAndFocused(x, await launcher()),
    launcherOnTop: async () => /_NET_WM_STATE_ABOVE/.test((await x.xprop(await launcher(), '_NET_WM_STATE')) || ''),
    // Where the launcher is on the screen, {x, y, width, height}.
    launcherBox: async () => x.windowGeometry(await launcher()),
    // A press at `from`, a move to `to` in steps and a release, paced as a
    // hand moves: a release before the window manager has taken the pointer
    // ends the move before it began.
    async drag(from, to) {
      await x.mouseMove(from.x, from.y);
      await x.run('xdotool', ['mousedown', '1']);
      await sleep(200);
      for (let i = 1; i <= 5; i++) {
        await x.mouseMove(from.x + ((to.x - from.x) * i) / 5, from.y + ((to.y - from.y) * i) / 5);
        await sleep(30);
      }
      await sleep(100);
      await x.run('xdotool', ['mouseup', '1']);
    },
    async launcherCount() {
      let n = 0;
      for (const id of await x.findWindows(`^${TITLE}$`, { visible: true })) if ((await x.windowInfo(id)).width > 100) n++;
      return n;
    },
    // Picks history entry n (from 1) as a person does: the launcher in front,
    // then its digit key.
    async choose(page, n) {
      const id = await launcher();
      if (!(await shownAndFocused(x, id))) {
        await x.run('xdotool', ['windowactivate', '--sync', String(id)]);
        await waitShownAndFocused(x, id);
      }
      await readyForKeys(page);
      await x.key(String(n));
    },
    // What the page shows in its list, top first.
    shownTexts: (page) => page.evaluate("[...document.querySelectorAll('#clipboard-list .clip-text')].map((n) => n.textContent)"),
    toolkitComplaints,

    // tools/paste_target.c: a window with a text field, in front once it is up.
    async pasteTarget(name, { x: left, y: top }) {
      const program = x.startProgram(toolPath('paste_target'), ['--name', name, '--pos', `${left},${top}`], { name });
      const id = Number((await program.waitForLine(/^window (\d+)$/))[1]);
      await program.waitForLine('focus-in');
      const { field, waitField } = targetField(program, name, 30_000);
      return {
        name,
        field,
        waitField,
        async activate() {
          await x.run('xdotool', ['windowactivate', '--sync', String(id)]);
          await waitFor(async () => (await x.activeWindow()) === id, { what: `${name} to be active` });
        },
        inFront: async () => (await x.activeWindow()) === id,
        async minimize() {
          await x.run('xdotool', ['windowminimize', '--sync', String(id)]);
          await waitFor(async () => /_NET_WM_STATE_HIDDEN/.test((await x.xprop(id, '_NET_WM_STATE')) || ''), {
            what: `${name} to be minimised`,
          });
        },
        restored: () => x.isViewable(id),
      };
    },

    // ---- the log-on entry ----
    autostartEntry() {
      try {
        const text = fs.readFileSync(path.join(x.configHome, 'autostart', 'com.ferngate.app.desktop'), 'utf8');
        return (text.match(/^Exec=(.*)$/m) || [null, ''])[1];
      } catch {
        return null;
      }
    },
    autostartCommand: (exe) => `${exe} --autostart`,

    // ---- the tray: trayer embeds our icon ----
    trayIcon: () => trayIcon(x),
    async trayIconGone() {
      await waitFor(async () => !(await x.windowTree(x.trayWindow)).some(isIcon), { what: 'the icon to go' });
    },
    clickTray: (at, button = 1) => x.click(at.x, at.y, button),
    trayMenu: (at) => trayMenu(x, at),
    async trayMenuClosed(menu) {
      await waitFor(async () => !(await x.isViewable(menu.id)), { what: 'the menu to close' });
    },
    // Entry `index` of a menu of `count` entries of one height.
    chooseFromMenu: (menu, index, count) =>
      x.click(menu.absX + Math.floor(menu.width / 2), menu.absY + Math.floor((menu.height * (2 * index + 1)) / (2 * count)), 1),
  };
  return desk;
}

module.exports = { name: 'linux', startDesktop: startLinuxDesktop, waitFor, sleep, TITLE, trayIcon, trayMenu };
