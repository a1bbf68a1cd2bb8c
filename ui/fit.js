// The window fit: the launcher is as tall as its chrome plus ten entries.
// The arithmetic and the narrowed-width rule need no document and are tested
// on their own; fitWindowHeight measures the page and sends the height.
import { state } from './state.js';
import { el } from './dom.js';
import { call, hasInvoke } from './bridge.js';

export const TARGET_VISIBLE_COUNT = 10;
export const FALLBACK_ENTRY_HEIGHT = 26;

// The element's height with its margins; a box not laid out takes no room.
export function outerOf(height, marginTop, marginBottom) {
  if (!height) return 0;
  return height + (parseFloat(marginTop) || 0) + (parseFloat(marginBottom) || 0);
}

// m: chrome (the rows above and below the list), the list's padTop,
// padBottom and row gap, entryCount and entryHeight (the first entry's), and
// with ten or more entries the tenth's tenthBottom, listTop and scrollTop.
export function fitHeight(m) {
  let listHeight;
  if (m.entryCount >= TARGET_VISIBLE_COUNT) {
    listHeight = m.tenthBottom - m.listTop + m.scrollTop + m.padBottom;
  } else {
    const entryHeight = m.entryCount ? m.entryHeight : FALLBACK_ENTRY_HEIGHT;
    listHeight = m.padTop + TARGET_VISIBLE_COUNT * entryHeight + (TARGET_VISIBLE_COUNT - 1) * m.gap + m.padBottom;
  }
  // Sub-pixel noise must not turn 366 into 367.
  return Math.ceil(Math.round((m.chrome + listHeight) * 1000) / 1000);
}

// The back end gives the window its full width with every fit. A height
// measured in the narrow layout (no footer, less padding) is short of the
// full one, so the fit is made again once the width has come back; a width
// the user drags to later is theirs and fits nothing.
export function widthWatch() {
  let awaited = null;
  return {
    sent(width, narrow) {
      awaited = narrow ? width : null;
    },
    refused(width) {
      if (awaited === width) awaited = null;
    },
    // True when this resize is the width coming back: fit again.
    resized(width) {
      if (awaited === null || width === awaited) return false;
      awaited = null;
      return true;
    },
  };
}

const watch = widthWatch();
let narrowLayout = null;

function outerHeight(node) {
  const rect = node.getBoundingClientRect();
  const cs = rect.height ? getComputedStyle(node) : null;
  return outerOf(rect.height, cs && cs.marginTop, cs && cs.marginBottom);
}

export function fitWindowHeight() {
  if (!hasInvoke) return;
  let chrome = outerHeight(el.header) + outerHeight(el.noShortcutBanner) + outerHeight(el.footer);
  if (state.currentView === 'favorites') chrome += outerHeight(el.searchArea);

  const cs = getComputedStyle(el.list);
  const entries = el.list.hidden ? [] : el.list.children;
  const m = {
    chrome,
    padTop: parseFloat(cs.paddingTop) || 0,
    padBottom: parseFloat(cs.paddingBottom) || 0,
    gap: parseFloat(cs.rowGap) || 0,
    entryCount: entries.length,
  };
  if (entries.length >= TARGET_VISIBLE_COUNT) {
    m.tenthBottom = entries[TARGET_VISIBLE_COUNT - 1].getBoundingClientRect().bottom;
    m.listTop = el.list.getBoundingClientRect().top;
    m.scrollTop = el.list.scrollTop;
  } else if (entries.length) {
    m.entryHeight = entries[0].getBoundingClientRect().height;
  }
  const height = fitHeight(m);
  const width = window.innerWidth;
  watch.sent(width, !!(narrowLayout && narrowLayout.matches));
  call('fit_window_height', { height }).catch((e) => {
    watch.refused(width);
    console.error('fitWindowHeight:', e);
  });
}

export function installFit() {
  // The style sheet's own narrow layout, so that both agree on where it starts.
  narrowLayout = window.matchMedia ? window.matchMedia('(max-width: 220px)') : null;
  window.addEventListener('resize', () => {
    if (watch.resized(window.innerWidth)) fitWindowHeight();
  });
}
