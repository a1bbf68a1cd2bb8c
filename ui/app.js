// The launcher page: two list views, keyboard driving, the window fit,
// dialogs, the settings panel and the theme, each in a module of its own that
// shares state only through state.js. This one wires them up and starts.
import { state } from './state.js';
import { bindElements, el } from './dom.js';
import { call, hasListen, subscribe, win } from './bridge.js';
import { searchQueryOf } from './search.js';
import { installPinyin } from './pinyin.js';
import { fitWindowHeight, installFit } from './fit.js';
import { focusActiveInput, installList, loadClipboardHistory, loadFavorites, renderList, switchView } from './list.js';
import { addFavoriteFrom, onClearAll, onListClick } from './menus.js';
import { installDialogs } from './dialogs.js';
import { installSettings, loadGlobalShortcut, loadSettings, openSettings, renderShortcutGrid, SHORTCUT_PRESETS } from './settings.js';
import { refreshIgnoredProgramsIfShown } from './ignored.js';
import { followSystemTheme, installThemeToggle, syncThemeToggle } from './theme.js';
import { dismissWelcome, hideCopyOnlyNotice, installCopyOnlyNotice, showCopyOnlyNotice, showNoShortcutBanner, showWelcome } from './banners.js';
import { handleEscape, handleListKeyboard, handlePagePress } from './keyboard.js';
import { hideWindow, installResizeHandles, togglePin } from './window-controls.js';

function installHandlers() {
  for (const tab of el.viewTabs) tab.addEventListener('click', () => switchView(tab.dataset.view));

  el.searchInput.addEventListener('input', () => {
    state.searchQuery = searchQueryOf(el.searchInput.value);
    state.selectedItemId = null;
    renderList();
  });

  el.list.addEventListener('click', onListClick);
  el.favAddBtn.addEventListener('click', () => addFavoriteFrom(''));
  el.clearAllBtn.addEventListener('click', onClearAll);
  installThemeToggle();
  el.settingsBtn.addEventListener('click', () => openSettings('shortcut'));

  if (win) {
    el.pinBtn.addEventListener('click', togglePin);
    el.closeBtn.addEventListener('click', hideWindow);
  }

  el.welcomeClose.addEventListener('click', dismissWelcome);
  installDialogs();
  installSettings();

  document.addEventListener('keydown', handleListKeyboard);
  window.addEventListener('mousedown', handlePagePress, true);

  followSystemTheme();
}

function start() {
  bindElements();
  installList();
  installPinyin(renderList);
  installFit();
  installCopyOnlyNotice();
  syncThemeToggle();
  installHandlers();

  if (hasListen) {
    // A new copy has replaced the pasted entry on the clipboard, and a
    // launcher shown again is a new visit: the copy-only notice is stale.
    subscribe('clipboard-update', () => {
      hideCopyOnlyNotice();
      loadClipboardHistory();
      refreshIgnoredProgramsIfShown();
    });
    subscribe('launcher-shown', () => {
      hideCopyOnlyNotice();
      focusActiveInput();
    });
    subscribe('first-run', () => showWelcome());
    subscribe('no-shortcut', () => showNoShortcutBanner());
    subscribe('paste-copy-only', () => showCopyOnlyNotice());
  }

  // The "first-run" event may have gone out before we listened.
  call('is_first_run', {}).then(
    (first) => {
      if (first === true) showWelcome();
    },
    () => {},
  );

  if (win) document.addEventListener('keydown', handleEscape);

  renderShortcutGrid(SHORTCUT_PRESETS);
  loadGlobalShortcut();
  loadClipboardHistory();
  loadFavorites();
  loadSettings();

  requestAnimationFrame(() => {
    fitWindowHeight();
    focusActiveInput();
  });

  if (win) installResizeHandles();
}

start();
