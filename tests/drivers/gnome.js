// The GNOME desktop for the scenarios: the test build on a headless
// gnome-shell (tests/wayland/headless-gnome.sh) as GNOME runs it, an X11
// program through XWayland with GNOME's own means. Its shortcut is a GNOME
// custom keybinding, which GNOME's keybinding daemon (gsd-media-keys, started
// in the session) has gnome-shell grab; keys come through mutter's remote
// desktop as a keyboard's would (tests/wayland/mutter_paste_check.cpp);
// copies and paste targets are X clients in XWayland, the X desktop's tools
// (tests/desktop/tools), brought to the front with xdotool; the screen comes
// from gnome-shell's screenshot service (tools/gnome_screenshot.py); the
// panel is our StatusNotifier host, in the place of GNOME's AppIndicator
// extension. The rest is the Wayland driver's (wayland.js). A paste into a
// Wayland-native window is tests/wayland/gnome-program-test.sh's.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { driverFor, TRAY_ACTIVATE, liveSessions } = require('./wayland');
const { waitFor, sleep, targetField } = require('../desktop/support/wait');
const { toolPath, BUILD_DIR, ROOT } = require('../desktop/support/tools');
const { floodControl } = require('../desktop/support/program');

const LONG = 30_000;

const COPIES = path.join(os.tmpdir(), `tidemark-gnome-tools-${process.pid}`);
liveSessions.add(COPIES);
const [MUTTER_KEYS, PASTE_TARGET, CLIP_OWNER, CLIP_FLOOD, SCREENSHOT] = execFileSync(
  path.join(ROOT, 'tests', 'support', 'session-copy.sh'),
  [COPIES, path.join(BUILD_DIR, 'mutter_paste_check'), ...['paste_target', 'clip_owner', 'clip_flood'].map(toolPath),
    path.join(ROOT, 'tests', 'wayland', 'tools', 'gnome_screenshot.py')],
  { encoding: 'utf8' },
).trim().split('\n');

// A chord in xdotool's words ("alt+v", "Escape", "1") as X keysym names.
const keysyms = (chord) =>
  chord.split('+').map((k) => ({ alt: 'Alt_L', ctrl: 'Control_L', control: 'Control_L', shift: 'Shift_L', super: 'Super_L' })[k.toLowerCase()] || k).join(' ');

// What gnome-shell is asked to grab for "Alt+V" as GNOME writes it: "<Alt>v".
const accelerator = (chord) => {
  const parts = chord.split('+');
  const key = parts.pop();
  return parts.map((m) => `<${m}>`).join('') + (key.length === 1 ? key.toLowerCase() : key);
};

async function gnomeMeans(desk, { dir, inSession, runInSession }) {
  const keyboard = inSession(MUTTER_KEYS, [], { name: "mutter's remote-desktop keys", stdin: 'pipe' });
  await keyboard.waitForLine('mutter: remote desktop available', LONG);
  // What GNOME's keybinding daemon asks gnome-shell to grab, watched on the
  // session's bus: a chord works only once it is grabbed.
  const grabs = inSession('dbus-monitor', ['--session', "type='method_call',interface='org.gnome.Shell'"], { name: 'dbus-monitor' });
  await grabs.waitForLine(/NameAcquired|NameLost|^method/, LONG);
  const daemon = inSession('/usr/libexec/gsd-media-keys', [], { name: 'gsd-media-keys' });
  const grabbed = (accel) => grabs.lines().some((l) => l.includes(`"${accel}"`));

  let n = 0;
  const file = (text) => {
    const f = path.join(dir, `copy-${++n}`);
    fs.writeFileSync(f, text);
    fs.chmodSync(f, 0o644);
    return f;
  };
  const owner = async (args, name, ...lines) => {
    const p = inSession(CLIP_OWNER, args, { name });
    await p.waitForLine(/^owner \d+$/, LONG);
    for (const l of lines) await p.waitForLine(l, LONG);
    return p;
  };
  const xwin = (id) => runInSession('xwininfo', ['-id', String(id)]);

  const start = desk.start;
  Object.assign(desk, {
    name: 'gnome',
    // Alt+Space is GNOME's own (the window menu), so Alt+V it is.
    startedLine: 'Registered Alt+V as global shortcut',
    shortcut: 'alt+v',
    platformRefusal: /GNOME/,
    // Up once its keybinding is grabbed: gnome-shell grabs it a moment after
    // the daemon reads it, and a key typed before would be lost.
    async start(...args) {
      const started = await start(...args);
      const m = await started.app.waitForLine(/^Registered (.+) as global shortcut$/, LONG).catch(() => null);
      if (m) {
        const accel = accelerator(m[1]);
        await waitFor(() => grabbed(accel) || daemon.exited, { timeout: LONG, what: `gnome-shell to grab ${accel}` });
        if (daemon.exited) throw new Error(`gsd-media-keys ended: ${daemon.output()}`);
        // The grab's call seen, its reply may still be on its way.
        await sleep(300);
      }
      return started;
    },
    async key(chord) {
      const from = keyboard.mark();
      keyboard.write(`keys ${keysyms(chord)}\n`);
      const m = await keyboard.waitForLine(/^(typed|failed: .*)$/, { from, timeout: LONG });
      if (m[1] !== 'typed') throw new Error(`keys ${chord}: ${m[1]}`);
    },
    async screenshot(name) {
      const shot = path.join(dir, `shot-${name}`);
      const r = await runInSession(SCREENSHOT, [shot]);
      // A screenshot is for a person to look at, not a check.
      if (r.code === 3) {
        process.stderr.write(`no screenshot ${name}: ${r.stderr.trim()}\n`);
        return;
      }
      if (r.code !== 0) throw new Error(`screenshot: ${r.stderr}`);
      fs.mkdirSync(desk.shots, { recursive: true });
      fs.copyFileSync(shot, path.join(desk.shots, name));
    },

    // Copies as an X program's would: xclip in XWayland, in the background as the owner.
    async copy(text) {
      const r = await runInSession('sh', ['-c', 'exec xclip -selection clipboard -i "$1" >/dev/null 2>&1', 'sh', file(text)]);
      if (r.code !== 0) throw new Error(`xclip failed with ${r.code}`);
    },
    markedCopies: [
      {
        name: 'the password-manager hint',
        kept: false,
        copy: (text) =>
          owner(['--file', file(text), '--target', 'UTF8_STRING', '--target', 'x-kde-passwordManagerHint'], 'clip_owner marked',
            'request TARGETS'),
      },
    ],
    // XWayland sees none of the Wayland programs that copy, so the program names no copy's source.
    copyingPrograms: null,
    async hugeCopy(bytes) {
      const f = file(Buffer.alloc(bytes, 'a'));
      const p = await owner(['--file', f, '--incr', '262144'], 'clip_owner huge');
      fs.rmSync(f);
      return p;
    },
    async copyFlood(count) {
      const flood = inSession(CLIP_FLOOD, [String(count)], { name: 'clip_flood' });
      await flood.waitForLine('start', LONG);
      return floodControl(flood);
    },

    // tools/paste_target.c: an X window with a text field, in front once it is up.
    async pasteTarget(name, { x, y }) {
      const program = inSession(PASTE_TARGET, ['--name', name, '--pos', `${x},${y}`], { name });
      const id = Number((await program.waitForLine(/^window (\d+)$/, LONG))[1]);
      await program.waitForLine('focus-in', LONG);
      const { field, waitField } = targetField(program, name, LONG);
      const inFront = () => program.lines({ stream: 'stdout' }).filter((l) => l.startsWith('focus-')).pop() === 'focus-in';
      return {
        name,
        field,
        waitField,
        async activate() {
          await runInSession('xdotool', ['windowactivate', '--sync', String(id)]);
          await waitFor(inFront, { what: `${name} to be in front` });
        },
        inFront,
        async minimize() {
          await runInSession('xdotool', ['windowminimize', '--sync', String(id)]);
        },
        restored: async () => /Map State:\s*IsViewable/.test((await xwin(id)).stdout),
      };
    },
  });
}

module.exports = driverFor({
  name: 'gnome',
  session: path.join(ROOT, 'tests', 'wayland', 'headless-gnome.sh'),
  sessionArgs: ['gnome-shell'],
  busOfItsOwn: true,
  shots: path.join(BUILD_DIR, 'gnome-screenshots'),
  report: path.join(BUILD_DIR, 'gnome-reliability-report.txt'),
  support: {
    session: 'Wayland', compositor: 'GNOME Shell', shortcut: 'gnome-keybinding', double_tap: 'no-global-keys', paste: 'mutter-remote-desktop',
    place: '',
  },
  lacks: {
    // GNOME tells no program which window is in front: the program follows
    // none, and a paste goes where GNOME gives the focus back.
    minimize: 'GNOME names no window in front, so the program follows none and restores none; a minimised target gets the focus back from no one',
    workBesideLauncher: 'GNOME names no window in front, so a pinned launcher cannot know where the user worked last: its paste leaves the entry on the clipboard and says so',
    trayActivate: TRAY_ACTIVATE,
    // Seen on gnome-shell 43: 99 % busy and answering no Wayland client 5 minutes after such a burst.
    killsDuringFlood: 'gnome-shell takes every X copy through XWayland in turn: after a burst of a second or more it stays busy for minutes, and no program can start meanwhile',
    pointer: "a drag needs the pointer at places on the screen, which mutter's remote desktop takes only over a screen cast",
  },
  extend: gnomeMeans,
});
