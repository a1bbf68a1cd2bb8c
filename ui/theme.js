// The look: light, dark, or the system's. The setting is kept in local
// storage too, for boot.js to paint the first frame before any answer.
import { el } from './dom.js';
import { call } from './bridge.js';

const THEME_KEY = 'tidemark.theme';
const root = document.documentElement;
const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

function normalizeTheme(setting) {
  return setting === 'dark' || setting === 'system' ? setting : 'light';
}

function resolveTheme(setting) {
  const s = normalizeTheme(setting);
  if (s === 'system') return darkQuery && darkQuery.matches ? 'dark' : 'light';
  return s;
}

export function syncThemeToggle() {
  const dark = root.getAttribute('data-theme') === 'dark';
  el.themeToggle.firstElementChild.textContent = dark ? 'light_mode' : 'dark_mode';
  el.themeToggle.title = dark ? '切换浅色' : '切换深色';
}

export function applyTheme(setting) {
  const s = normalizeTheme(setting);
  root.setAttribute('data-theme', resolveTheme(s));
  try {
    localStorage.setItem(THEME_KEY, s);
  } catch (e) {
    // A page without storage still switches; only the next first frame suffers.
  }
  syncThemeToggle();
}

function onThemeToggle(e) {
  e.stopPropagation();
  const next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  Promise.all([call('get_settings', {}), call('get_global_shortcut', {})])
    .then(([settings, registered]) => {
      // Sending null back would remove the shortcut in force when none was
      // ever saved (a start-up fall-back): a theme change must not do that.
      const saved = settings && typeof settings.shortcut === 'string' ? settings.shortcut : null;
      const shortcut = saved !== null ? saved : typeof registered === 'string' ? registered : null;
      return call('save_settings', { settings: { shortcut, theme: next } });
    })
    .catch((err) => console.error('保存主题失败:', err));
}

function onSystemThemeChange() {
  let stored = 'light';
  try {
    stored = localStorage.getItem(THEME_KEY) || 'light';
  } catch (e) {
    stored = 'light';
  }
  if (stored === 'system') applyTheme('system');
}

export function installThemeToggle() {
  el.themeToggle.addEventListener('click', onThemeToggle);
}

export function followSystemTheme() {
  if (darkQuery) darkQuery.addEventListener('change', onSystemThemeChange);
}
