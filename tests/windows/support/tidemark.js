// What the Windows desktop tests share: the test build of the program under
// Wine, its automation channel, its launcher window as the probe sees it, and
// a paste target.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { waitFor, BUILD_DIR } = require('./wine');
const { connect } = require('./automation');
const { windowsTool } = require('./tools');

// The test build: the program with the automation channel.
const PROGRAM = path.join(BUILD_DIR, 'tidemark-automated.exe');
const TITLE = '剪贴板管理器';
const LAUNCHER_CLASS = 'tidemark.launcher';

const dataDir = (desk) => path.join(desk.roamingDir, 'com.ferngate.app');
const dataFile = (desk) => path.join(dataDir(desk), 'data.json');

// Starts the program in the desktop and connects to its channel; resolves
// with {app, page} once the channel answers. opts.env goes on top.
async function startTidemark(desk, args = [], { env = {}, name = 'tidemark' } = {}) {
  if (!fs.existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing: build the Windows test build first`);
  const start = () => {
    fs.rmSync(path.join(desk.automationDir, 'automation-port'), { force: true });
    return desk.wine(PROGRAM, args, {
      name,
      env: { TIDEMARK_AUTOMATION_DIR: desk.windowsPath(desk.automationDir), ...env },
    });
  };
  let app = start();
  try {
    return { app, page: await connect(desk.automationDir, { program: app }) };
  } catch (e) {
    // Now and then Wine ends a new process with status 1 before any of its
    // code ran (no line at all, not even the program's own start-up error).
    // That one start is tried again; anything the program said is a failure.
    if (!app.exited || app.exited.code !== 1 || app.output().trim() !== '') throw e;
    console.error(`${name}: Wine ended the start with status 1 and no output; starting it again`);
    app = start();
    return { app, page: await connect(desk.automationDir, { program: app }) };
  }
}

const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

// The launcher as the probe sees it (its owner window holds no title).
const launcher = (desk) => desk.findWindow({ class: LAUNCHER_CLASS });

async function waitShownAndFocused(desk) {
  return waitFor(
    async () => {
      const w = await desk.foreground();
      return w && w.class === LAUNCHER_CLASS && w.visible && w.title === TITLE ? w : null;
    },
    { what: 'the launcher to be shown and in front' },
  );
}

async function waitHidden(desk) {
  await waitFor(async () => {
    const w = await launcher(desk);
    return w && !w.visible;
  }, { what: 'the launcher to be hidden' });
}

// tools/paste_target.c in the desktop: a window with an EDIT control.
// Resolves with {program, hwnd, title} once it shows.
async function pasteTarget(desk, title, { x = 60, y = 60 } = {}) {
  const program = desk.wine(windowsTool('paste_target'), ['--title', title, '--pos', `${x},${y}`], {
    stdin: 'pipe',
    name: title,
  });
  const m = await program.waitForLine(/^window (\d+)$/, 30_000);
  return { program, hwnd: Number(m[1]), title };
}

// Brings a window of the desktop to the front by a click on its caption, as
// a person would; and again, as a person would, when the first click is lost
// (under Wine one is, now and then, right after the launcher changed its
// always-on-top state).
async function activate(desk, hwnd) {
  const w = (await desk.windows()).find((x) => x.hwnd === hwnd);
  if (!w) throw new Error(`no window ${hwnd} in the desktop`);
  const at = { x: w.rect.left + 40, y: w.rect.top + 10 };
  let front = null;
  for (let attempt = 1; ; attempt++) {
    await desk.click(at.x, at.y);
    try {
      await waitFor(async () => (front = await desk.foreground())?.hwnd === hwnd, {
        timeout: 5000,
        what: `window ${hwnd} to be in front`,
      });
      return;
    } catch (e) {
      if (attempt < 3) continue;
      await desk.screenshot(path.join(BUILD_DIR, 'windows-desktop-screenshots', `activate-${hwnd}-failed.png`)).catch(() => {});
      throw new Error(`${e.message} after ${attempt} clicks at ${at.x},${at.y}; in front: ${JSON.stringify(front)}`);
    }
  }
}

module.exports = {
  PROGRAM,
  TITLE,
  LAUNCHER_CLASS,
  dataDir,
  dataFile,
  startTidemark,
  texts,
  launcher,
  waitShownAndFocused,
  waitHidden,
  pasteTarget,
  activate,
};
