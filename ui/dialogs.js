// The two dialogs: naming a favourite, and confirming. Each answers through
// a promise; opening one again first answers the pending one with nothing.
import { el } from './dom.js';

// ---------- favourite-name dialog ----------

let favPending = null;

export function showFavNameDialog(prefill = '') {
  if (favPending) hideFavNameDialog(null);
  const text = String(prefill ?? '');
  return new Promise((resolve) => {
    favPending = resolve;
    el.favTextInput.value = text;
    el.favNameInput.value = '';
    el.favModal.hidden = false;
    setTimeout(() => {
      if (el.favModal.hidden) return;
      (text !== '' ? el.favNameInput : el.favTextInput).focus();
    }, 50);
  });
}

export function hideFavNameDialog(result) {
  el.favModal.hidden = true;
  const resolve = favPending;
  favPending = null;
  if (resolve) resolve(result);
}

function submitFavNameDialog() {
  const name = el.favNameInput.value.trim();
  const text = el.favTextInput.value.trim();
  hideFavNameDialog(name && text ? { name, text } : null);
}

// ---------- confirm dialog ----------

let confirmPending = null;

export function showConfirm(title, message) {
  if (confirmPending) hideConfirm(false);
  return new Promise((resolve) => {
    confirmPending = resolve;
    el.confirmTitle.textContent = title;
    el.confirmMessage.textContent = message;
    el.confirmModal.hidden = false;
  });
}

function hideConfirm(answer) {
  el.confirmModal.hidden = true;
  const resolve = confirmPending;
  confirmPending = null;
  if (resolve) resolve(answer);
}

export function installDialogs() {
  el.confirmOk.addEventListener('click', () => hideConfirm(true));
  el.confirmCancel.addEventListener('click', () => hideConfirm(false));
  el.confirmOverlay.addEventListener('click', () => hideConfirm(false));

  el.favOk.addEventListener('click', submitFavNameDialog);
  el.favCancel.addEventListener('click', () => hideFavNameDialog(null));
  el.favOverlay.addEventListener('click', () => hideFavNameDialog(null));
  el.favNameInput.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      submitFavNameDialog();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      hideFavNameDialog(null);
    }
  });
}
