// Driving the launcher from the keyboard: digits paste, arrows select and
// switch views, Enter pastes, t searches, Escape closes what is open or
// hides the window.
import { state } from './state.js';
import { el } from './dom.js';
import { moveSelection, pasteSelectedItem, pasteText, selectItemById, switchView } from './list.js';
import { anyClipMenuOpen, closeAllClipMenus } from './menus.js';
import { hideFavNameDialog } from './dialogs.js';
import { closeSettings } from './settings.js';
import { hideWindow } from './window-controls.js';

function anyOverlayShown() {
  return !el.favModal.hidden || !el.settingsModal.hidden || !el.confirmModal.hidden || !el.welcome.hidden;
}

function isEditableTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  return !!target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
}

export function handleListKeyboard(e) {
  // Keys that confirm or cancel an input method's candidate belong to it.
  if (e.isComposing || e.keyCode === 229) return;
  if (anyOverlayShown()) return;
  const key = e.key;
  if (isEditableTarget(e.target) && key !== 'ArrowLeft' && key !== 'ArrowRight') return;

  if (state.currentView === 'clipboard' && !e.altKey && !e.ctrlKey && !e.shiftKey && /^[0-9]$/.test(key)) {
    const position = key === '0' ? 10 : Number(key);
    const item = state.visibleItems[position - 1];
    if (item) {
      e.preventDefault();
      selectItemById(item.id, false);
      pasteText(item.text);
    }
    return;
  }

  switch (key) {
    case 'ArrowDown':
      e.preventDefault();
      moveSelection(1);
      return;
    case 'ArrowUp':
      e.preventDefault();
      moveSelection(-1);
      return;
    case 'ArrowLeft':
    case 'ArrowRight':
      e.preventDefault();
      switchView(state.currentView === 'favorites' ? 'clipboard' : 'favorites');
      return;
    case 'Enter':
      e.preventDefault();
      pasteSelectedItem();
      return;
    case 't':
      if (state.currentView !== 'favorites') return;
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      el.searchInput.focus();
      el.searchInput.select();
      return;
  }
}

export function handleEscape(e) {
  if (e.key !== 'Escape' || e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  if (!el.favModal.hidden) {
    hideFavNameDialog(null);
  } else if (!el.settingsModal.hidden) {
    closeSettings();
  } else if (anyClipMenuOpen()) {
    closeAllClipMenus();
  } else {
    hideWindow();
  }
}

// Runs before every other handler: closes menus on an outside press and
// keeps buttons from taking the focus away from the search box.
export function handlePagePress(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target || !target.closest('.clip-menu, .clip-action-btn')) {
    if (anyClipMenuOpen()) closeAllClipMenus();
  }
  if (target && target.closest('button')) e.preventDefault();
}
