// The list: the two views, their render in batches, the selection, pasting,
// and the loads that fill it. Everything shown is the last answer of a
// back-end command.
import { state, idOf } from './state.js';
import { el, make, icon } from './dom.js';
import { call } from './bridge.js';
import { filterItems } from './search.js';
import { convertFavoriteNames } from './pinyin.js';
import { fitWindowHeight } from './fit.js';

let templates = null;

function buildTemplates() {
  const menuButton = () => {
    const b = make('button', 'clip-action-btn');
    b.type = 'button';
    b.tabIndex = -1;
    b.dataset.action = 'menu';
    b.title = '更多操作';
    b.append(icon('more_vert'));
    return b;
  };
  const menuItem = (action, iconName, text, danger) => {
    const b = make('button', 'dropdown-item' + (danger ? ' danger' : ''));
    b.type = 'button';
    b.tabIndex = -1;
    b.dataset.action = action;
    b.append(icon(iconName), make('span', 'dropdown-label', text));
    return b;
  };

  const clip = make('div', 'clip-item');
  const actions = make('div', 'clip-actions');
  actions.append(menuButton());
  const clipMenu = make('div', 'clip-menu');
  clipMenu.hidden = true;
  clipMenu.append(
    menuItem('pin', 'star', '置顶'),
    menuItem('fav-add', 'bookmark_add', '添加至常用文本'),
    menuItem('delete', 'delete', '删除', true),
  );
  clip.append(make('span', 'clip-badge'), make('div', 'clip-text'), actions, clipMenu);

  const pinMark = make('span', 'clip-pin-mark');
  pinMark.append(icon('star'));

  const fav = make('div', 'clip-item fav-item');
  const favActions = make('div', 'clip-actions');
  favActions.append(menuButton());
  const favMenu = make('div', 'clip-menu');
  favMenu.hidden = true;
  favMenu.append(menuItem('fav-edit', 'edit', '编辑'), menuItem('fav-delete', 'delete', '删除', true));
  fav.append(make('span', 'fav-name'), make('div', 'clip-text'), favActions, favMenu);

  return { clip, pinMark, fav };
}

export function installList() {
  templates = buildTemplates();
}

// Texts go in through textContent only: an entry is never read as markup.
function buildClipEntry(item, index) {
  const node = templates.clip.cloneNode(true);
  const id = idOf(item);
  node.dataset.id = id;
  if (id === state.selectedItemId) node.classList.add('selected');
  node.children[0].textContent = String(index + 1);
  node.children[1].textContent = String(item.text ?? '');
  if (item.pinned) {
    node.children[2].prepend(templates.pinMark.cloneNode(true));
    node.children[3].firstChild.lastChild.textContent = '取消置顶';
  }
  return node;
}

function buildFavoriteEntry(item) {
  const node = templates.fav.cloneNode(true);
  const id = idOf(item);
  node.dataset.id = id;
  if (id === state.selectedItemId) node.classList.add('selected');
  node.children[0].textContent = String(item.name ?? '');
  node.children[1].textContent = String(item.text ?? '');
  return node;
}

function filteredItems() {
  const favorites = state.currentView === 'favorites';
  return filterItems(favorites ? state.favoriteItems : state.clipboardItems, favorites, state.searchQuery);
}

function resolveSelection() {
  if (!state.visibleItems.length) {
    state.selectedIndex = -1;
    state.selectedItemId = null;
    return;
  }
  if (state.selectedItemId !== null) {
    const idx = state.visibleItems.findIndex((it) => idOf(it) === state.selectedItemId);
    if (idx >= 0) {
      state.selectedIndex = idx;
      return;
    }
  }
  state.selectedIndex = 0;
  state.selectedItemId = idOf(state.visibleItems[0]);
}

export function renderList() {
  const favorites = state.currentView === 'favorites';
  state.visibleItems = filteredItems();
  resolveSelection();

  el.searchArea.hidden = !favorites;
  // The browser drops focus from a hidden box only at its next frame; until
  // then the list keys would still go to the box and be ignored.
  if (!favorites && el.searchArea.contains(document.activeElement)) document.activeElement.blur();
  el.emptyText.textContent = favorites ? '暂无常用文本' : '剪贴板为空';
  el.emptyShortcuts.hidden = favorites;
  el.clearAllBtn.hidden = favorites;
  el.favAddBtn.hidden = !favorites;
  el.searchInput.style.paddingRight = favorites ? '34px' : '10px';

  state.openMenuEntry = null;
  cancelPendingEntries();
  if (!state.visibleItems.length) {
    renderedCount = 0;
    el.list.replaceChildren();
    el.list.hidden = true;
    el.empty.hidden = false;
    fitWindowHeight();
    return;
  }

  el.list.hidden = false;
  el.empty.hidden = true;
  renderedCount = 0;
  el.list.replaceChildren(buildEntries(Math.min(state.visibleItems.length, FIRST_BATCH)));
  if (renderedCount < state.visibleItems.length) appendJob = setTimeout(appendMoreEntries, 0);
  fitWindowHeight();
}

// Thousands of favourites would cost a long frame per keystroke if all were
// built at once: the first screenfuls are built with the render, the rest in
// batches right after it, and a new render drops the batches still pending.
const FIRST_BATCH = 60;
const LATER_BATCH = 500;
let renderedCount = 0;
let appendJob = 0;

function cancelPendingEntries() {
  if (appendJob) clearTimeout(appendJob);
  appendJob = 0;
}

function buildEntries(upTo) {
  const frag = document.createDocumentFragment();
  const favorites = state.currentView === 'favorites';
  for (let i = renderedCount; i < upTo; i++) {
    const item = state.visibleItems[i];
    frag.appendChild(favorites ? buildFavoriteEntry(item) : buildClipEntry(item, i));
  }
  renderedCount = Math.max(renderedCount, upTo);
  return frag;
}

function appendMoreEntries() {
  appendJob = 0;
  el.list.appendChild(buildEntries(Math.min(state.visibleItems.length, renderedCount + LATER_BATCH)));
  if (renderedCount < state.visibleItems.length) appendJob = setTimeout(appendMoreEntries, 0);
}

function ensureRendered(index) {
  if (index < renderedCount || index >= state.visibleItems.length) return;
  el.list.appendChild(buildEntries(index + 1));
}

function entryAt(index) {
  const node = el.list.children[index];
  if (node && node.dataset.id === state.selectedItemId) return node;
  for (const child of el.list.children) if (child.dataset.id === state.selectedItemId) return child;
  return null;
}

function updateSelectedDom(scroll) {
  for (const node of el.list.querySelectorAll('.clip-item.selected')) node.classList.remove('selected');
  if (state.selectedItemId === null) return;
  ensureRendered(state.selectedIndex);
  const node = entryAt(state.selectedIndex);
  if (!node) return;
  node.classList.add('selected');
  if (scroll) node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

export function selectItemById(id, scroll) {
  const key = String(id);
  const idx = state.visibleItems.findIndex((it) => idOf(it) === key);
  if (idx < 0) return;
  state.selectedIndex = idx;
  state.selectedItemId = key;
  updateSelectedDom(scroll);
}

export function moveSelection(delta) {
  const n = state.visibleItems.length;
  if (!n) return;
  const from = state.selectedIndex < 0 ? 0 : state.selectedIndex;
  state.selectedIndex = Math.min(n - 1, Math.max(0, from + delta));
  state.selectedItemId = idOf(state.visibleItems[state.selectedIndex]);
  updateSelectedDom(true);
}

export function pasteText(text) {
  call('paste_text', { text: String(text ?? '') }).catch((e) => console.error('paste_text:', e));
}

export function pasteSelectedItem() {
  const item = state.visibleItems[state.selectedIndex];
  if (item) pasteText(item.text);
}

export function switchView(view) {
  state.currentView = view === 'favorites' ? 'favorites' : 'clipboard';
  for (const tab of el.viewTabs) tab.classList.toggle('active', tab.dataset.view === state.currentView);
  state.searchQuery = '';
  state.selectedItemId = null;
  el.searchInput.value = '';
  el.searchInput.placeholder = state.currentView === 'favorites' ? '按名称搜索...' : '搜索剪贴板...';
  renderList();
  if (state.currentView === 'favorites') requestAnimationFrame(() => setTimeout(convertFavoriteNames, 0));
}

export function focusActiveInput() {
  if (state.currentView === 'favorites') el.searchInput.focus();
}

// ---------- loads and changes ----------

export function loadClipboardHistory() {
  return call('get_clipboard_history', {})
    .then((list) => {
      if (!Array.isArray(list)) throw new Error('history answer is not a list');
      state.clipboardItems = list;
    })
    .catch((e) => console.error('loadClipboardHistory:', e))
    .then(renderList);
}

export function loadFavorites() {
  return call('get_favorite_texts', {})
    .then((list) => {
      if (!Array.isArray(list)) throw new Error('favourites answer is not a list');
      state.favoriteItems = list;
      if (state.currentView === 'favorites') convertFavoriteNames();
    })
    .catch((e) => console.error('loadFavorites:', e))
    .then(renderList);
}

export function change(command, args, reload) {
  return call(command, args).then(reload, (e) => console.error(command + ':', e));
}
