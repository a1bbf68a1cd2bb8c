// A private Wine desktop for one test file: Xvfb on a free display (100 and
// up), a copy of a prepared Wine prefix with its own wineserver, a private
// HOME, and a Wine virtual desktop (with its taskbar) filling part of the
// screen. Every Wine program of the prefix opens its windows inside that
// desktop, whose X window holds the X focus: keys from xdotool and the real
// keyboard reach Wine only then.
//
//   const desk = await startWineDesktop();
//   const app = desk.wine(exe, ['--autostart']);
//   const shown = await desk.windows();          // through tools/probe.c
//   ...
//   await desk.stop();
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startProgram } = require('../../desktop/support/program');
const { startXvfb, run, removeXvfbLeftovers } = require('../../desktop/support/desktop');
const { endSession } = require('../../desktop/support/tools');
const { waitFor: waitWithin, giveUp, sleep, DEADLINE } = require('../../desktop/support/wait');
const { windowsTool, hostTool, BUILD_DIR } = require('./tools');

const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver64';
// Wine would otherwise write menu entries into HOME and offer to install
// .NET and Gecko in a dialog that waits for a click.
const DLL_OVERRIDES = 'winemenubuilder.exe=d;mscoree=d;mshtml=d';
const DESKTOP = { name: 'tidemark', width: 1024, height: 700 };
const DESKTOP_TITLE = `${DESKTOP.name} - Wine desktop`;
// The profile's user: a name outside ASCII, so that every path the program
// builds from the roaming folder leaves ASCII. Wine names the profile after
// USER, when it makes the prefix and on every start.
const PROFILE_USER = '张三';
const SCREEN = '1280x800x24';
const DISPLAYS = [100, 120];
const START_TIMEOUT = 30_000;
const TRAY_AREA_WIDTH = 240;
// Chinese in Win32-drawn text (menus, message boxes) needs a CJK font: the
// prepared prefix links Debian's and names it as the fallback of the faces
// Windows programs draw with.
const CJK_FONTS = ['NotoSansCJK-Regular.ttc', 'NotoSansCJK-Bold.ttc'];
const CJK_FONT_DIR = '/usr/share/fonts/opentype/noto';
const FONT_LINK = 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink';
const LINKED_FACES = ['Tahoma', 'Microsoft Sans Serif', 'MS Shell Dlg', 'MS Shell Dlg 2', 'Segoe UI'];
const PREFIX_SETTINGS = LINKED_FACES.map((face) => [FONT_LINK, face, 'REG_MULTI_SZ', 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC']);
// What a desktop's copy of the prefix holds beyond it: the virtual desktop.
// Only there: the unit and page tests run the same prefix with no display.
const DESKTOP_SETTINGS = [
  ['HKCU\\Software\\Wine\\Explorer', 'Desktop', 'REG_SZ', DESKTOP.name],
  ['HKCU\\Software\\Wine\\Explorer\\Desktops', DESKTOP.name, 'REG_SZ', `${DESKTOP.width}x${DESKTOP.height}`],
  // The taskbar, whose notification area holds the tray icons.
  [`HKCU\\Software\\Wine\\Explorer\\Desktops\\${DESKTOP.name}`, 'EnableShell', 'REG_DWORD', '1'],
  // A crashing program ends instead of waiting in a debugger's dialog.
  ['HKCU\\Software\\Wine\\WineDbg', 'ShowCrashDialog', 'REG_DWORD', '0'],
];

// Left out of the desktop's environment: they point at the real session.
const INHERITED_SESSION_VARS = [
  'DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'SESSION_MANAGER',
  'XDG_SESSION_ID', 'XDG_SESSION_TYPE', 'XDG_CURRENT_DESKTOP', 'XDG_RUNTIME_DIR', 'DESKTOP_SESSION',
  'WINEPREFIX', 'WINESERVER', 'WINELOADER', 'WINEDEBUG', 'WINEDLLOVERRIDES', 'LC_ALL',
];

// Prefixes whose wineserver must go, and folders to remove, if node exits
// without stop(): a persistent wineserver would otherwise live on.
const livePrefixes = new Map();
const tempDirs = new Set();
process.on('exit', () => {
  for (const [prefix, env] of livePrefixes) {
    try {
      execFileSync(WINESERVER, ['-k'], { env, stdio: 'ignore', timeout: 5000 });
    } catch {}
  }
  if (tempDirs.size) endSession(...tempDirs);
});

// Waits as tests/desktop/support/wait.js does, twice as long by default:
// Wine on a busy machine answers slower than a desktop of its own.
const WINE_DEADLINE = 2 * DEADLINE;
const waitFor = (fn, opts = {}) => waitWithin(fn, { timeout: WINE_DEADLINE, ...opts });

// Runs a Wine service step to its end with every stream on /dev/null: the
// processes Wine starts inherit them, and would hold our pipes open.
function runQuiet(cmd, args, env, timeout) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, stdio: 'ignore' });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${cmd} ${args.join(' ')} did not end within ${timeout / 1000} s`));
    }, timeout);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`${cmd} ${args.join(' ')} failed (${code})`));
    });
  });
}

function baseEnv(extra) {
  const env = { ...process.env };
  for (const k of INHERITED_SESSION_VARS) delete env[k];
  return Object.assign(env, { WINEDEBUG: '-all', WINEDLLOVERRIDES: DLL_OVERRIDES, LANG: 'C.UTF-8' }, extra);
}

function wineVersion() {
  return execFileSync(WINE, ['--version'], { encoding: 'utf8' }).trim();
}

// The prepared prefix every Windows test copies (scripts/test-windows.sh's
// groups and each desktop): made once (wineboot -i takes 10 to 20 s, a copy
// 2 s) where TIDEMARK_WINE_TEMPLATE says, by default in the build folder, and
// again when Wine or our settings changed. For the profile's user see
// PROFILE_USER.
async function preparedPrefix() {
  const dir = path.resolve(process.env.TIDEMARK_WINE_TEMPLATE || path.join(BUILD_DIR, 'wine-template'));
  const stamp = JSON.stringify({ wine: wineVersion(), user: PROFILE_USER, fonts: CJK_FONTS, settings: PREFIX_SETTINGS });
  const stampFile = path.join(dir, '.tidemark-prepared');
  const ready = () => {
    try {
      return fs.readFileSync(stampFile, 'utf8') === stamp;
    } catch {
      return false;
    }
  };
  if (ready()) return dir;

  // One preparer at a time; the others wait for its result.
  const lock = `${dir}.lock`;
  fs.mkdirSync(path.dirname(dir), { recursive: true });
  await waitFor(
    () => {
      try {
        fs.mkdirSync(lock);
        return true;
      } catch {
        // A lock left by a preparer that died is taken over after a while.
        try {
          if (Date.now() - fs.statSync(lock).mtimeMs > 300_000) fs.rmSync(lock, { recursive: true, force: true });
        } catch {}
        return false;
      }
    },
    { timeout: 300_000, interval: 500, what: `the lock ${lock} of the Wine prefix` },
  );
  try {
    if (ready()) return dir;
    const building = `${dir}.new-${process.pid}`;
    const home = `${building}-home`;
    fs.rmSync(building, { recursive: true, force: true });
    fs.mkdirSync(home, { recursive: true });
    const env = baseEnv({ WINEPREFIX: building, HOME: home, USER: PROFILE_USER, LOGNAME: PROFILE_USER });
    try {
      await runQuiet(WINE, ['wineboot', '-i'], env, 300_000);
      const fonts = path.join(building, 'drive_c', 'windows', 'Fonts');
      fs.mkdirSync(fonts, { recursive: true });
      for (const f of CJK_FONTS) {
        if (fs.existsSync(path.join(CJK_FONT_DIR, f))) fs.symlinkSync(path.join(CJK_FONT_DIR, f), path.join(fonts, f));
      }
      await addSettings(PREFIX_SETTINGS, env);
      // The registry reaches its files when the server ends.
      await runQuiet(WINESERVER, ['-w'], env, 60_000);
      if (!fs.existsSync(path.join(building, 'drive_c', 'users', PROFILE_USER, 'AppData'))) {
        throw new Error(`wineboot made no profile for ${PROFILE_USER}`);
      }
    } catch (e) {
      try {
        execFileSync(WINESERVER, ['-k'], { env, stdio: 'ignore', timeout: 5000 });
      } catch {}
      fs.rmSync(building, { recursive: true, force: true });
      throw new Error(`could not prepare a Wine prefix: ${e.message}`);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
    fs.writeFileSync(path.join(building, '.tidemark-prepared'), stamp);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.renameSync(building, dir);
    return dir;
  } finally {
    fs.rmSync(lock, { recursive: true, force: true });
  }
}

// The Windows form of a path of ours (Wine's Z: drive is /).
const windowsPath = (p) => `Z:${path.resolve(p).replace(/\//g, '\\')}`;

async function addSettings(settings, env) {
  for (const [key, name, type, data] of settings) {
    await runQuiet(WINE, ['reg', 'add', key, '/v', name, '/t', type, '/d', data, '/f'], env, 60_000);
  }
}

// Starts the desktop. Options: label (for messages).
async function startWineDesktop({ label = 'wine desktop' } = {}) {
  const template = await preparedPrefix();
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-wine-'));
  tempDirs.add(base);
  const dirs = {
    prefix: path.join(base, 'prefix'),
    home: path.join(base, 'home'),
    files: path.join(base, 'files'),
    automation: path.join(base, 'automation'),
  };
  for (const d of [dirs.home, dirs.files, dirs.automation]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const copied = await run('cp', ['-a', template, dirs.prefix], { timeout: 120_000 });
  if (copied.code !== 0) throw new Error(`${label}: could not copy the Wine prefix: ${copied.stderr}`);

  const usersDir = path.join(dirs.prefix, 'drive_c', 'users');
  const user = fs.readdirSync(usersDir).find((u) => u !== 'Public' && fs.existsSync(path.join(usersDir, u, 'AppData')));
  if (!user) throw new Error(`${label}: the prefix has no user profile in ${usersDir}`);
  const env = baseEnv({ WINEPREFIX: dirs.prefix, HOME: dirs.home, USER: user, LOGNAME: user });
  const processes = [];
  const programs = [];
  let stopped = false;
  let probe = null;
  let fileCount = 0;

  const desk = {
    env,
    label,
    prefix: dirs.prefix,
    home: dirs.home,
    tempDir: base,
    automationDir: dirs.automation,
    // %APPDATA% of the prefix's user.
    roamingDir: path.join(usersDir, user, 'AppData', 'Roaming'),
    display: null,
    desktopWindow: null,
    origin: { x: 0, y: 0 },
    size: { width: DESKTOP.width, height: DESKTOP.height },
  };
  desk.windowsPath = windowsPath;

  async function stop() {
    if (stopped) return;
    stopped = true;
    for (const p of programs.reverse()) await p.stop();
    // Every Wine process of the prefix, the server last.
    await run(WINESERVER, ['-k'], { env, timeout: 10_000 }).catch(() => {});
    await runQuiet(WINESERVER, ['-w'], env, 10_000).catch(() => {});
    livePrefixes.delete(dirs.prefix);
    for (const p of processes.reverse()) await p.stop();
    if (desk.displayNumber !== undefined) removeXvfbLeftovers(desk.displayNumber, desk.xvfbPid);
    endSession(base);
    tempDirs.delete(base);
  }
  desk.stop = stop;

  desk.run = (cmd, args, opts = {}) => run(cmd, args, { env, ...opts });

  async function must(cmd, args, opts) {
    const r = await desk.run(cmd, args, opts);
    if (r.code !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.code}): ${r.stderr.trim()}`);
    return r.stdout;
  }

  // Starts a program with the desktop's environment (plus opts.env); it is
  // stopped by desk.stop(). See tests/desktop/support/program.js for the handle.
  desk.startProgram = (file, args = [], opts = {}) => {
    const p = startProgram(file, args, { ...opts, env: { ...env, ...(opts.env || {}) } });
    programs.push(p);
    return p;
  };

  // Starts a Windows program (a path of ours) under Wine in the desktop.
  desk.wine = (exe, args = [], opts = {}) =>
    desk.startProgram(WINE, [exe, ...args], { name: path.basename(exe), ...opts });

  // Runs a Windows program to its end: {code, stdout, stderr}.
  desk.runWine = (exe, args = [], opts = {}) => desk.run(WINE, [exe, ...args], { timeout: 30_000, ...opts });

  // Wine's reg.exe: desk.reg('query', 'HKCU\\...', '/v', 'name').
  desk.reg = (...args) => desk.run(WINE, ['reg', ...args], { timeout: 30_000 });

  // ---- what the probe sees (tools/probe.c, one program serving queries) ----

  let queue = Promise.resolve();
  async function query(line) {
    if (!probe || probe.program.exited) {
      const program = desk.wine(windowsTool('probe'), ['serve'], { stdin: 'pipe', name: 'probe' });
      await program.waitForLine(/^ready$/, START_TIMEOUT);
      probe = { program };
    }
    const from = probe.program.mark();
    probe.program.write(`${line}\n`);
    const m = await probe.program.waitForLine(/^[[{"n]/, { from, stream: 'stdout' });
    return JSON.parse(m.line);
  }
  desk.query = (line) => {
    const answer = queue.then(() => query(line));
    queue = answer.catch(() => {});
    return answer;
  };

  // Top-level windows, top of the Z order first: [{hwnd, class, title,
  // visible, iconic, topmost, pid, rect: {left, top, right, bottom}}].
  desk.windows = () => desk.query('windows');
  desk.children = (hwnd) => desk.query(`children ${hwnd}`);
  desk.foreground = () => desk.query('foreground');
  // The text of the first EDIT control of the top-level window `title`, or null.
  desk.editText = (title) => desk.query(`edit ${title}`);
  // The dialog box showing: {title, text}, after pressing its OK; null without one.
  desk.messageBox = () => desk.query('message-box');

  // The first top-level window matching {class, title, visible}.
  desk.findWindow = async (match) => {
    for (const w of await desk.windows()) {
      if (Object.entries(match).every(([k, v]) => w[k] === v)) return w;
    }
    return null;
  };

  // Holds a chord with RegisterHotKey from another Wine program, as a rival
  // would. Resolves with its program handle once held; each press prints
  // "pressed". Rejects when the chord is held elsewhere.
  desk.holdChord = async (chord) => {
    const p = desk.wine(windowsTool('probe'), ['hold', chord], { stdin: 'pipe', name: `hold of ${chord}` });
    const m = await p.waitForLine(/^(ok|failed \d+)$/, START_TIMEOUT);
    if (m[1] !== 'ok') {
      await p.stop();
      throw new Error(`${chord} is held elsewhere (${m[1]})`);
    }
    return p;
  };

  // Puts text on the clipboard from a Wine program, as CF_UNICODETEXT plus
  // the registered formats given ("Name" empty, "Name=1" holding a DWORD).
  desk.winCopy = async (text, formats = []) => {
    const r = await desk.runWine(windowsTool('probe'), ['copy', ...formats], { input: text });
    if (r.code !== 0 || r.stdout.trim() !== 'ok') throw new Error(`probe copy failed (${r.code}): ${r.stderr.trim()}`);
  };

  // ---- X input and the X clipboard ----

  // Copies the text with xclip, as a person's copy in an X program would. xclip
  // stays in the background as the owner; its output goes to a file, or it
  // would hold our pipes open.
  desk.xclipCopy = async (text) => {
    const file = path.join(dirs.files, `copy-${++fileCount}`);
    fs.writeFileSync(file, text);
    const r = await desk.run('sh', ['-c', 'exec xclip -selection clipboard -i "$1" >"$1.log" 2>&1', 'sh', file]);
    if (r.code !== 0) throw new Error(`xclip failed: ${fs.readFileSync(`${file}.log`, 'utf8')}`);
  };

  // Key chords in xdotool's syntax ('alt+space', 'ctrl+v'), through XTEST.
  desk.key = async (chord, { delay } = {}) => {
    const args = ['key'];
    if (delay !== undefined) args.push('--delay', String(delay));
    args.push(...(Array.isArray(chord) ? chord : [chord]));
    await must('xdotool', args);
  };

  desk.type = (text) => must('xdotool', ['type', '--delay', '12', '--', text]);

  // Keys on the X server's own keyboard device, a person typing: Wine tells
  // left from right by their keycodes (xdotool's Control_R also presses Control_L).
  desk.realKeys = async (keys, { gap = 60 } = {}) => {
    await must(hostTool('real_key'), ['--gap', String(gap), ...keys]);
  };

  // Clicks at a point of the Wine desktop (its own coordinates, as Win32 gives them).
  desk.click = async (x, y, button = 1) => {
    await must('xdotool', [
      'mousemove', String(Math.round(desk.origin.x + x)), String(Math.round(desk.origin.y + y)),
      'click', String(button),
    ]);
  };

  desk.screenshot = async (file) => {
    fs.mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
    await must('import', ['-silent', '-window', 'root', `png:${file}`]);
    return file;
  };

  // ---- the taskbar's notification area, seen as pixels: Wine draws tray
  // icons into the taskbar itself, with no window of their own ----

  // The right end of the taskbar, where the icons go, in desktop coordinates.
  desk.trayArea = async () => {
    const bar = await desk.findWindow({ class: 'Shell_TrayWnd', visible: true });
    if (!bar) throw new Error('the Wine desktop shows no taskbar');
    const width = Math.min(TRAY_AREA_WIDTH, bar.rect.right - bar.rect.left);
    return { left: bar.rect.right - width, top: bar.rect.top, right: bar.rect.right, bottom: bar.rect.bottom };
  };

  async function trayPicture(file) {
    const a = await desk.trayArea();
    const shot = path.join(dirs.files, `screen-${++fileCount}.png`);
    await desk.screenshot(shot);
    const crop = `${a.right - a.left}x${a.bottom - a.top}+${desk.origin.x + a.left}+${desk.origin.y + a.top}`;
    await must('convert', [shot, '-crop', crop, '+repage', file]);
    fs.rmSync(shot, { force: true });
    return a;
  }

  // What differs in the notification area from how it looked when the
  // desktop started: the box around the changed pixels in desktop
  // coordinates, or null when nothing changed.
  desk.trayChange = async () => {
    const now = path.join(dirs.files, `tray-${++fileCount}.png`);
    const a = await trayPicture(now);
    const out = await must('convert', [
      desk.trayBaseline, now, '-compose', 'difference', '-composite', '-fuzz', '10%', '-trim', '-format', '%w %h %X %Y', 'info:',
    ]);
    fs.rmSync(now, { force: true });
    const [w, h, x, y] = out.trim().split(' ').map(Number);
    if (x < 0 || y < 0) return null;
    return { left: a.left + x, top: a.top + y, right: a.left + x + w, bottom: a.top + y + h };
  };

  try {
    const x = await startXvfb(env, SCREEN, label, DISPLAYS);
    processes.push(x.xvfb);
    env.DISPLAY = desk.display = `:${x.number}`;
    desk.displayNumber = x.number;
    desk.xvfbPid = x.xvfb.pid;

    livePrefixes.set(dirs.prefix, env);
    // One server for the desktop's life, quiet: the processes it serves come and go.
    await runQuiet(WINESERVER, ['-p'], env, START_TIMEOUT);
    await addSettings(DESKTOP_SETTINGS, env);
    // The desktop first, started with nothing of ours open: Wine's service
    // processes start with it and inherit its streams.
    const startExplorer = () => {
      const explorer = spawn(WINE, ['explorer', `/desktop=${DESKTOP.name},${DESKTOP.width}x${DESKTOP.height}`], {
        env,
        stdio: 'ignore',
        detached: true,
      });
      explorer.unref();
      return explorer;
    };
    const desktopWindow = (timeout) => waitFor(
      async () => {
        const r = await desk.run('xdotool', ['search', '--onlyvisible', '--name', `^${DESKTOP_TITLE}$`]);
        return Number(r.stdout.split('\n')[0]) || null;
      },
      { timeout, what: `${label}: the Wine desktop window` },
    );
    // Once in CI the desktop's window never came: one more explorer is tried,
    // the first ended so that only one serves the desktop.
    const first = startExplorer();
    desk.desktopWindow = await desktopWindow(START_TIMEOUT).catch(async (e) => {
      process.stderr.write(`${e.message}; starting the Wine desktop again\n`);
      try { process.kill(-first.pid, 'SIGKILL'); } catch {}
      startExplorer();
      return desktopWindow(START_TIMEOUT);
    });
    const info = await must('xwininfo', ['-id', String(desk.desktopWindow)]);
    desk.origin = {
      x: Number(info.match(/Absolute upper-left X:\s*(-?\d+)/)[1]),
      y: Number(info.match(/Absolute upper-left Y:\s*(-?\d+)/)[1]),
    };
    // A click on the empty desktop gives its X window the focus, and with it
    // Wine the keyboard.
    // Once in CI the first click was lost (the desktop not yet taking the
    // focus): it is made again every few seconds until Wine names one.
    await desk.click(DESKTOP.width - 20, 20);
    let clicked = Date.now();
    await waitFor(
      async () => {
        if ((await desk.foreground()) !== null) return true;
        if (Date.now() - clicked > 3000) {
          await desk.click(DESKTOP.width - 20, 20);
          clicked = Date.now();
        }
        return false;
      },
      { timeout: START_TIMEOUT, what: `${label}: a foreground window in the Wine desktop` },
    );
    await waitFor(() => desk.findWindow({ class: 'Shell_TrayWnd', visible: true }), {
      timeout: START_TIMEOUT,
      what: `${label}: the taskbar of the Wine desktop`,
    });
    desk.trayBaseline = path.join(dirs.files, 'tray-baseline.png');
    await trayPicture(desk.trayBaseline);
  } catch (e) {
    await stop();
    throw e;
  }
  return desk;
}

// scripts/test-windows.sh: node tests/windows/support/wine.js prepare
if (require.main === module) {
  if (process.argv[2] !== 'prepare') {
    console.error('usage: node tests/windows/support/wine.js prepare   (into $TIDEMARK_WINE_TEMPLATE)');
    process.exit(2);
  }
  preparedPrefix().then(
    (dir) => console.log(dir),
    (e) => {
      console.error(e.message);
      process.exit(1);
    },
  );
}

module.exports = {
  startWineDesktop,
  preparedPrefix,
  windowsPath,
  waitFor,
  giveUp,
  sleep,
  WINE_DEADLINE,
  DESKTOP,
  PROFILE_USER,
  BUILD_DIR,
  WINE,
};
