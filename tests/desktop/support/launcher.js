// What the desktop tests of tidemark share: the program under test, its
// launcher window, and waits for its states.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { waitFor } = require('./wait');
const { BUILD_DIR } = require('./tools');

// The test build: the program with the automation channel.
const PROGRAM = path.join(BUILD_DIR, 'tidemark-automated');
const TITLE = '剪贴板管理器';

// The launcher's own window (GTK also makes a small unmapped one with the title).
async function launcherWindow(desk, { timeout } = {}) {
  return waitFor(
    async () => {
      for (const id of await desk.findWindows(`^${TITLE}$`)) {
        const info = await desk.windowInfo(id);
        if (info && info.width > 100) return id;
      }
      return null;
    },
    { what: 'the launcher window to exist', timeout },
  );
}

const shownAndFocused = async (desk, id) => (await desk.isViewable(id)) && (await desk.focusedWindow()) === id;

async function waitShownAndFocused(desk, id) {
  await waitFor(() => shownAndFocused(desk, id), { what: 'the launcher to be mapped and focused' });
}

async function waitHidden(desk, id) {
  await waitFor(async () => !(await desk.isViewable(id)), { what: 'the launcher to be hidden' });
}

// The page itself (not the blank document before it) has loaded its bridge.
async function waitForPage(page) {
  await waitFor(
    () =>
      page.evaluate(
        "location.protocol === 'tidemark:' && typeof window.tidemark === 'object' && document.readyState === 'complete'",
      ),
    { what: 'the launcher page to load' },
  );
}

// Running programs of this desktop (by its private HOME) started from `exe`.
function instances(desk, exe) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${desk.home}`)) continue;
      const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
      if (state === 'Z') continue;
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1);
      found.push({ pid: Number(pid), args });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// GLib's log lines for criticals and warnings, whatever the domain (Gtk, Gdk,
// GLib-GObject, WebKit...) and from the web view's processes too: they share
// the program's standard error.
function toolkitComplaints(app) {
  return app.lines().filter((l) => /\b(CRITICAL|WARNING) \*\*/.test(l));
}

module.exports = {
  PROGRAM,
  TITLE,
  launcherWindow,
  shownAndFocused,
  waitShownAndFocused,
  waitHidden,
  waitForPage,
  toolkitComplaints,
  instances,
};
