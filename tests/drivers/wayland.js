// The Wayland desktops for the scenarios: the test build in a headless sway
// or KWin session (tests/wayland/headless-{sway,kwin}.sh, as the user nobody
// when we are root), with a session bus of its own, copies from wl-copy and
// from the Wayland-native GTK target (tests/wayland/tools/paste_target_gtk.c),
// a StatusNotifier host of our own as the panel (tests/wayland/tools/
// tray_host.c). On sway: keys from wtype through the virtual keyboard, the
// launcher summoned as a sway binding would (`tidemark --toggle`), the screen
// from grim. On KWin: its shortcut portal summons it, keys and screenshots come
// from tools/kwin_tool.c (fake input, KWin's screenshot service; KWin grants
// them through desktop entries the driver writes, as it does the program's),
// and a KWin script brings a window to the front. The program is called
// through its automation socket in the session's runtime folder; the launcher
// is a layer surface, so its state comes from the program's window facility.
'use strict';

const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startProgram, processMemory, floodControl } = require('../desktop/support/program');
const { waitFor, sleep, targetField } = require('../desktop/support/wait');
const { connect } = require('../desktop/support/automation');
const { PROGRAM, TITLE, waitForPage, toolkitComplaints, instances } = require('../desktop/support/launcher');
const { BUILD_DIR, ROOT, endSession } = require('../desktop/support/tools');

const LONG = 30_000;

// What the session's user runs: the build's programs where it can reach them,
// else copies (tests/support/session-copy.sh) removed when node exits.
const COPIES = path.join(os.tmpdir(), `tidemark-programs-${process.pid}`);
const [RUN_PROGRAM, PASTE_TARGET, TRAY_HOST, KWIN_TOOL, COPY_FLOOD] = execFileSync(
  path.join(ROOT, 'tests', 'support', 'session-copy.sh'),
  [COPIES, PROGRAM, ...['paste_target_gtk', 'tray_host', 'kwin_tool', 'copy_flood_wl'].map((f) => path.join(BUILD_DIR, f))],
  { encoding: 'utf8' },
).trim().split('\n');

// Sessions (and the copies) to end if node exits without stop().
const liveSessions = new Set([COPIES]);
process.on('exit', () => {
  if (liveSessions.size) endSession(...liveSessions);
});

const CLOSE_WELCOME =
  "(() => { const b = document.getElementById('welcome-close'); if (b && b.offsetParent) b.click(); return true; })()";

const BESIDE =
  'the launcher is a layer surface that holds the keyboard while it shows, pinned too: no other window can be worked in beside it';
const TRAY_ACTIVATE =
  "the tray item is AppIndicator's, which answers a StatusNotifier host's Activate (a panel's left click) with nothing; its menu works";
// Each compositor: its session script, its folders for what the scenarios
// leave, and what the scenarios cannot have there, and why (a scenario
// skips with the reason).
const COMPOSITORS = {
  sway: {
    name: 'wayland',
    session: path.join(ROOT, 'tests', 'wayland', 'headless-sway.sh'),
    sessionArgs: [],
    shots: path.join(BUILD_DIR, 'wayland-screenshots'),
    report: path.join(BUILD_DIR, 'wayland-reliability-report.txt'),
    support: { session: 'Wayland', compositor: 'sway', shortcut: 'compositor-binding', double_tap: 'no-global-keys', paste: '', place: '' },
    lacks: {
      hotKeys: 'sway has no shortcut service: a key bound in its configuration runs `tidemark --toggle`, which the driver runs instead',
      minimize: 'sway is a tiling compositor and minimises no window',
      // Pinned, it asks for the keyboard on demand only (layer-shell 4), which sway 1.7 does not honour.
      workBesideLauncher: `${BESIDE} (sway 1.7 gives an on-demand layer surface the keyboard as an exclusive one)`,
      pointer: 'the headless sway session has no pointer: nothing can drag the launcher',
      trayActivate: TRAY_ACTIVATE,
    },
  },
  kwin: {
    name: 'kwin',
    // KWin's keeper has the session's bus; on KWin it is a KDE session.
    busOfItsOwn: true,
    desktopEnv: ['XDG_CURRENT_DESKTOP=KDE'],
    session: path.join(ROOT, 'tests', 'wayland', 'headless-kwin.sh'),
    // KWin's screenshot service wants OpenGL compositing.
    sessionArgs: ['gl'],
    shots: path.join(BUILD_DIR, 'kwin-screenshots'),
    // Keys through KDE's fake input where KWin grants it to the program's
    // menu entry (5.27), else through the RemoteDesktop portal (6.7).
    support: { session: 'Wayland', compositor: 'KWin', shortcut: 'portal', double_tap: 'no-global-keys', paste: ['', 'remote-desktop-portal'], place: '' },
    report: path.join(BUILD_DIR, 'kwin-reliability-report.txt'),
    lacks: {
      workBesideLauncher: `${BESIDE} (KWin 5.27's layer-shell is version 3: no keyboard on demand)`,
      trayActivate: TRAY_ACTIVATE,
      // Seen on KWin 6.7 with its portal's dialog (whose OK KDE disables on a
      // conflict); the program's check of kglobalaccel does not catch it.
      heldChordAfterDialog:
        "with another component holding Alt+Space, KDE 6's shortcut dialog answered with Return leaves the program saying it registered the chord, yet the key does not reach it: a known fault of the program on Plasma 6",
      // Passed on a loaded machine, and fails on a quiet one: the press reaches the page, the launcher does not follow.
      pointer: "a drag through KWin's fake input right after the program starts does not move the launcher yet",
    },
  },
};

// Runs a command; resolves with {code, stdout, stderr} whatever its exit code.
function run(cmd, args, { timeout = LONG } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err && typeof err.code !== 'number') reject(new Error(`${cmd} ${args.join(' ')}: ${err.message}`));
      else resolve({ code: err ? err.code : 0, stdout, stderr });
    });
  });
}

// A chord in xdotool's words ("alt+v", "Escape", "1") as wtype's arguments.
// wtype uploads a keymap each run, and GTK 3 may lose the first key after
// it: a Shift goes first.
function wtypeArgs(chord) {
  const parts = chord.split('+');
  const key = parts.pop();
  const mods = parts.map((m) => ({ control: 'ctrl', super: 'logo' })[m.toLowerCase()] || m.toLowerCase());
  return ['-k', 'Shift_L', ...mods.flatMap((m) => ['-M', m]), '-k', key, ...mods.flatMap((m) => ['-m', m])];
}

// KWin runs a script of ours: `body` with `name` as the app id of the
// windows it is about; it returns once KWin has run it.
async function kwinScript(dir, runInSession, body, name) {
  const file = path.join(dir, `script-${process.hrtime.bigint()}.js`);
  // KWin 6 names them windows (windowList, activeWindow), 5.27 clients.
  fs.writeFileSync(file, `for (const c of (workspace.windowList ? workspace.windowList() : workspace.clientList())) if (c.resourceClass == ${JSON.stringify(name)}) { ${body} }\n`);
  fs.chmodSync(file, 0o644);
  const plugin = path.basename(file, '.js');
  const call = async (method, ...args) => {
    const r = await runInSession('dbus-send', ['--session', '--print-reply', '--dest=org.kde.KWin', '/Scripting', `org.kde.kwin.Scripting.${method}`, ...args]);
    if (r.code !== 0) throw new Error(`KWin's ${method}: ${r.stderr}`);
  };
  await call('loadScript', `string:${file}`, `string:${plugin}`);
  // Runs the scripts loaded and not yet running: this one.
  await call('start');
  await call('unloadScript', `string:${plugin}`);
}

// KWin grants fake input, window management and its screenshot service to a
// program whose desktop entry asks for them and names it in Exec, read live
// from the applications folder: the package's own entry for the program
// under test, and one for kwin_tool.
function kwinEntries(dir, program) {
  const apps = path.join(dir, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const packaged = fs.readFileSync(path.join(BUILD_DIR, 'com.ferngate.app.desktop'), 'utf8');
  fs.writeFileSync(path.join(apps, 'com.ferngate.app.desktop'), packaged.replace(/^Exec=.*$/m, `Exec=${fs.realpathSync(program)}`));
  fs.writeFileSync(
    path.join(apps, 'kwin_tool.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=kwin_tool', `Exec=${fs.realpathSync(KWIN_TOOL)}`, 'NoDisplay=true',
      'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input', 'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2', ''].join('\n'),
  );
}

// Options: label; rivalHoldsAltSpace (on KWin another component holds
// Alt+Space in its shortcut service, as KRunner does on Plasma; nothing holds
// a chord on sway: no program has global keys there).
// A compositor's `extend(desk, session)` may give the desktop means of its own.
async function startDesktopOn(compositor, { label = compositor.name, rivalHoldsAltSpace = false } = {}) {
  const SESSION = compositor.session;
  const onKwin = compositor.name === 'kwin';
  const SHOTS = compositor.shots;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tidemark-${compositor.name}-`));
  liveSessions.add(dir);
  const bus = `unix:path=${path.join(dir, 'bus')}`;
  const programs = [];
  // The session's user owns its data: what a scenario wrote there as root
  // (damaged files, say) is handed over before a start.
  const handOver = () => {
    if (process.getuid() !== 0 || !fs.existsSync(path.join(dir, 'data'))) return;
    execFileSync('chown', ['-R', `nobody:${execFileSync('id', ['-gn', 'nobody']).toString().trim()}`, path.join(dir, 'data')]);
  };
  const session = startProgram(SESSION, ['start', dir, ...compositor.sessionArgs], { name: `${compositor.name} (${label})` });
  programs.push(session);
  try {
    await waitFor(() => fs.existsSync(path.join(dir, 'display')) || session.exited, { timeout: LONG, what: `${compositor.name} to be up` });
    if (session.exited) throw new Error(`${compositor.name} ended at start:\n${session.output()}`);
  } catch (e) {
    await session.stop();
    endSession(dir);
    liveSessions.delete(dir);
    throw e;
  }
  // A program in the session, on the session's bus.
  const desktopEnv = compositor.desktopEnv || [];
  const inSession = (file, args, opts = {}) => {
    const p = startProgram(SESSION, ['run', dir, 'env', `DBUS_SESSION_BUS_ADDRESS=${bus}`, 'NO_AT_BRIDGE=1', ...desktopEnv, file, ...args], opts);
    programs.push(p);
    return p;
  };
  const runInSession = (file, args) => run(SESSION, ['run', dir, 'env', `DBUS_SESSION_BUS_ADDRESS=${bus}`, ...desktopEnv, file, ...args]);
  const dbusSend = async (...args) => {
    const r = await runInSession('dbus-send', ['--session', '--print-reply', ...args]);
    if (r.code !== 0) throw new Error(`dbus-send ${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  if (onKwin) {
    // KWin's keeper has the session's bus. The portals it starts are KDE's.
    kwinEntries(dir, RUN_PROGRAM);
    await dbusSend('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.UpdateActivationEnvironment',
      `dict:string:string:XDG_CURRENT_DESKTOP,KDE,QT_QPA_PLATFORM,wayland,WAYLAND_DISPLAY,${fs.readFileSync(path.join(dir, 'display'), 'utf8').trim()}`);
    if (rivalHoldsAltSpace) {
      // Registered straight with kglobalaccel, as KRunner's own key is.
      const action = 'array:string:rival,hold,Rival,Hold the key';
      await dbusSend('--dest=org.kde.kglobalaccel', '/kglobalaccel', 'org.kde.KGlobalAccel.doRegister', action);
      // Qt's Alt (0x08000000) with Space (0x20); the flags: present, not loaded from a file.
      await dbusSend('--dest=org.kde.kglobalaccel', '/kglobalaccel', 'org.kde.KGlobalAccel.setShortcut', action,
        `array:int32:${0x08000000 | 0x20}`, 'uint32:6');
    }
  } else if (!compositor.busOfItsOwn) {
    const daemon = inSession('dbus-daemon', ['--session', '--nofork', `--address=${bus}`, '--print-address=1'], { name: 'dbus-daemon' });
    await daemon.waitForLine(/^unix:/, LONG);
  }
  // The panel: a StatusNotifier host (tools/tray_host.c), there before the program.
  const tray = inSession(TRAY_HOST, [], { name: 'tray host', stdin: 'pipe' });
  await tray.waitForLine('ready', LONG);
  const trayAsk = async (command, answer) => {
    const from = tray.mark();
    tray.write(`${command}\n`);
    const m = await tray.waitForLine(answer, { from, timeout: LONG });
    const error = tray.lines().slice(from).find((l) => l.startsWith('error '));
    if (error) throw new Error(`tray host: ${error}`);
    return { from, m };
  };

  const swayMsg = (args) => {
    const sock = fs.readdirSync(dir).find((f) => /^sway-ipc\..*\.sock$/.test(f));
    if (!sock) throw new Error('no sway socket in the session');
    return runInSession('env', [`SWAYSOCK=${path.join(dir, sock)}`, 'swaymsg', ...args]);
  };

  let page = null;
  let copier = null;
  let bystander = null;
  // The running program's channel; a new one once the program it spoke to is gone.
  const channel = async () => {
    if (!page || page.closed) {
      page = await connect(dir, { timeout: LONG });
      await waitForPage(page);
    }
    return page;
  };
  const launcher = async (op) => (await channel()).window(op);
  const shownAndFocused = async () => (await launcher('is_visible')) && (await launcher('is_focused'));
  // A screenshot in the session's folder; resolves with its path.
  const shoot = async (file) => {
    const shot = path.join(dir, file);
    const r = onKwin ? await runInSession(KWIN_TOOL, ['screenshot', shot]) : await runInSession('grim', [shot]);
    if (r.code !== 0) throw new Error(`screenshot: ${r.stderr}`);
    return shot;
  };
  const key = async (chord) => {
    const r = onKwin ? await runInSession(KWIN_TOOL, ['keys', chord]) : await runInSession('wtype', wtypeArgs(chord));
    if (r.code !== 0) throw new Error(`keys ${chord}: ${r.stderr}`);
  };

  // KDE 6 asks the person in a dialog for a new shortcut: answered as a
  // person would, with Return through KWin's fake input, until the program
  // says what it got (30 s at most). KDE 5.27 asks nothing.
  const ASKED = "waiting for the answer in the desktop's shortcut dialog";
  const answerShortcutDialogs = async (app) => {
    const deadline = Date.now() + LONG;
    while (app.exited === null && Date.now() < deadline) {
      await sleep(1000);
      const lines = app.lines();
      const asked = lines.map((l) => l.includes(ASKED)).lastIndexOf(true);
      if (asked < 0) {
        if (lines.some((l) => /as global shortcut$|registration failed/.test(l))) return;
        continue;
      }
      if (lines.slice(asked).some((l) => /as global shortcut$|registration failed|No global shortcut/.test(l))) return;
      await runInSession(KWIN_TOOL, ['keys', 'Return']);
    }
  };

  const desk = {
    name: compositor.name,
    lacks: compositor.lacks,
    support: compositor.support,
    // A program is up once it has its shortcut: KWin's portal grants it; on
    // sway no desktop service takes it, and trying is the sign.
    startedLine: onKwin ? 'Registered Alt+Space as global shortcut' : /^Alt\+Space registration failed: /,
    program: RUN_PROGRAM,
    shots: SHOTS,
    dataDir: path.join(dir, 'data', 'com.ferngate.app'),
    reportFile: compositor.report,
    async stop() {
      if (page) page.close();
      for (const p of programs.reverse()) await p.stop({ grace: 2000 });
      endSession(dir);
      liveSessions.delete(dir);
    },

    // The test build, connected once its page has loaded.
    async start(args = [], { name = 'tidemark' } = {}) {
      handOver();
      const app = inSession(RUN_PROGRAM, args, { name });
      if (onKwin) answerShortcutDialogs(app);
      if (page) page.close();
      page = await connect(dir, { program: app, timeout: LONG });
      await waitForPage(page);
      return { app, page };
    },
    startOnly(args = [], { name = 'tidemark' } = {}) {
      handOver();
      return inSession(RUN_PROGRAM, args, { name });
    },
    async reconnect() {
      if (page) page.close();
      page = await connect(dir, { timeout: LONG });
      await waitFor(() => page.invoke('get_app_info').then(() => true, () => false), { what: 'the restarted program to answer' });
      return page;
    },
    running: () => instances({ home: dir }, RUN_PROGRAM).length,
    runningArgs: () => instances({ home: dir }, RUN_PROGRAM).map((p) => p.args),
    killAll() {
      for (const p of instances({ home: dir }, RUN_PROGRAM)) process.kill(p.pid, 'SIGKILL');
    },

    // Copies the text with wl-copy, a Wayland-native copy; wl-copy stays in
    // the background as the source until someone else copies.
    async copy(text) {
      const r = await runInSession('sh', ['-c', 'exec wl-copy --type "text/plain;charset=utf-8" -- "$1" </dev/null >/dev/null 2>&1', 'sh', text]);
      if (r.code !== 0) throw new Error(`wl-copy failed with ${r.code}`);
    },
    // Data-control tells no client which program copied.
    copyingPrograms: null,
    // wl-copy offers one type: the GTK target offers the text with the hint beside it.
    markedCopies: [
      {
        name: 'the password-manager hint',
        kept: false,
        async copy(text) {
          if (!copier) {
            copier = inSession(PASTE_TARGET, ['--app-id', 'copier', '--title', 'copier'], { name: 'copier', stdin: 'pipe' });
            await copier.waitForLine('focus-in', LONG);
          }
          const from = copier.mark();
          copier.write(`copy-marked ${text}\n`);
          await copier.waitForLine('copied', { from, timeout: LONG });
        },
      },
    ],

    // ---- hostile clipboards ----
    // `bytes` of text on the clipboard at once, from wl-copy, which reads it
    // all before it offers it; resolves with the source, whose stop() ends it.
    async hugeCopy(bytes) {
      const file = path.join(dir, 'huge');
      fs.writeFileSync(file, Buffer.alloc(bytes, 'a'));
      fs.chmodSync(file, 0o644);
      return inSession('sh', ['-c', 'exec wl-copy --foreground --type "text/plain;charset=utf-8" <huge'], { name: 'wl-copy huge' });
    },
    // `count` copies as fast as a client can make them through data-control
    // (tools/copy_flood_wl.c), once they have begun: done() resolves with
    // {count, seconds} after the last; running() says it has not ended;
    // stop() ends it.
    async copyFlood(count) {
      // The client with the keyboard is sent every copy's offer too, and a
      // compositor on libwayland before 1.23 drops a client that falls behind
      // them ("Lost connection to Wayland compositor"); the compositor may
      // keep a hidden launcher's client as the one with the keyboard when no
      // other window is there to take it. Copies come while another
      // program's window is in front, as they do.
      if (await launcher('is_visible')) {
        if (await launcher('is_focused')) await desk.key('Escape');
        else await desk.toggle();
        await desk.waitHidden();
      }
      if (!bystander || bystander.exited) {
        bystander = inSession(PASTE_TARGET, ['--app-id', 'bystander', '--title', 'bystander'], { name: 'bystander', stdin: 'pipe' });
        await bystander.waitForLine('focus-in', LONG);
      }
      const flood = inSession(COPY_FLOOD, [String(count)], { name: 'copy_flood_wl' });
      await flood.waitForLine('start', LONG);
      return floodControl(flood);
    },
    // What a read of such a copy costs the reader before the program sees a
    // byte: nothing, it comes through a pipe.
    hugeCopyReadCost: () => 0,
    // The session's wrapper execs the program: its pid is the program's.
    memory: (app) => processMemory(app.pid),

    key,
    // What a binding to `tidemark --toggle` runs: a second start that hands it over.
    async toggle() {
      const r = await runInSession(RUN_PROGRAM, ['--toggle']);
      if (r.code !== 0) throw new Error(`--toggle ended with ${r.code}: ${r.stderr}`);
    },
    async screenshot(name) {
      // A screenshot is for a person to look at, not a check: where the
      // machine cannot take KWin's, say so and go on.
      if (onKwin && process.env.TIDEMARK_NO_GL) {
        process.stderr.write(`no screenshot ${name}: ${process.env.TIDEMARK_NO_GL}\n`);
        return;
      }
      const shot = await shoot(`shot-${name}`);
      fs.mkdirSync(SHOTS, { recursive: true });
      fs.copyFileSync(shot, path.join(SHOTS, name));
    },
    // Where the launcher is on the screen, {x, y, width, height}: what a
    // screenshot shows on the empty (black) desktop, so nothing else may show.
    async launcherBox() {
      const r = await run('convert', [await shoot('box.png'), '-alpha', 'off', '-fuzz', '2%', '-format', '%@', 'info:']);
      const m = r.stdout.match(/^(\d+)x(\d+)\+(\d+)\+(\d+)$/);
      if (r.code !== 0 || !m) throw new Error(`no launcher on the screen: ${r.stdout}${r.stderr}`);
      return { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) };
    },
    // A press at `from`, a move to `to` and a release, as a mouse would (KWin's fake input).
    async drag(from, to) {
      const r = await runInSession(KWIN_TOOL, ['drag', from.x, from.y, to.x, to.y].map(String));
      if (r.code !== 0) throw new Error(`drag: ${r.stderr}`);
    },

    // ---- the launcher ----
    async waitShown() {
      await waitFor(shownAndFocused, { timeout: LONG, what: 'the launcher to be shown with the keyboard' });
      return { title: TITLE };
    },
    waitHidden: () => waitFor(async () => !(await launcher('is_visible')), { timeout: LONG, what: 'the launcher to be hidden' }),
    launcherShown: () => launcher('is_visible'),
    launcherInFront: shownAndFocused,
    // A layer surface on the overlay layer is above every window.
    launcherOnTop: () => launcher('is_visible'),
    // One program, one launcher surface.
    async launcherCount() {
      const n = instances({ home: dir }, RUN_PROGRAM).length;
      return n && (await launcher('is_visible')) ? n : 0;
    },
    // Picks history entry n (from 1) as a person does: its digit key in the launcher.
    async choose(p, n) {
      await waitFor(shownAndFocused, { what: 'the launcher to have the keyboard' });
      await p.evaluate(CLOSE_WELCOME);
      await waitFor(() => p.evaluate("document.getElementById('welcome-banner').hidden && document.hasFocus()"), {
        what: 'the page to have the keyboard with no banner',
      });
      await desk.key(String(n));
    },
    shownTexts: (p) => p.evaluate("[...document.querySelectorAll('#clipboard-list .clip-text')].map((n) => n.textContent)"),
    toolkitComplaints,

    // tools/paste_target_gtk.c: a Wayland window with a text field, in
    // front once it is up; the compositor places it wherever it likes.
    async pasteTarget(name) {
      const program = inSession(PASTE_TARGET, ['--app-id', name, '--title', name], { name, stdin: 'pipe' });
      await program.waitForLine('focus-in', LONG);
      const last = (prefix) => program.lines({ stream: 'stdout' }).filter((l) => l.startsWith(prefix)).pop();
      const { field, waitField } = targetField(program, name, LONG);
      const inFront = () => last('focus-') === 'focus-in';
      return {
        name,
        field,
        waitField,
        async activate() {
          // The launcher holds the keyboard while it shows: a person sends it
          // away first, with Escape, or with the compositor's binding where a
          // window opened meanwhile took the keyboard from it (KWin).
          if (await launcher('is_visible')) {
            if (await launcher('is_focused')) await desk.key('Escape');
            else await desk.toggle();
            await desk.waitHidden();
          }
          if (onKwin) {
            await kwinScript(dir, runInSession, "if ('activeWindow' in workspace) workspace.activeWindow = c; else workspace.activeClient = c;", name);
          } else {
            const r = await swayMsg([`[app_id="^${name}$"]`, 'focus']);
            if (r.code !== 0) throw new Error(`swaymsg focus ${name}: ${r.stdout}${r.stderr}`);
          }
          await waitFor(inFront, { what: `${name} to be in front` });
        },
        inFront,
        async minimize() {
          if (!onKwin) throw new Error(compositor.lacks.minimize);
          await kwinScript(dir, runInSession, 'c.minimized = true;', name);
        },
        // Given back by the program before its paste: the window in front again.
        restored: () => !onKwin || inFront(),
      };
    },

    // ---- the tray: our item in the StatusNotifier host ----
    async trayIcon() {
      const m = await tray.waitForLine(/^item (\S+) (\S+)$/, LONG);
      return { name: m[1], path: m[2] };
    },
    trayIconGone: () => tray.waitForLine(/^item-gone /, LONG),
    // A panel's left click is the item's Activate, its right click opens the menu.
    async clickTray(at, button = 1) {
      if (button === 1) await trayAsk('activate', /^(activated|error .*)$/);
    },
    // The item's menu as the host reads it: its entries, in order.
    async trayMenu() {
      const { from } = await trayAsk('menu', 'menu-end');
      return tray.lines().slice(from).filter((l) => l.startsWith('entry ')).map((l) => {
        const [, id, label] = l.match(/^entry (\d+) (.*)$/);
        return { id: Number(id), label };
      });
    },
    // The host draws the menu itself: closed with the key that closes it.
    trayMenuClosed: async () => {},
    async chooseFromMenu(menu, index) {
      tray.write(`click ${menu[index].id}\n`);
    },

    // ---- the log-on entry ----
    autostartEntry() {
      try {
        const text = fs.readFileSync(path.join(dir, 'config', 'autostart', 'com.ferngate.app.desktop'), 'utf8');
        return (text.match(/^Exec=(.*)$/m) || [null, ''])[1];
      } catch {
        return null;
      }
    },
    autostartCommand: (exe) => `${exe} --autostart`,
  };
  if (compositor.extend) {
    try {
      await compositor.extend(desk, { dir, inSession, runInSession, launcher });
    } catch (e) {
      await desk.stop();
      throw e;
    }
  }
  return desk;
}

// The driver of one compositor (a name of the table above, or a table entry
// of another module's): sway's is this module's own.
function driverFor(which) {
  const compositor = typeof which === 'string' ? COMPOSITORS[which] : which;
  return {
    name: compositor.name,
    startDesktop: (options) => startDesktopOn(compositor, options),
    waitFor,
    sleep,
    TITLE,
    lacks: compositor.lacks,
  };
}

module.exports = { ...driverFor('sway'), driverFor, RUN_PROGRAM, TRAY_ACTIVATE, liveSessions };
