// The two dialogs: naming a favourite, and confirming. Each answers through
// a promise; opening one again first answers the pending one with nothing.
import { el } from './dom.js';
import { errorText } from './bridge.js';

// ---------- favourite-name dialog ----------

// Adding answers the pair and lets the caller send it. Editing sends the
// pair itself and closes only once the back end has taken it: a refusal (a
// blank field, a favourite gone) is shown with what was typed still there.
const ADD = { title: '添加至常用文本', ok: '确定' };
const EDIT = { title: '编辑常用文本', ok: '保存' };

let favPending = null;
let favSave = null;
let favSaving = false;

function openFavDialog(words, name, text, save) {
  if (favPending) hideFavNameDialog(null);
  return new Promise((resolve) => {
    favPending = resolve;
    favSave = save;
    favSaving = false;
    el.favTitle.textContent = words.title;
    el.favOk.textContent = words.ok;
    showFavError('');
    el.favTextInput.value = text;
    el.favNameInput.value = name;
    el.favModal.hidden = false;
    setTimeout(() => {
      if (el.favModal.hidden) return;
      (text !== '' ? el.favNameInput : el.favTextInput).focus();
    }, 50);
  });
}

export function showFavNameDialog(prefill = '') {
  return openFavDialog(ADD, '', String(prefill ?? ''), null);
}

// save(pair) sends the edit and settles with the back end's answer.
export function showFavEditDialog(item, save) {
  return openFavDialog(EDIT, String(item.name ?? ''), String(item.text ?? ''), save);
}

export function hideFavNameDialog(result) {
  el.favModal.hidden = true;
  const resolve = favPending;
  favPending = null;
  favSave = null;
  favSaving = false;
  if (resolve) resolve(result);
}

function showFavError(text) {
  el.favError.textContent = text;
  el.favError.hidden = text === '';
}

function submitFavNameDialog() {
  const name = el.favNameInput.value.trim();
  const text = el.favTextInput.value.trim();
  if (!favSave) {
    hideFavNameDialog(name && text ? { name, text } : null);
    return;
  }
  if (favSaving) return;
  favSaving = true;
  const pending = favPending;
  favSave({ name, text }).then(
    () => {
      if (favPending === pending) hideFavNameDialog({ name, text });
    },
    (e) => {
      if (favPending !== pending) return;
      favSaving = false;
      showFavError(errorText(e));
    },
  );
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
