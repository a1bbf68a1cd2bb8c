// The Windows desktop for the scenarios: the test build under Wine in a
// virtual desktop (tests/windows/support), seen through the probe and called
// through its automation channel in the bridge's wire form. Wine has no
// WebView2 runtime, so there is no page: an entry is picked as the page
// would pick it, with "paste_text".
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { startWineDesktop, waitFor, sleep, BUILD_DIR } = require('../windows/support/wine');
const { connect } = require('../windows/support/automation');
const { windowsTool } = require('../windows/support/tools');
const { processMemory, floodControl } = require('../desktop/support/program');
const { PROGRAM, TITLE, LAUNCHER_CLASS, startTidemark, launcher, waitShownAndFocused, waitHidden, pasteTarget, activate } =
  require('../windows/support/tidemark');

const SHOTS = path.join(BUILD_DIR, 'windows-desktop-screenshots');
const LONG = 30_000;
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

const center = (r) => ({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });

// The live Linux processes of a prefix running the Windows program `exe`
// (a file name): Wine puts the program's path first in their command line.
function wineProcesses(prefix, exe) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${prefix}`)) continue;
      const first = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      if (first.split(/[\\/]/).pop().toLowerCase() !== exe.toLowerCase()) continue;
      if (fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z') continue;
      found.push(Number(pid));
    } catch {}
  }
  return found;
}

// Options: label; rivalHoldsAltSpace (another Wine program holds it).
async function startDesktop({ label = 'wine desktop', rivalHoldsAltSpace = false } = {}) {
  const w = await startWineDesktop({ label });
  const rival = rivalHoldsAltSpace ? await w.holdChord('alt+space').catch(async (e) => {
    await w.stop();
    throw e;
  }) : null;
  const launchers = async () => (await w.windows()).filter((x) => x.class === LAUNCHER_CLASS);
  let page = null;

  const desk = {
    name: 'wine',
    // The line a started program prints once it is up.
    startedLine: 'Registered Alt+Space as global shortcut',
    w,
    rival,
    // How Win32 refuses a chord another program holds.
    platformRefusal: /^Alt\+Space registration failed: OSError\(1409\): .+/,
    program: PROGRAM,
    shots: SHOTS,
    dataDir: path.join(w.roamingDir, 'com.ferngate.app'),
    reportFile: path.join(BUILD_DIR, 'reliability-report.txt'),
    stop: () => w.stop(),

    async start(args = [], { name = 'tidemark' } = {}) {
      const started = await startTidemark(w, args, { name });
      page = started.page;
      return started;
    },
    // A start that is not waited for; its channel goes elsewhere.
    startOnly(args = [], { name = 'tidemark' } = {}) {
      return w.wine(PROGRAM, args, {
        name,
        env: { TIDEMARK_AUTOMATION_DIR: w.windowsPath(path.join(w.tempDir, 'files')) },
      });
    },
    // The channel of the program a restart started: a new port.
    async reconnect() {
      const oldPort = page && page.target.port;
      page = await connect(w.automationDir, { notPort: oldPort, timeout: LONG });
      await waitFor(() => page.invoke('get_app_info').then(() => true, () => false), { what: 'the restarted program to answer' });
      return page;
    },
    running: async () => new Set((await launchers()).map((x) => x.pid)).size,
    runningArgs: null,
    killAll() {},

    copy: (text) => w.xclipCopy(text),
    // The clipboard formats password managers put beside a secret.
    markedCopies: [
      { name: 'ExcludeClipboardContentFromMonitorProcessing', formats: ['ExcludeClipboardContentFromMonitorProcessing'], kept: false },
      { name: 'Clipboard Viewer Ignore', formats: ['Clipboard Viewer Ignore'], kept: false },
      { name: 'CanIncludeInClipboardHistory holding 0', formats: ['CanIncludeInClipboardHistory=0'], kept: false },
      { name: 'CanIncludeInClipboardHistory holding 1', formats: ['CanIncludeInClipboardHistory=1'], kept: true },
    ].map((c) => ({ ...c, copy: (text) => w.winCopy(text, c.formats) })),

    // Two Win32 programs that copy through a window of their own, so that
    // the clipboard names them as its owner: tools/clip_load.c and the same
    // program under another name.
    async copyingPrograms() {
      const other = path.join(w.tempDir, 'files', 'clip_other.exe');
      if (!fs.existsSync(other)) fs.copyFileSync(windowsTool('clip_load'), other);
      const copier = (exe, name) => ({
        name,
        async copy(text) {
          const p = w.wine(exe, ['copy', text], { name });
          await p.waitForLine(/^ok$/, LONG);
        },
      });
      return [copier(windowsTool('clip_load'), 'clip_load'), copier(other, 'clip_other')];
    },

    // ---- hostile clipboards, from tools/clip_load.c ----
    // One CF_UNICODETEXT block of `bytes` bytes on the clipboard; resolves
    // once it is there (the block stays when its program has ended).
    async hugeCopy(bytes) {
      const p = w.wine(windowsTool('clip_load'), ['huge', String(bytes)], { name: 'clip_load huge' });
      await p.waitForLine(/^ok$/, LONG);
      return { stop: () => p.stop() };
    },
    // What a read of such a copy costs the reader before the program sees a
    // byte, in KiB: the platform's GetClipboardData brings the whole block
    // into the program's memory, whatever the program then reads of it.
    hugeCopyReadCost: (bytes) => bytes / 1024,
    // `count` copies as fast as a Win32 program can make them, once they have
    // begun: done() resolves with {count, seconds} after the last; running()
    // says it has not ended; stop() ends it.
    async copyFlood(count) {
      const p = w.wine(windowsTool('clip_load'), ['flood', String(count)], { name: 'clip_load flood' });
      await p.waitForLine(/^start$/, LONG);
      return floodControl(p);
    },
    // The memory in KiB ({rss, peak}) of the Linux process that runs the
    // program: the one of this prefix whose command line Wine made the .exe's.
    memory() {
      const found = wineProcesses(w.prefix, path.basename(PROGRAM));
      if (found.length !== 1) throw new Error(`${found.length} processes run ${path.basename(PROGRAM)}: ${found.join(' ')}`);
      return processMemory(found[0]);
    },

    key: (chord) => w.key(chord),
    screenshot: (name) => w.screenshot(path.join(SHOTS, name)),

    // ---- the launcher, as the probe sees it ----
    waitShown: () => waitShownAndFocused(w),
    waitHidden: () => waitHidden(w),
    launcherShown: async () => !!(await launcher(w))?.visible,
    launcherInFront: async () => (await w.foreground())?.class === LAUNCHER_CLASS,
    launcherOnTop: async () => !!(await launcher(w))?.topmost,
    launcherCount: async () => (await launchers()).length,
    // Picks history entry n (from 1) as the page would.
    async choose(p, n) {
      const entries = await p.invoke('get_clipboard_history');
      const r = await p.invoke('paste_text', { text: entries[n - 1].text });
      if (r !== null) throw new Error(`paste_text answered ${JSON.stringify(r)}`);
    },
    shownTexts: null,
    toolkitComplaints: null,

    // tools/paste_target.c in the desktop: a window with an EDIT control.
    async pasteTarget(name, at) {
      const t = await pasteTarget(w, name, at);
      const field = async () => (await w.editText(name)) ?? '';
      const find = async () => (await w.windows()).find((x) => x.hwnd === t.hwnd);
      return {
        name,
        field,
        waitField: (text) =>
          waitFor(async () => {
            const now = await field();
            if (now !== text) throw new Error(`${name} holds ${JSON.stringify(now)}`);
            return true;
          }, { timeout: LONG, what: `${JSON.stringify(text)} in ${name}` }),
        activate: () => activate(w, t.hwnd),
        inFront: async () => (await w.foreground())?.hwnd === t.hwnd,
        async minimize() {
          t.program.write('minimize\n');
          await waitFor(async () => (await find())?.iconic, { what: `${name} to be minimised` });
        },
        async restored() {
          const x = await find();
          return !!x && !x.iconic && x.visible;
        },
      };
    },

    // ---- the log-on entry: the Run key's value ----
    async autostartEntry() {
      const r = await w.reg('query', RUN_KEY, '/v', 'tidemark');
      if (r.code !== 0) return null;
      const value = r.stdout.match(/tidemark\s+REG_SZ\s+(.*)$/m);
      if (!value) throw new Error(`no text in the Run value: ${r.stdout}`);
      return value[1].trim();
    },
    autostartCommand: (exe) => `"${w.windowsPath(exe)}" --autostart`,

    // ---- the tray: Wine draws the icons into its taskbar, seen as pixels ----
    async trayIcon() {
      return center(await waitFor(() => w.trayChange(), { timeout: LONG, what: 'an icon in the notification area' }));
    },
    async trayIconGone() {
      await waitFor(async () => (await w.trayChange()) === null, { timeout: LONG, what: 'the icon to go' });
    },
    // The icon's hover text.
    async trayHoverText(at) {
      await w.run('xdotool', ['mousemove', String(Math.round(w.origin.x + at.x)), String(Math.round(w.origin.y + at.y))]);
      const tip = await waitFor(() => w.findWindow({ class: 'tooltips_class32', visible: true }), {
        timeout: LONG,
        what: 'the icon\'s hover text',
      });
      return tip.title;
    },
    clickTray: (at, button = 1) => w.click(at.x, at.y, button),
    // The tray's pop-up menu of our program, once it shows.
    async trayMenu() {
      const pid = (await launcher(w)).pid;
      return waitFor(async () => {
        const m = await w.query('menu');
        return m && m.pid === pid ? m : null;
      }, { what: 'the tray menu' });
    },
    async trayMenuClosed() {
      await waitFor(async () => !(await w.query('menu')), { what: 'the menu to close' });
    },
    // Clicks entry `index` of a menu of `count` entries of one height (the
    // probe cannot read another process's menu items). The pointer first
    // rests on the entry, so that the icon's hover text goes away.
    async chooseFromMenu(menu, index, count) {
      const inner = { top: menu.rect.top + 3, bottom: menu.rect.bottom - 3 };
      const step = (inner.bottom - inner.top) / count;
      const x = (menu.rect.left + menu.rect.right) / 2;
      const y = inner.top + step * (index + 0.5);
      await w.run('xdotool', ['mousemove', String(Math.round(w.origin.x + x)), String(Math.round(w.origin.y + y))]);
      await waitFor(async () => !(await w.findWindow({ class: 'tooltips_class32', visible: true })), {
        what: 'the hover text to go',
      });
      await w.click(x, y);
    },
  };
  return desk;
}

// Known before any desktop starts, so a scenario needing a pointer starts none.
const pointerless = 'the Wine driver has no pointer of its own';

module.exports = { name: 'wine', pointerless, startDesktop, waitFor, sleep, TITLE };
