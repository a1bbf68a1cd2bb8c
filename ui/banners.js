// The welcome card of a first run, and the banner saying no shortcut could
// be registered.
import { el } from './dom.js';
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
