// A private virtual desktop for one test file: Xvfb on a free display, a
// session bus of its own, openbox (our quiet configuration, or Debian's stock
// one), optionally trayer as the system tray, and a HOME and XDG folders in a
// temporary folder, so the program under test never touches the real user's
// files. The helpers run the usual X tools against that display.
//
//   const desk = await startDesktop({ tray: true });
//   const app = desk.startProgram(`${BUILD_DIR}/tidemark`);
//   ...
//   await desk.stop();
'use strict';

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startProgram } = require('./program');
const { waitFor, giveUp, sleep, DEADLINE } = require('./wait');
const { toolPath, endSession, BUILD_DIR, ROOT } = require('./tools');

const OUR_OPENBOX_RC = path.join(ROOT, 'tests', 'desktop', 'openbox-rc.xml');
const STOCK_OPENBOX_RC = '/etc/xdg/openbox/rc.xml';
const START_TIMEOUT = 10_000;

// trayer's place: a strip in the top right corner of the screen.
const TRAY = { width: 120, height: 24 };

// Temporary folders to remove if node exits without stop().
const tempDirs = new Set();
process.on('exit', () => {
  if (tempDirs.size) endSession(...tempDirs);
});

// Left out of the test desktop's environment: they point at the real session.
const INHERITED_SESSION_VARS = [
  'DISPLAY',
  'WAYLAND_DISPLAY',
  'XAUTHORITY',
  'DBUS_SESSION_BUS_ADDRESS',
  'SESSION_MANAGER',
  'XDG_SESSION_ID',
  'XDG_SESSION_TYPE',
  'XDG_SESSION_CLASS',
  'XDG_SESSION_DESKTOP',
  'XDG_CURRENT_DESKTOP',
  'DESKTOP_SESSION',
  'XDG_SEAT',
  'XDG_VTNR',
  'GTK_MODULES',
  'GNOME_DESKTOP_SESSION_ID',
  'KDE_FULL_SESSION',
];

function displayTaken(n) {
  return fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`);
}

function parseWindowId(text) {
  const m = String(text).match(/0x[0-9a-f]+|\b\d+\b/i);
  if (!m) return null;
  const id = Number(m[0]);
  return id ? id : null;
}

const idArg = (id) => String(typeof id === 'string' && /^0x/i.test(id) ? Number(id) : id);

// Runs a command; resolves with {code, stdout, stderr} whatever its exit code.
function run(cmd, args, { env, timeout = DEADLINE, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { env, timeout, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err && typeof err.code !== 'number') {
        reject(new Error(`${cmd} ${args.join(' ')}: ${err.killed ? `killed after ${timeout} ms` : err.message}`));
        return;
      }
      resolve({ code: err ? err.code : 0, stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

// Reads one pixel of an image file as [r, g, b] (0-255), through ImageMagick.
async function readPixel(file, x, y) {
  const { code, stdout, stderr } = await run('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
  if (code !== 0) throw new Error(`could not read a pixel of ${file}: ${stderr.trim()}`);
  return stdout.trim().split(',').map(Number);
}

// Width and height of an image file.
async function imageSize(file) {
  const { code, stdout, stderr } = await run('identify', ['-format', '%w %h', file]);
  if (code !== 0) throw new Error(`could not read ${file}: ${stderr.trim()}`);
  const [width, height] = stdout.trim().split(' ').map(Number);
  return { width, height };
}

// displays: the numbers to try, [first, end).
async function startXvfb(env, screen, label, displays = [20, 1000]) {
  let lastError;
  // Another test run may take the same number between our look and Xvfb's
  // start; Xvfb then stops at once and the next free number is tried.
  for (let n = displays[0], tries = 0; n < displays[1] && tries < 8; n++) {
    if (displayTaken(n)) continue;
    tries++;
    // -noreset: by default the server resets when its last client leaves, and
    // a client connecting meanwhile (openbox, right after a probe) is refused.
    const xvfb = startProgram('Xvfb', [`:${n}`, '-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '-displayfd', '1'], {
      env,
      name: `Xvfb :${n}`,
    });
    try {
      // Xvfb writes the display number once it accepts connections.
      await xvfb.waitForLine(/^\d+$/, START_TIMEOUT);
      return { xvfb, display: `:${n}`, number: n };
    } catch (e) {
      const hung = !xvfb.exited;
      await xvfb.stop({ grace: 1000 });
      if (/could not be started/.test(e.message)) throw new Error(`${label}: ${e.message} (is xvfb installed?)`);
      if (hung) throw new Error(`${label}: Xvfb did not come up on :${n} within ${START_TIMEOUT / 1000} s: ${e.message}`);
      lastError = e;
    }
  }
  throw new Error(`${label}: could not start Xvfb on any free display: ${lastError && lastError.message}`);
}

// Starts the desktop. Options:
//   stockOpenbox  run openbox with Debian's stock configuration (grabs Alt+Space)
//   windowManager false to run no window manager at all
//   tray          start trayer in the top right corner
//   screen        Xvfb screen, default '1280x800x24'
//   env           extra variables for every child, over the desktop's own
//   label         a name for messages, default 'desktop'
// A killed Xvfb leaves its lock and socket behind; removed only while the
// lock still names our Xvfb, not a server started since.
function removeXvfbLeftovers(displayNumber, pid) {
  const lock = `/tmp/.X${displayNumber}-lock`;
  let owner = null;
  try {
    owner = Number(fs.readFileSync(lock, 'utf8').trim());
  } catch {}
  if (owner && owner === pid) {
    fs.rmSync(`/tmp/.X11-unix/X${displayNumber}`, { force: true });
    fs.rmSync(lock, { force: true });
  }
}

async function startDesktop({
  stockOpenbox = false,
  windowManager = true,
  tray = false,
  screen = '1280x800x24',
  env: extraEnv = {},
  label = 'desktop',
} = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-desktop-'));
  tempDirs.add(base);
  const dirs = {
    base,
    home: path.join(base, 'home'),
    config: path.join(base, 'home', '.config'),
    data: path.join(base, 'home', '.local', 'share'),
    state: path.join(base, 'home', '.local', 'state'),
    cache: path.join(base, 'home', '.cache'),
    runtime: path.join(base, 'runtime'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  fs.chmodSync(dirs.runtime, 0o700);

  const env = { ...process.env };
  for (const k of INHERITED_SESSION_VARS) delete env[k];
  Object.assign(env, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: 'x11',
    // No accessibility bus: it would start daemons outside our control.
    NO_AT_BRIDGE: '1',
  });

  const processes = [];
  const programs = [];
  let stopped = false;

  const desk = {
    env,
    display: null,
    displayNumber: null,
    home: dirs.home,
    configHome: dirs.config,
    dataHome: dirs.data,
    runtimeDir: dirs.runtime,
    tempDir: base,
    screen: null,
    trayWindow: null,
    processes: {},
  };

  // For start-up failures: whether the X server is still there.
  const xvfbState = () => {
    const x = desk.processes.xvfb;
    if (!x) return '';
    return x.exited ? `; Xvfb has exited too (${JSON.stringify(x.exited)}): ${x.output().slice(-2000)}` : '; Xvfb is running';
  };

  async function stop() {
    if (stopped) return;
    stopped = true;
    // The programs under test first, then the desktop in reverse order.
    for (const p of programs.reverse()) await p.stop();
    for (const p of processes.reverse()) await p.stop();
    if (desk.displayNumber !== null) {
      removeXvfbLeftovers(desk.displayNumber, desk.processes.xvfb.pid);
    }
    endSession(base);
    tempDirs.delete(base);
  }
  desk.stop = stop;

  // ---- helpers; window ids are numbers, and accepted as numbers or '0x..' ----

  // Runs an X tool with the desktop's environment: {code, stdout, stderr}.
  desk.run = (cmd, args, opts = {}) => run(cmd, args, { env, ...opts });

  async function must(cmd, args) {
    const r = await desk.run(cmd, args);
    if (r.code !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.code}): ${r.stderr.trim()}`);
    return r.stdout;
  }

  // Window ids whose title (by: 'name', the default), WM_CLASS class ('class'),
  // WM_CLASS instance ('classname') or _NET_WM_PID ('pid') matches. A string
  // is xdotool's regular expression; a RegExp is given as its source.
  // {visible: true} keeps mapped windows only.
  desk.findWindows = async (pattern, { by = 'name', visible = false } = {}) => {
    const args = ['search'];
    if (visible) args.push('--onlyvisible');
    args.push(`--${by}`, pattern instanceof RegExp ? pattern.source : String(pattern));
    const r = await desk.run('xdotool', args);
    return r.stdout.split('\n').filter(Boolean).map(Number);
  };

  desk.waitFor = waitFor;

  // xwininfo of a window as {mapState, x, y, width, height, overrideRedirect},
  // null when the window does not exist.
  desk.windowInfo = async (id) => {
    const r = await desk.run('xwininfo', ['-id', idArg(id)]);
    if (r.code !== 0) return null;
    const num = (re) => Number((r.stdout.match(re) || [])[1]);
    return {
      mapState: (r.stdout.match(/Map State:\s*(\w+)/) || [])[1],
      x: num(/Absolute upper-left X:\s*(-?\d+)/),
      y: num(/Absolute upper-left Y:\s*(-?\d+)/),
      width: num(/Width:\s*(\d+)/),
      height: num(/Height:\s*(\d+)/),
      overrideRedirect: /Override Redirect State:\s*yes/.test(r.stdout),
    };
  };

  // Mapped: the window itself is mapped. Viewable: it and all its ancestors are.
  desk.isMapped = async (id) => {
    const info = await desk.windowInfo(id);
    return !!info && info.mapState !== 'IsUnMapped';
  };
  desk.isViewable = async (id) => {
    const info = await desk.windowInfo(id);
    return !!info && info.mapState === 'IsViewable';
  };

  // Position on the screen (of the window's inside, without a frame) and size.
  desk.windowGeometry = async (id) => {
    const info = await desk.windowInfo(id);
    if (!info) throw new Error(`no window ${id}`);
    const { x, y, width, height } = info;
    return { x, y, width, height };
  };

  // The window manager's idea of the active window (_NET_ACTIVE_WINDOW), or null.
  desk.activeWindow = async () => parseWindowId(await desk.xprop('root', '_NET_ACTIVE_WINDOW'));

  // The top-level client window that has the keyboard focus, or null.
  // {raw: true}: the X focus window itself, which may be a child or a frame.
  desk.focusedWindow = async ({ raw = false } = {}) => {
    const r = await desk.run('xdotool', raw ? ['getwindowfocus', '-f'] : ['getwindowfocus']);
    if (r.code !== 0) return null;
    const id = Number(r.stdout.trim());
    return id > 1 ? id : null;
  };

  // One property: the text after '=' (or after ':' for window ids), null when
  // the window does not have it. id 'root' for the root window.
  desk.xprop = async (id, atom) => {
    const r = await desk.run('xprop', [...(id === 'root' ? ['-root'] : ['-id', idArg(id)]), atom]);
    if (r.code !== 0) return null;
    const out = r.stdout.trim();
    if (/not found\.|no such atom/.test(out)) return null;
    const eq = out.indexOf(' = ');
    if (eq >= 0) return out.slice(eq + 3);
    const colon = out.indexOf(': ');
    return colon >= 0 ? out.slice(colon + 2).trim() : out;
  };

  // The window's descendants as [{id, name, instance, class, x, y, width,
  // height, absX, absY, depth}] from xwininfo -tree (x, y relative to the
  // parent, absX, absY on the screen; depth 1 = a direct child).
  desk.windowTree = async (id) => {
    const out = await must('xwininfo', [...(id === 'root' ? ['-root'] : ['-id', idArg(id)]), '-tree']);
    const nodes = [];
    const re = /^(\s+)(0x[0-9a-f]+) (?:"(.*?)"|\(has no name\))(?::\s*\((.*)\))?\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/i;
    for (const line of out.split('\n')) {
      const m = line.match(re);
      if (!m) continue;
      const wmClass = (m[4] || '').match(/^"(.*?)" "(.*?)"$/);
      nodes.push({
        id: Number(m[2]),
        name: m[3] === undefined ? null : m[3],
        instance: wmClass ? wmClass[1] : null,
        class: wmClass ? wmClass[2] : null,
        width: Number(m[5]),
        height: Number(m[6]),
        x: Number(m[7]),
        y: Number(m[8]),
        absX: Number(m[9]),
        absY: Number(m[10]),
        depth: Math.round((m[1].length - 2) / 3),
      });
    }
    return nodes;
  };

  // Key chords in xdotool's syntax ('alt+space', 'ctrl+v', 'Escape'), one or
  // an array. Without a window they go through XTEST to whoever has the
  // focus, or to a grab, as a person's typing would. With {window} xdotool
  // sends them to that window as synthetic events, which some toolkits ignore.
  desk.key = async (chord, { window, delay } = {}) => {
    const args = ['key'];
    if (window !== undefined) args.push('--window', idArg(window));
    if (delay !== undefined) args.push('--delay', String(delay));
    args.push(...(Array.isArray(chord) ? chord : [chord]));
    await must('xdotool', args);
  };

  // Types text through XTEST into the focused window.
  desk.type = async (text, { delay = 12 } = {}) => {
    await must('xdotool', ['type', '--delay', String(delay), '--', text]);
  };

  // Moves the pointer to (x, y) on the screen and clicks button 1 (or another).
  desk.click = async (x, y, button = 1) => {
    await must('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y)), 'click', String(button)]);
  };

  desk.mouseMove = async (x, y) => {
    await must('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))]);
  };

  // A PNG of the screen, or of one window's area with {windowId} (what is on
  // screen there, so whatever covers the window shows too). Returns the path.
  desk.screenshot = async (file, { windowId } = {}) => {
    fs.mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
    const args = ['-silent', '-window', 'root'];
    if (windowId !== undefined) {
      const g = await desk.windowGeometry(windowId);
      const x0 = Math.max(0, g.x);
      const y0 = Math.max(0, g.y);
      const x1 = Math.min(desk.screen.width, g.x + g.width);
      const y1 = Math.min(desk.screen.height, g.y + g.height);
      if (x1 <= x0 || y1 <= y0) throw new Error(`window ${windowId} is off the screen: ${JSON.stringify(g)}`);
      args.push('-crop', `${x1 - x0}x${y1 - y0}+${x0}+${y0}`, '+repage');
    }
    args.push(`png:${file}`);
    await must('import', args);
    return file;
  };

  // The bounding and input shapes of a window, from tools/xshape_query.c:
  // {extension, width, height, bounding: {set, extents, rectangles, corners:
  // {topLeft, topRight, bottomLeft, bottomRight}}, input: {...}, inputSameAsBounding}.
  desk.shape = async (id) => JSON.parse(await must(toolPath('xshape_query'), [idArg(id)]));

  // Tries to grab a chord on the root window, as a global shortcut does:
  // 'ok', or 'BadAccess' when another client holds it. Chord syntax:
  // 'Alt+space', 'Ctrl+Alt+v' (X keysym names after the modifiers).
  desk.grabProbe = async (chord) => {
    const r = await desk.run(toolPath('grab_probe'), [chord]);
    const answer = r.stdout.trim();
    if (answer !== 'ok' && answer !== 'BadAccess') throw new Error(`grab_probe ${chord}: ${r.stderr.trim()}`);
    return answer;
  };

  // Holds a grab of the chord from another client, as a rival program would.
  // Resolves with its program handle once the grab is held (its line 'ok');
  // each press then prints 'pressed'. Rejects with 'BadAccess' if refused.
  desk.holdGrab = async (chord) => {
    const p = desk.startProgram(toolPath('grab_probe'), ['--hold', chord], { stdin: 'pipe', name: `grab of ${chord}` });
    const m = await p.waitForLine(/^(ok|BadAccess)$/);
    if (m[1] !== 'ok') {
      await p.stop();
      throw new Error(`BadAccess: ${chord} is held by another client`);
    }
    return p;
  };

  // Starts a program with the desktop's environment (plus opts.env on top);
  // it is stopped by desk.stop(). See program.js for the handle.
  desk.startProgram = (file, args = [], opts = {}) => {
    const p = startProgram(file, args, { ...opts, env: { ...env, ...(opts.env || {}) } });
    programs.push(p);
    return p;
  };

  // tools/probe_window.c: a plain window that reports mapping, focus, keys
  // and clicks on its stdout. Resolves with {program, id} once it is mapped.
  desk.probeWindow = async (args = []) => {
    const program = desk.startProgram(toolPath('probe_window'), args, { name: 'probe_window' });
    const m = await program.waitForLine(/^window (\d+)$/);
    await program.waitForLine(/^mapped$/);
    return { program, id: Number(m[1]) };
  };

  try {
    const x = await startXvfb(env, screen, label);
    processes.push(x.xvfb);
    env.DISPLAY = desk.display = x.display;
    desk.displayNumber = x.number;
    desk.processes.xvfb = x.xvfb;
    const [w, h] = screen.split('x').map(Number);
    desk.screen = { width: w, height: h };

    const bus = startProgram(
      'dbus-daemon',
      ['--session', '--nofork', '--nopidfile', '--print-address=1', `--address=unix:path=${dirs.runtime}/bus`],
      { env, name: 'dbus-daemon' },
    );
    processes.push(bus);
    desk.processes.dbus = bus;
    const address = await bus.waitForLine(/^unix:/, START_TIMEOUT).catch((e) => {
      throw new Error(`${label}: the session bus did not start: ${e.message}`);
    });
    env.DBUS_SESSION_BUS_ADDRESS = address.line.trim();

    Object.assign(env, extraEnv);

    // (Re)starts openbox; resolves once it manages the screen.
    desk.startWindowManager = async () => {
      const rc = stockOpenbox ? STOCK_OPENBOX_RC : OUR_OPENBOX_RC;
      const wm = startProgram('openbox', ['--sm-disable', '--config-file', rc], { env, name: 'openbox' });
      processes.push(wm);
      desk.processes.openbox = wm;
      await waitFor(
        async () => {
          if (wm.exited) throw giveUp(`openbox exited: ${wm.output()}${xvfbState()}`);
          const check = parseWindowId(await desk.xprop('root', '_NET_SUPPORTING_WM_CHECK'));
          return check && /Openbox/.test((await desk.xprop(check, '_NET_WM_NAME')) || '');
        },
        { timeout: START_TIMEOUT, what: `${label}: openbox to manage the screen` },
      );
    };
    if (windowManager) await desk.startWindowManager();

    if (tray) {
      const trayer = startProgram(
        'trayer',
        [
          '--edge', 'top', '--align', 'right', '--margin', '0', '--distance', '0',
          '--widthtype', 'pixel', '--width', String(TRAY.width),
          '--heighttype', 'pixel', '--height', String(TRAY.height),
          '--expand', 'false', '--SetDockType', 'true', '--SetPartialStrut', 'true',
          '--transparent', 'false', '--tint', '0x303030', '--monitor', 'primary',
        ],
        { env, name: 'trayer' },
      );
      processes.push(trayer);
      desk.processes.trayer = trayer;
      desk.trayWindow = await waitFor(
        async () => {
          if (trayer.exited) throw giveUp(`trayer exited: ${trayer.output()}${xvfbState()}`);
          for (const id of await desk.findWindows('^trayer$', { by: 'class' })) {
            if (await desk.isViewable(id)) return id;
          }
          return null;
        },
        { timeout: START_TIMEOUT, what: `${label}: the trayer window` },
      );
    }
  } catch (e) {
    await stop();
    throw e;
  }

  return desk;
}

// The program under test, as the build makes it.
const TIDEMARK_BIN = path.join(BUILD_DIR, 'tidemark');

module.exports = {
  removeXvfbLeftovers,
  startDesktop,
  startXvfb,
  run,
  waitFor,
  giveUp,
  sleep,
  readPixel,
  imageSize,
  startProgram,
  toolPath,
  BUILD_DIR,
  TIDEMARK_BIN,
  TRAY,
};
