// The settings panel (shortcut, autostart, ignored programs, about) and the
// shortcut as the welcome card and the empty list show it.
import { $, el, make } from './dom.js';
import { call, errorText } from './bridge.js';
import { applyTheme } from './theme.js';
import { hideNoShortcutBanner } from './banners.js';
import { keepMessageInSight, setMessage } from './messages.js';
import { loadIgnoredPrograms } from './ignored.js';
import {
  ABILITIES,
  bindingLine,
  describeAbility,
  doubleTapUnavailable,
  needsCompositorBinding,
  readDesktopSupport,
  sessionText,
} from './desktop.js';

export const SHORTCUT_PRESETS = [
  'Alt+Space',
  'Alt+V',
  'Alt+Shift+V',
  'Alt+`',
  'Ctrl+Shift+V',
  'Ctrl+Alt+V',
  'Win+Shift+V',
  'Double Ctrl',
  'Double Alt',
];

const MODIFIER_WORDS = ['alt', 'ctrl', 'control', 'shift', 'win', 'meta', 'super', 'cmd', 'command'];
const SHORTCUT_RULE_MESSAGE = '快捷键必须包含至少一个修饰键（Alt/Ctrl/Shift/Win）和一个普通键';

// ---------- shortcut display ----------

function doubleTapKey(shortcut) {
  const lower = String(shortcut).toLowerCase();
  if (lower === 'double ctrl') return 'Ctrl';
  if (lower === 'double alt') return 'Alt';
  return null;
}

function shortcutParts(shortcut) {
  return String(shortcut).split('+').map((p) => p.trim());
}

function shortcutDisplayName(shortcut) {
  if (!shortcut) return '未注册';
  const d = doubleTapKey(shortcut);
  return d ? '双击 ' + d : String(shortcut);
}

function renderKeys(container, shortcut, capClass, plusClass) {
  const d = doubleTapKey(shortcut);
  const nodes = [];
  if (d) {
    nodes.push(make('kbd', capClass, '双击 ' + d));
  } else {
    shortcutParts(shortcut).forEach((part, i) => {
      if (i) nodes.push(make('span', plusClass, '+'));
      nodes.push(make('kbd', capClass, part));
    });
  }
  container.replaceChildren(...nodes);
}

function renderFooterKeys(shortcut) {
  renderKeys(el.emptyPrimaryShortcut, shortcut, 'footer-kbd', 'kbd-plus');
}

function renderShortcutChipLabel(chip, value) {
  const d = doubleTapKey(value);
  if (d) {
    chip.append(make('span', 'chip-word', '双击 '), make('span', 'chip-key', d));
    return;
  }
  shortcutParts(value).forEach((part, i) => {
    if (i) chip.append(make('span', 'chip-plus', '+'));
    chip.append(make('span', 'chip-key', part));
  });
}

export function loadGlobalShortcut() {
  return call('get_global_shortcut', {}).then(
    (shortcut) => {
      if (typeof shortcut === 'string' && shortcut !== '') {
        renderKeys(el.welcomeShortcut, shortcut, 'welcome-kbd', 'welcome-kbd-plus');
        renderFooterKeys(shortcut);
      } else {
        el.welcomeShortcut.replaceChildren(make('span', 'shortcut-unregistered', '快捷键未注册'));
        el.emptyPrimaryShortcut.replaceChildren(make('span', 'shortcut-unregistered', '未注册'));
      }
    },
    (e) => console.error('loadGlobalShortcut:', e),
  );
}

// ---------- settings panel ----------

function watchSettingsMessages() {
  if (typeof ResizeObserver !== 'function') return;
  const observer = new ResizeObserver(() => {
    keepMessageInSight(el.settingsError);
    keepMessageInSight(el.autostartError);
    keepMessageInSight(el.ignoredError);
  });
  for (const node of document.querySelectorAll('.settings-content, .settings-section')) observer.observe(node);
}

export function renderShortcutGrid(values) {
  const chips = values.map((value) => {
    const chip = make('button', 'shortcut-chip');
    chip.type = 'button';
    chip.tabIndex = -1;
    chip.dataset.value = value;
    renderShortcutChipLabel(chip, value);
    return chip;
  });
  el.shortcutGrid.replaceChildren(...chips);
  markDoubleTapChips();
}

// ---------- what this desktop allows ----------

// The last answer of get_desktop_support; null until it comes, and for good
// on a back end that does not know the command.
let desktop = null;
// The shortcut the panel shows as chosen, for the compositor binding line.
let chosenShortcut = '';

function doubleTapReason() {
  return describeAbility(desktop.double_tap).reason;
}

function markDoubleTapChips() {
  const off = doubleTapUnavailable(desktop);
  const why = off ? '双击修饰键在此桌面不可用' + (doubleTapReason() ? '：' + doubleTapReason() : '') : '';
  for (const chip of chips()) {
    if (!doubleTapKey(chip.dataset.value)) continue;
    chip.disabled = off;
    if (off) chip.title = why;
    else chip.removeAttribute('title');
  }
  el.doubleTapUnavailable.textContent = why;
  el.doubleTapUnavailable.hidden = !off;
}

function renderBinding() {
  const shown = needsCompositorBinding(desktop);
  el.desktopBinding.hidden = !shown;
  if (!shown) return;
  const line = bindingLine(chosenShortcut || 'Alt+Space');
  el.desktopBindingLine.textContent = line || '';
  el.desktopBindingLine.hidden = !line;
  el.desktopBindingNone.hidden = !!line;
}

function renderDesktopRows() {
  if (!desktop) {
    el.desktopSupport.replaceChildren();
    el.desktopSupport.hidden = true;
    return;
  }
  const rows = [];
  const session = sessionText(desktop);
  if (session) {
    const row = make('div', 'support-row');
    row.dataset.ability = 'session';
    row.append(make('span', 'support-label', '桌面'), make('span', 'support-status', session));
    rows.push(row);
  }
  for (const { key, label } of ABILITIES) {
    if (!desktop[key]) continue;
    const { state, status, reason } = describeAbility(desktop[key]);
    const row = make('div', 'support-row');
    row.dataset.ability = key;
    row.dataset.state = state;
    row.append(make('span', 'support-label', label), make('span', 'support-status', status));
    if (reason) row.append(make('div', 'support-reason', reason));
    rows.push(row);
  }
  el.desktopSupport.replaceChildren(...rows);
  el.desktopSupport.hidden = rows.length === 0;
}

function applyDesktopSupport() {
  renderDesktopRows();
  markDoubleTapChips();
  renderBinding();
}

// An older back end has no such command: the panel then shows what it
// always showed, without a word of the failure.
function loadDesktopSupport() {
  return call('get_desktop_support', {}).then(
    (answer) => {
      desktop = readDesktopSupport(answer);
      applyDesktopSupport();
    },
    (e) => console.info('loadDesktopSupport:', e),
  );
}

function refreshShortcutAvailability() {
  return call('filter_available_shortcuts', { shortcuts: SHORTCUT_PRESETS.slice() }).then(
    (available) => {
      if (!Array.isArray(available)) throw new Error('availability answer is not a list');
      const free = new Set(available);
      renderShortcutGrid(SHORTCUT_PRESETS.filter((v) => free.has(v)));
    },
  ).catch((e) => {
    console.error('refreshShortcutAvailability:', e);
    renderShortcutGrid(SHORTCUT_PRESETS);
  });
}

function chips() {
  return Array.from(el.shortcutGrid.querySelectorAll('.shortcut-chip'));
}

function customRowVisible() {
  return el.shortcutCustom.classList.contains('visible');
}

function focusCustomBoxSoon() {
  setTimeout(() => {
    if (!el.settingsModal.hidden && customRowVisible()) el.shortcutInput.focus();
  }, 50);
}

function selectShortcutChip(value) {
  for (const chip of chips()) chip.classList.toggle('active', value != null && chip.dataset.value === value);
  el.shortcutCustom.classList.remove('visible');
  el.shortcutInput.value = '';
}

function showCustomShortcutInput() {
  for (const chip of chips()) chip.classList.remove('active');
  el.shortcutCustom.classList.add('visible');
  focusCustomBoxSoon();
}

function setShortcutValue(shortcut) {
  if (SHORTCUT_PRESETS.includes(shortcut)) {
    selectShortcutChip(shortcut);
  } else if (shortcut) {
    for (const chip of chips()) chip.classList.remove('active');
    el.shortcutCustom.classList.add('visible');
    el.shortcutInput.value = shortcut;
    focusCustomBoxSoon();
  } else {
    selectShortcutChip('Alt+Space');
  }
}

function normalizeShortcut(text) {
  return String(text)
    .replace(/，/g, ',')
    .replace(/。/g, '.')
    .split(/[+＋]/)
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .join('+');
}

function validateShortcut(shortcut) {
  const lower = shortcut.toLowerCase();
  if (lower === 'double ctrl' || lower === 'double alt') return null;
  const parts = shortcut.split('+');
  const key = parts[parts.length - 1];
  const modifiers = parts.slice(0, -1);
  const hasModifier = modifiers.some((m) => MODIFIER_WORDS.includes(m.trim().toLowerCase()));
  return hasModifier && key.trim() !== '' ? null : SHORTCUT_RULE_MESSAGE;
}

function getShortcutToSave() {
  if (customRowVisible()) return normalizeShortcut(el.shortcutInput.value.trim());
  const active = chips().find((c) => c.classList.contains('active'));
  return active ? active.dataset.value : '';
}

async function saveShortcut(shortcut) {
  if (shortcut) {
    const problem = validateShortcut(shortcut);
    if (problem) {
      setMessage(el.settingsError, problem, false);
      return;
    }
    if (doubleTapKey(shortcut) && doubleTapUnavailable(desktop)) {
      setMessage(el.settingsError, el.doubleTapUnavailable.textContent, false);
      return;
    }
  }
  let answer;
  try {
    const current = await call('get_settings', {});
    const theme = current && typeof current.theme === 'string' ? current.theme : null;
    answer = await call('save_settings', { settings: { shortcut: shortcut || null, theme } });
  } catch (e) {
    setMessage(el.settingsError, '保存失败: ' + errorText(e), false);
    loadSettings();
    loadGlobalShortcut();
    return;
  }
  const inEffect = typeof answer === 'string' && answer !== '' ? answer : '';
  loadGlobalShortcut();
  if (inEffect) hideNoShortcutBanner();
  setMessage(el.settingsError, inEffect ? '已保存：' + shortcutDisplayName(inEffect) : '已取消快捷键', true);
  await refreshShortcutAvailability();
  loadSettings();
}

function loadAutostart() {
  return call('get_autostart_enabled', {}).then(
    (enabled) => {
      el.autostartToggle.checked = enabled === true;
    },
    (e) => console.error('loadAutostart:', e),
  );
}

export function loadSettings() {
  return call('get_settings', {})
    .then((settings) => {
      const shortcut = settings && typeof settings.shortcut === 'string' ? settings.shortcut : '';
      setShortcutValue(shortcut);
      chosenShortcut = shortcut;
      renderBinding();
      el.aboutShortcut.textContent = shortcutDisplayName(shortcut);
      applyTheme(settings && settings.theme != null ? settings.theme : 'light');
    })
    .catch((e) => console.error('loadSettings:', e))
    .then(loadAutostart);
}

function loadAppInfo() {
  return call('get_app_info', {}).then(
    (info) => {
      el.aboutName.textContent = (info && info.name) || 'Zelvo';
      el.aboutVersion.textContent = '版本 ' + ((info && info.version) || '1.0.1');
    },
    (e) => console.error('loadAppInfo:', e),
  );
}

function switchSettingsTab(tab) {
  for (const t of el.settingsTabs) t.classList.toggle('active', t.dataset.tab === tab);
  for (const name of ['shortcut', 'general', 'ignored', 'about']) $('section-' + name).hidden = name !== tab;
  if (tab === 'shortcut') focusCustomBoxSoon();
  if (tab === 'ignored') loadIgnoredPrograms();
}

export async function openSettings(tab = 'shortcut') {
  el.settingsModal.hidden = false;
  setMessage(el.settingsError, '', false);
  loadAppInfo();
  loadDesktopSupport();
  switchSettingsTab(tab);
  await refreshShortcutAvailability();
  loadSettings();
}

export function closeSettings() {
  el.settingsModal.hidden = true;
  setMessage(el.settingsError, '', false);
}

function onAutostartChange() {
  const want = el.autostartToggle.checked;
  setMessage(el.autostartError, '', false);
  call('set_autostart_enabled', { enabled: want }).catch((e) => {
    el.autostartToggle.checked = !want;
    setMessage(el.autostartError, '设置失败: ' + errorText(e), false);
  });
}

export function installSettings() {
  watchSettingsMessages();
  el.settingsClose.addEventListener('click', closeSettings);
  el.settingsOverlay.addEventListener('click', closeSettings);
  for (const tab of el.settingsTabs) tab.addEventListener('click', () => switchSettingsTab(tab.dataset.tab));
  el.shortcutGrid.addEventListener('click', (e) => {
    const chip = e.target instanceof Element ? e.target.closest('.shortcut-chip') : null;
    if (!chip || chip.disabled) return;
    selectShortcutChip(chip.dataset.value);
    saveShortcut(chip.dataset.value);
  });
  el.shortcutCustomToggle.addEventListener('click', showCustomShortcutInput);
  el.shortcutCustomSave.addEventListener('click', () => saveShortcut(getShortcutToSave()));
  el.shortcutInput.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      saveShortcut(getShortcutToSave());
    }
  });
  el.autostartToggle.addEventListener('change', onAutostartChange);
}
