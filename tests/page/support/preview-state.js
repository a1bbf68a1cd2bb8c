// Fixtures for the preview suite: a stored preview state, and openers that
// skip the welcome banner unless a test asks for it.
'use strict';

const { before, after } = require('node:test');
const { openPage, setupSuite } = require('./kit');

const STATE_KEY = 'zelvo_mock_state_v1';

function history(n, { pinned = [] } = {}) {
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => ({
    id: 'h' + (i + 1),
    text: `item ${i + 1}`,
    created_at: now - i * 1000,
    pinned: pinned.includes(i + 1),
  }));
}

function favorites(list) {
  const now = Date.now();
  return list.map(([name, text], i) => ({ id: 'fav' + (i + 1), name, text, created_at: now - i * 1000 }));
}

// desktop: what get_desktop_support answers, 'x11' (the preview's own
// default), 'sway', 'gnome', 'gnome-copy-only', or a whole answer.
// sources, ignored: the programs seen copying and those ignored, [{id, name}];
// the preview's demonstration programs and none ignored unless given.
// sourcesAvailable: whether the desktop tells which program copied; by
// default it follows the desktop (not on Wayland).
function storedState({ items, favorites: favs, shortcut = 'Alt+Space', theme, autostart = false, firstRunDone = true, desktop, sources, ignored, sourcesAvailable } = {}) {
  const settings = { shortcut };
  if (theme !== undefined) settings.theme = theme;
  return JSON.stringify({
    items: items ?? [],
    favorites: favs ?? [],
    settings,
    autostart,
    firstRunDone,
    seq: 100,
    ...(desktop === undefined ? {} : { desktop }),
    ...(sources === undefined ? {} : { sources }),
    ...(ignored === undefined ? {} : { ignored }),
    ...(sourcesAvailable === undefined ? {} : { sourcesAvailable }),
  });
}

// Opens the page on the preview back end. With `state`, the preview starts
// from that stored state (welcome banner dismissed unless state says not).
// Without it, the demonstration data is used and the welcome banner is
// suppressed unless `welcome` is true.
async function openPreview(suite, { state, welcome = false, storage = {}, init = [], ...rest } = {}) {
  const entries = { ...storage };
  if (state) entries[STATE_KEY] = storedState(state);
  const pre = [];
  if (!state && !welcome) pre.push(() => window.__test.override('is_first_run', () => false));
  return openPage(suite, { ...rest, storage: Object.keys(entries).length ? entries : undefined, init: [...pre, ...init] });
}

// One browser for a test file, started before its tests and closed after
// them. withPage(options, fn) gives fn a fresh preview page and closes its
// context afterwards; open(options) leaves the closing to the caller.
function previewSuite() {
  let suite;
  before(async () => {
    suite = await setupSuite();
  });
  after(async () => {
    await suite?.close();
  });
  const open = (options) => openPreview(suite, options);
  async function withPage(options, fn) {
    const opened = await open(options);
    try {
      await fn(opened.page, opened);
    } finally {
      await opened.context.close();
    }
  }
  return { open, withPage };
}

module.exports = { STATE_KEY, history, favorites, storedState, openPreview, previewSuite };
