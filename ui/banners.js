// The welcome card of a first run, the banner saying no shortcut could be
// registered, and the notice that a paste only reached the clipboard.
import { el, icon, make } from './dom.js';
import { call } from './bridge.js';
import { fitWindowHeight } from './fit.js';
import { needsCompositorBinding, readDesktopSupport } from './desktop.js';

// Where no program may hold a global shortcut, the presets are not taken by
// anyone: the banner says what to do there instead.
const BIND_TEXT = '此桌面不允许程序注册全局快捷键。点击左下角 ⚙ 查看如何在合成器配置中绑定快捷键。';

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
  call('get_desktop_support', {}).then(
    (answer) => {
      if (!needsCompositorBinding(readDesktopSupport(answer))) return;
      el.noShortcutBanner.querySelector('.no-shortcut-text').textContent = BIND_TEXT;
      fitWindowHeight();
    },
    (e) => console.info('no-shortcut banner:', e),
  );
}

export function hideNoShortcutBanner() {
  if (el.noShortcutBanner.hidden) return;
  el.noShortcutBanner.hidden = true;
  fitWindowHeight();
}

// Where the desktop lets no program type, a paste leaves the entry on the
// clipboard and the back end keeps the launcher up a moment for this notice.
// A little longer than that moment, so that the notice never goes first; a
// pinned launcher stays and loses it then.
const COPY_ONLY_TEXT = '已复制，按 Ctrl+V 粘贴';
const COPY_ONLY_MS = 1500;
let copyOnlyRegion = null;
let copyOnlyTimer = 0;

// The live region is there, empty, from the start: a screen reader reads out
// what is put into a region it already knows, not a region that appears.
export function installCopyOnlyNotice() {
  copyOnlyRegion = make('div', 'copy-only-region');
  copyOnlyRegion.id = 'copy-only-notice';
  copyOnlyRegion.setAttribute('role', 'status');
  // Below the overlays, which stay in the order they stack.
  el.welcome.before(copyOnlyRegion);
}

export function showCopyOnlyNotice() {
  clearTimeout(copyOnlyTimer);
  const notice = make('div', 'copy-only-notice');
  notice.append(icon('content_paste'), make('span', 'copy-only-text', COPY_ONLY_TEXT));
  copyOnlyRegion.replaceChildren(notice);
  copyOnlyTimer = setTimeout(hideCopyOnlyNotice, COPY_ONLY_MS);
}

export function hideCopyOnlyNotice() {
  clearTimeout(copyOnlyTimer);
  copyOnlyTimer = 0;
  if (copyOnlyRegion) copyOnlyRegion.replaceChildren();
}
