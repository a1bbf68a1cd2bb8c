// The welcome card of a first run, and the banner saying no shortcut could
// be registered.
import { el } from './dom.js';
import { call } from './bridge.js';
import { fitWindowHeight } from './fit.js';

export function showWelcome() {
  el.welcome.hidden = false;
}

export function dismissWelcome() {
  el.welcome.hidden = true;
  call('complete_first_run', {}).catch((e) => console.error('complete_first_run:', e));
}

// The banner takes room in the column, so the window is fitted again at once.
export function showNoShortcutBanner() {
  if (!el.noShortcutBanner.hidden) return;
  el.noShortcutBanner.hidden = false;
  fitWindowHeight();
}

export function hideNoShortcutBanner() {
  if (el.noShortcutBanner.hidden) return;
  el.noShortcutBanner.hidden = true;
  fitWindowHeight();
}
