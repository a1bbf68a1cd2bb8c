// The page's elements and two small builders. The elements are looked up
// once, at start, so that the rules beside them load without a document.

export const $ = (id) => document.getElementById(id);

export const el = {};

export function bindElements() {
  Object.assign(el, {
    header: $('app-header'),
    viewTabs: Array.from(document.querySelectorAll('.view-tab')),
    themeToggle: $('theme-toggle'),
    pinBtn: $('pin-icon'),
    closeBtn: $('close-icon'),
    searchArea: $('search-area'),
    searchInput: $('search-input'),
    favAddBtn: $('fav-add-btn'),
    noShortcutBanner: $('no-shortcut-banner'),
    list: $('clipboard-list'),
    empty: $('clipboard-empty'),
    emptyText: $('empty-text'),
    emptyShortcuts: $('empty-shortcuts'),
    emptyPrimaryShortcut: $('empty-primary-shortcut'),
    footer: $('app-footer'),
    settingsBtn: $('settings-icon'),
    clearAllBtn: $('clear-all-btn'),
    welcome: $('welcome-banner'),
    welcomeClose: $('welcome-close'),
    welcomeShortcut: $('welcome-shortcut'),
    settingsModal: $('settings-modal'),
    settingsOverlay: $('settings-overlay'),
    settingsClose: $('settings-close'),
    settingsTabs: Array.from(document.querySelectorAll('.settings-tab')),
    shortcutGrid: $('shortcut-grid'),
    shortcutCustom: $('shortcut-custom'),
    shortcutInput: $('shortcut-input'),
    shortcutCustomSave: $('shortcut-custom-save'),
    shortcutCustomToggle: $('shortcut-custom-toggle'),
    settingsError: $('settings-error'),
    autostartToggle: $('autostart-toggle'),
    autostartError: $('autostart-error'),
    sectionIgnored: $('section-ignored'),
    sourcesUnavailable: $('sources-unavailable'),
    sourcesRecent: $('sources-recent'),
    sourceList: $('source-list'),
    ignoredList: $('ignored-list'),
    ignoredError: $('ignored-error'),
    aboutName: $('about-name'),
    aboutVersion: $('about-version'),
    aboutShortcut: $('about-shortcut'),
    desktopSupport: $('desktop-support'),
    desktopBinding: $('desktop-binding'),
    desktopBindingLine: $('desktop-binding-line'),
    desktopBindingNone: $('desktop-binding-none'),
    doubleTapUnavailable: $('double-tap-unavailable'),
    confirmModal: $('confirm-modal'),
    confirmOverlay: $('confirm-overlay'),
    confirmTitle: $('confirm-title'),
    confirmMessage: $('confirm-message'),
    confirmCancel: $('confirm-cancel'),
    confirmOk: $('confirm-ok'),
    favModal: $('fav-name-modal'),
    favTitle: $('fav-name-title'),
    favError: $('fav-name-error'),
    favOverlay: $('fav-name-overlay'),
    favTextInput: $('fav-text-input'),
    favNameInput: $('fav-name-input'),
    favCancel: $('fav-name-cancel'),
    favOk: $('fav-name-ok'),
  });
}

export function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function icon(name) {
  const node = make('span', 'icon', name);
  node.setAttribute('aria-hidden', 'true');
  return node;
}
