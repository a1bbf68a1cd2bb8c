// Each entry's menu and what its items do, the click on an entry, and the
// clearing of the history behind its confirmation.
import { state, idOf } from './state.js';
import { el } from './dom.js';
import { selectItemById, pasteText, change, loadClipboardHistory, loadFavorites } from './list.js';
import { call } from './bridge.js';
import { showFavNameDialog, showFavEditDialog, showConfirm } from './dialogs.js';

const MENU_ROOM_BELOW = 120;

export function addFavoriteFrom(prefill) {
  return showFavNameDialog(prefill).then((pair) => {
    if (!pair) return;
    return change('add_favorite_text', { name: pair.name, text: pair.text }, loadFavorites);
  });
}

function runMenuAction(action, entry) {
  const item = state.visibleItems.find((it) => idOf(it) === entry.dataset.id);
  if (!item) return;
  const id = idOf(item);
  switch (action) {
    case 'pin':
      change('toggle_pin_clipboard_item', { id }, loadClipboardHistory);
      break;
    case 'delete':
      change('delete_clipboard_item', { id }, loadClipboardHistory);
      break;
    case 'fav-add':
      addFavoriteFrom(String(item.text ?? ''));
      break;
    case 'fav-edit':
      showFavEditDialog(item, (pair) => call('update_favorite_text', { id, name: pair.name, text: pair.text })).then((saved) => {
        if (saved) loadFavorites();
      });
      break;
    case 'fav-delete':
      change('delete_favorite_text', { id }, loadFavorites);
      break;
  }
}

export function anyClipMenuOpen() {
  return state.openMenuEntry !== null;
}

export function closeAllClipMenus() {
  for (const menu of el.list.querySelectorAll('.clip-menu:not([hidden])')) menu.hidden = true;
  for (const entry of el.list.querySelectorAll('.clip-item.menu-open')) entry.classList.remove('menu-open');
  state.openMenuEntry = null;
}

function toggleClipMenu(entry) {
  const menu = entry.querySelector('.clip-menu');
  if (!menu) return;
  if (!menu.hidden) {
    closeAllClipMenus();
    return;
  }
  closeAllClipMenus();
  const entryBottom = entry.getBoundingClientRect().bottom;
  const listBottom = el.list.getBoundingClientRect().bottom;
  menu.classList.toggle('open-up', entryBottom + MENU_ROOM_BELOW > listBottom);
  menu.hidden = false;
  entry.classList.add('menu-open');
  state.openMenuEntry = entry;
}

export function onListClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  const entry = target && target.closest('.clip-item');
  if (!entry || !el.list.contains(entry)) return;
  const actionEl = target.closest('[data-action]');
  if (actionEl && entry.contains(actionEl)) {
    if (actionEl.dataset.action === 'menu') {
      toggleClipMenu(entry);
    } else {
      closeAllClipMenus();
      runMenuAction(actionEl.dataset.action, entry);
    }
    return;
  }
  if (target.closest('.clip-actions, .clip-menu')) return;
  const item = state.visibleItems.find((it) => idOf(it) === entry.dataset.id);
  if (!item) return;
  selectItemById(item.id, false);
  pasteText(item.text);
}

export function onClearAll() {
  if (!state.clipboardItems.length) return;
  showConfirm('清空剪贴板', '确认清空全部剪贴板记录？').then((ok) => {
    if (ok) change('clear_clipboard_history', {}, loadClipboardHistory);
  });
}
