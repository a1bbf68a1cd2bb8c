// The launcher page: two list views, keyboard driving, the window fit,
// dialogs, the settings panel and the theme. Everything shown is the last
// answer of a back-end command; the page keeps no data of its own.
(function () {
  'use strict';

  // ---------- facilities of the shell (each may be absent) ----------

  const shell = window.tidemark || null;
  const hasInvoke = !!(shell && typeof shell.invoke === 'function');
  const hasListen = !!(shell && typeof shell.listen === 'function');
  const win = shell && shell.window ? shell.window : null;

  function call(command, args) {
    if (!hasInvoke) return Promise.reject('command bridge unavailable');
    try {
      return Promise.resolve(shell.invoke(command, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function windowOp(name, ...args) {
    try {
      return Promise.resolve(win[name](...args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The bridge rejects with a plain string; other failures may be Error objects.
  function errorText(e) {
    if (e && typeof e === 'object' && 'message' in e) return String(e.message);
    return String(e);
  }

  // ---------- constants ----------

  const CLIPBOARD_RENDER_LIMIT = 20;
  const TARGET_VISIBLE_COUNT = 10;
  const FALLBACK_ENTRY_HEIGHT = 26;
  const MENU_ROOM_BELOW = 120;

  const SHORTCUT_PRESETS = [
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
  const THEME_KEY = 'tidemark.theme';

  // ---------- elements ----------

  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const el = {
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
    aboutName: $('about-name'),
    aboutVersion: $('about-version'),
    aboutShortcut: $('about-shortcut'),
    confirmModal: $('confirm-modal'),
    confirmOverlay: $('confirm-overlay'),
    confirmTitle: $('confirm-title'),
    confirmMessage: $('confirm-message'),
    confirmCancel: $('confirm-cancel'),
    confirmOk: $('confirm-ok'),
    favModal: $('fav-name-modal'),
    favOverlay: $('fav-name-overlay'),
    favTextInput: $('fav-text-input'),
    favNameInput: $('fav-name-input'),
    favCancel: $('fav-name-cancel'),
    favOk: $('fav-name-ok'),
  };

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function icon(name) {
    const node = make('span', 'icon', name);
    node.setAttribute('aria-hidden', 'true');
    return node;
  }

  // ---------- page state ----------

  let clipboardItems = [];
  let favoriteItems = [];
  let currentView = 'clipboard';
  let searchQuery = '';
  let visibleItems = [];
  let selectedIndex = -1;
  let selectedItemId = null;
  let pinned = false;
  let openMenuEntry = null;

  const idOf = (item) => String(item.id);

  // ---------- search ----------

  // Walks the target once; gaps are allowed, order is not. Compares whole
  // code points so that a character outside the basic plane matches only itself.
  function isSubsequence(query, target) {
    if (!query) return true;
    const qn = query.length;
    let qi = 0;
    let q = query.codePointAt(0);
    for (let ti = 0; ti < target.length;) {
      const c = target.codePointAt(ti);
      ti += c > 0xffff ? 2 : 1;
      if (c === q) {
        qi += q > 0xffff ? 2 : 1;
        if (qi >= qn) return true;
        q = query.codePointAt(qi);
      }
    }
    return false;
  }

  // Converting a name costs tens of microseconds, which thousands of
  // favourites would turn into a dropped frame per keystroke: names are
  // converted once, cached across reloads, and looked up while typing.
  const pinyinCache = new Map();
  const lowerCache = new WeakMap();

  function pinyinOf(name) {
    const s = pinyinCache.get(String(name));
    return s === undefined ? null : s;
  }

  function lowerOf(item) {
    let l = lowerCache.get(item);
    if (!l) {
      l = { name: String(item.name ?? '').toLowerCase(), text: String(item.text ?? '').toLowerCase() };
      lowerCache.set(item, l);
    }
    return l;
  }

  // The converter is a third of a megabyte of script and holds a dozen
  // megabytes once read, for the favourites search alone. It runs in a worker
  // started when the favourites view shows names not converted yet, and ended
  // as soon as they are, or when the launcher hides: the memory goes back
  // with it. A search typed before the names are in is filtered again then.
  let pinyinWorker = null;
  const pinyinAsked = new Set();
  let converterMissing = false;

  function endPinyinWorker() {
    if (!pinyinWorker) return;
    pinyinWorker.terminate();
    pinyinWorker = null;
    pinyinAsked.clear();
  }

  function startPinyinWorker() {
    let worker;
    try {
      worker = new Worker('pinyin-worker.js');
    } catch (e) {
      converterMissing = true;
      return null;
    }
    worker.onmessage = (e) => {
      if (worker !== pinyinWorker) return;
      const { names, pinyin } = e.data || {};
      if (!Array.isArray(names) || !Array.isArray(pinyin)) return;
      // Drawn again only when a search now finds more: a long list drawn
      // in batches would start over for nothing.
      let more = false;
      names.forEach((n, i) => {
        const py = typeof pinyin[i] === 'string' ? pinyin[i] : '';
        pinyinCache.set(n, py);
        pinyinAsked.delete(n);
        if (searchQuery && isSubsequence(searchQuery, py)) more = true;
      });
      if (!pinyinAsked.size) endPinyinWorker();
      if (more && currentView === 'favorites') renderList();
    };
    // Without the converter the search keeps to names and text.
    worker.onerror = (e) => {
      e.preventDefault();
      if (worker !== pinyinWorker) return;
      endPinyinWorker();
      converterMissing = true;
    };
    return worker;
  }

  function convertFavoriteNames() {
    if (converterMissing) return;
    const live = new Set(favoriteItems.map((f) => String(f.name ?? '')));
    if (pinyinCache.size > live.size * 2 + 64) {
      for (const key of pinyinCache.keys()) if (!live.has(key)) pinyinCache.delete(key);
    }
    const pending = Array.from(live).filter((n) => !pinyinCache.has(n) && !pinyinAsked.has(n));
    if (!pending.length) return;
    if (!pinyinWorker) pinyinWorker = startPinyinWorker();
    if (!pinyinWorker) return;
    for (const n of pending) pinyinAsked.add(n);
    pinyinWorker.postMessage(pending);
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) endPinyinWorker();
    else if (currentView === 'favorites') convertFavoriteNames();
  });

  function favoriteMatches(item, q) {
    const l = lowerOf(item);
    if (isSubsequence(q, l.name)) return true;
    if (l.text.includes(q)) return true;
    const py = pinyinOf(item.name ?? '');
    return py !== null && isSubsequence(q, py);
  }

  // ---------- rendering ----------

  const templates = buildTemplates();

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
    favMenu.append(menuItem('fav-delete', 'delete', '删除', true));
    fav.append(make('span', 'fav-name'), make('div', 'clip-text'), favActions, favMenu);

    return { clip, pinMark, fav };
  }

  // Texts go in through textContent only: an entry is never read as markup.
  function buildClipEntry(item, index) {
    const node = templates.clip.cloneNode(true);
    const id = idOf(item);
    node.dataset.id = id;
    if (id === selectedItemId) node.classList.add('selected');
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
    if (id === selectedItemId) node.classList.add('selected');
    node.children[0].textContent = String(item.name ?? '');
    node.children[1].textContent = String(item.text ?? '');
    return node;
  }

  function filteredItems() {
    const favorites = currentView === 'favorites';
    const source = favorites ? favoriteItems : clipboardItems;
    const q = searchQuery;
    let items = source;
    if (q) {
      items = favorites
        ? source.filter((f) => favoriteMatches(f, q))
        : source.filter((c) => lowerOf(c).text.includes(q));
    }
    if (!favorites) items = items.slice(0, CLIPBOARD_RENDER_LIMIT);
    return items;
  }

  function resolveSelection() {
    if (!visibleItems.length) {
      selectedIndex = -1;
      selectedItemId = null;
      return;
    }
    if (selectedItemId !== null) {
      const idx = visibleItems.findIndex((it) => idOf(it) === selectedItemId);
      if (idx >= 0) {
        selectedIndex = idx;
        return;
      }
    }
    selectedIndex = 0;
    selectedItemId = idOf(visibleItems[0]);
  }

  function renderList() {
    const favorites = currentView === 'favorites';
    visibleItems = filteredItems();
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

    openMenuEntry = null;
    cancelPendingEntries();
    if (!visibleItems.length) {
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
    el.list.replaceChildren(buildEntries(Math.min(visibleItems.length, FIRST_BATCH)));
    if (renderedCount < visibleItems.length) appendJob = setTimeout(appendMoreEntries, 0);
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
    const favorites = currentView === 'favorites';
    for (let i = renderedCount; i < upTo; i++) {
      const item = visibleItems[i];
      frag.appendChild(favorites ? buildFavoriteEntry(item) : buildClipEntry(item, i));
    }
    renderedCount = Math.max(renderedCount, upTo);
    return frag;
  }

  function appendMoreEntries() {
    appendJob = 0;
    el.list.appendChild(buildEntries(Math.min(visibleItems.length, renderedCount + LATER_BATCH)));
    if (renderedCount < visibleItems.length) appendJob = setTimeout(appendMoreEntries, 0);
  }

  function ensureRendered(index) {
    if (index < renderedCount || index >= visibleItems.length) return;
    el.list.appendChild(buildEntries(index + 1));
  }

  function entryAt(index) {
    const node = el.list.children[index];
    if (node && node.dataset.id === selectedItemId) return node;
    for (const child of el.list.children) if (child.dataset.id === selectedItemId) return child;
    return null;
  }

  function updateSelectedDom(scroll) {
    for (const node of el.list.querySelectorAll('.clip-item.selected')) node.classList.remove('selected');
    if (selectedItemId === null) return;
    ensureRendered(selectedIndex);
    const node = entryAt(selectedIndex);
    if (!node) return;
    node.classList.add('selected');
    if (scroll) node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function selectItemById(id, scroll) {
    const key = String(id);
    const idx = visibleItems.findIndex((it) => idOf(it) === key);
    if (idx < 0) return;
    selectedIndex = idx;
    selectedItemId = key;
    updateSelectedDom(scroll);
  }

  function moveSelection(delta) {
    const n = visibleItems.length;
    if (!n) return;
    const from = selectedIndex < 0 ? 0 : selectedIndex;
    selectedIndex = Math.min(n - 1, Math.max(0, from + delta));
    selectedItemId = idOf(visibleItems[selectedIndex]);
    updateSelectedDom(true);
  }

  function pasteText(text) {
    call('paste_text', { text: String(text ?? '') }).catch((e) => console.error('paste_text:', e));
  }

  function pasteSelectedItem() {
    const item = visibleItems[selectedIndex];
    if (item) pasteText(item.text);
  }

  function switchView(view) {
    currentView = view === 'favorites' ? 'favorites' : 'clipboard';
    for (const tab of el.viewTabs) tab.classList.toggle('active', tab.dataset.view === currentView);
    searchQuery = '';
    selectedItemId = null;
    el.searchInput.value = '';
    el.searchInput.placeholder = currentView === 'favorites' ? '按名称搜索...' : '搜索剪贴板...';
    renderList();
    if (currentView === 'favorites') requestAnimationFrame(() => setTimeout(convertFavoriteNames, 0));
  }

  // ---------- loads and changes ----------

  function loadClipboardHistory() {
    return call('get_clipboard_history', {})
      .then((list) => {
        if (!Array.isArray(list)) throw new Error('history answer is not a list');
        clipboardItems = list;
      })
      .catch((e) => console.error('loadClipboardHistory:', e))
      .then(renderList);
  }

  function loadFavorites() {
    return call('get_favorite_texts', {})
      .then((list) => {
        if (!Array.isArray(list)) throw new Error('favourites answer is not a list');
        favoriteItems = list;
        if (currentView === 'favorites') convertFavoriteNames();
      })
      .catch((e) => console.error('loadFavorites:', e))
      .then(renderList);
  }

  function change(command, args, reload) {
    return call(command, args).then(reload, (e) => console.error(command + ':', e));
  }

  function addFavoriteFrom(prefill) {
    return showFavNameDialog(prefill).then((pair) => {
      if (!pair) return;
      return change('add_favorite_text', { name: pair.name, text: pair.text }, loadFavorites);
    });
  }

  function runMenuAction(action, entry) {
    const item = visibleItems.find((it) => idOf(it) === entry.dataset.id);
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
      case 'fav-delete':
        change('delete_favorite_text', { id }, loadFavorites);
        break;
    }
  }

  // ---------- entry menus ----------

  function anyClipMenuOpen() {
    return openMenuEntry !== null;
  }

  function closeAllClipMenus() {
    for (const menu of el.list.querySelectorAll('.clip-menu:not([hidden])')) menu.hidden = true;
    for (const entry of el.list.querySelectorAll('.clip-item.menu-open')) entry.classList.remove('menu-open');
    openMenuEntry = null;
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
    openMenuEntry = entry;
  }

  function onListClick(e) {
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
    const item = visibleItems.find((it) => idOf(it) === entry.dataset.id);
    if (!item) return;
    selectItemById(item.id, false);
    pasteText(item.text);
  }

  // ---------- window fit ----------

  function outerHeight(node) {
    const rect = node.getBoundingClientRect();
    if (!rect.height) return 0;
    const cs = getComputedStyle(node);
    return rect.height + (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
  }

  function fitWindowHeight() {
    if (!hasInvoke) return;
    let chrome = outerHeight(el.header) + outerHeight(el.noShortcutBanner) + outerHeight(el.footer);
    if (currentView === 'favorites') chrome += outerHeight(el.searchArea);

    const cs = getComputedStyle(el.list);
    const padTop = parseFloat(cs.paddingTop) || 0;
    const padBottom = parseFloat(cs.paddingBottom) || 0;
    const gap = parseFloat(cs.rowGap) || 0;
    const entries = el.list.hidden ? [] : el.list.children;

    let listHeight;
    if (entries.length >= TARGET_VISIBLE_COUNT) {
      const tenth = entries[TARGET_VISIBLE_COUNT - 1].getBoundingClientRect();
      const top = el.list.getBoundingClientRect().top;
      listHeight = tenth.bottom - top + el.list.scrollTop + padBottom;
    } else {
      const entryHeight = entries.length ? entries[0].getBoundingClientRect().height : FALLBACK_ENTRY_HEIGHT;
      listHeight = padTop + TARGET_VISIBLE_COUNT * entryHeight + (TARGET_VISIBLE_COUNT - 1) * gap + padBottom;
    }
    // Sub-pixel noise must not turn 366 into 367.
    const height = Math.ceil(Math.round((chrome + listHeight) * 1000) / 1000);
    call('fit_window_height', { height }).catch((e) => console.error('fitWindowHeight:', e));
  }

  function focusActiveInput() {
    if (currentView === 'favorites') el.searchInput.focus();
  }

  // ---------- keyboard ----------

  function anyOverlayShown() {
    return !el.favModal.hidden || !el.settingsModal.hidden || !el.confirmModal.hidden || !el.welcome.hidden;
  }

  function isEditableTarget(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable) return true;
    return !!target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
  }

  function handleListKeyboard(e) {
    // Keys that confirm or cancel an input method's candidate belong to it.
    if (e.isComposing || e.keyCode === 229) return;
    if (anyOverlayShown()) return;
    const key = e.key;
    if (isEditableTarget(e.target) && key !== 'ArrowLeft' && key !== 'ArrowRight') return;

    if (currentView === 'clipboard' && !e.altKey && !e.ctrlKey && !e.shiftKey && /^[0-9]$/.test(key)) {
      const position = key === '0' ? 10 : Number(key);
      const item = visibleItems[position - 1];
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
        switchView(currentView === 'favorites' ? 'clipboard' : 'favorites');
        return;
      case 'Enter':
        e.preventDefault();
        pasteSelectedItem();
        return;
      case 't':
        if (currentView !== 'favorites') return;
        if (e.ctrlKey || e.altKey || e.metaKey) return;
        e.preventDefault();
        el.searchInput.focus();
        el.searchInput.select();
        return;
    }
  }

  function hideWindow() {
    if (!win) return;
    windowOp('hide').catch(() => {});
  }

  function handleEscape(e) {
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
  function handlePagePress(e) {
    const target = e.target instanceof Element ? e.target : null;
    if (!target || !target.closest('.clip-menu, .clip-action-btn')) {
      if (anyClipMenuOpen()) closeAllClipMenus();
    }
    if (target && target.closest('button')) e.preventDefault();
  }

  // ---------- window controls ----------

  function togglePin() {
    pinned = !pinned;
    const want = pinned;
    windowOp('setAlwaysOnTop', want).then(
      () => {
        el.pinBtn.classList.toggle('active', want);
        el.pinBtn.title = want ? '取消钉住' : '钉住窗口';
      },
      (e) => {
        console.error('setAlwaysOnTop:', e);
        pinned = !want;
      },
    );
  }

  function installResizeHandles() {
    for (const handle of document.querySelectorAll('.resize-handle')) {
      handle.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        windowOp('startResizeDragging', handle.dataset.dir).catch((err) => console.error('startResizeDragging:', err));
      });
    }
  }

  // ---------- favourite-name dialog ----------

  let favPending = null;

  function showFavNameDialog(prefill = '') {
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

  function hideFavNameDialog(result) {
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

  function showConfirm(title, message) {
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

  function onClearAll() {
    if (!clipboardItems.length) return;
    showConfirm('清空剪贴板', '确认清空全部剪贴板记录？').then((ok) => {
      if (ok) change('clear_clipboard_history', {}, loadClipboardHistory);
    });
  }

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

  function loadGlobalShortcut() {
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

  function setMessage(node, text, success) {
    node.textContent = text;
    node.classList.toggle('success', !!success);
    keepMessageInSight(node);
  }

  // At the launcher's usual height the shortcut section is taller than the
  // panel, and its message line is the last thing in it: scroll the content
  // just enough that a message shows, whatever the reloads change above it.
  function keepMessageInSight(node) {
    if (!node.textContent || node.offsetParent === null) return;
    const area = node.closest('.settings-content');
    if (!area) return;
    const view = area.getBoundingClientRect();
    const line = node.getBoundingClientRect();
    const bottom = view.top + area.clientTop + area.clientHeight - (parseFloat(getComputedStyle(area).paddingBottom) || 0);
    const top = view.top + area.clientTop;
    if (line.bottom > bottom) area.scrollTop += Math.ceil(line.bottom - bottom);
    else if (line.top < top) area.scrollTop -= Math.ceil(top - line.top);
  }

  function watchSettingsMessages() {
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => {
      keepMessageInSight(el.settingsError);
      keepMessageInSight(el.autostartError);
    });
    for (const node of document.querySelectorAll('.settings-content, .settings-section')) observer.observe(node);
  }

  function renderShortcutGrid(values) {
    const chips = values.map((value) => {
      const chip = make('button', 'shortcut-chip');
      chip.type = 'button';
      chip.tabIndex = -1;
      chip.dataset.value = value;
      renderShortcutChipLabel(chip, value);
      return chip;
    });
    el.shortcutGrid.replaceChildren(...chips);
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

  function loadSettings() {
    return call('get_settings', {})
      .then((settings) => {
        const shortcut = settings && typeof settings.shortcut === 'string' ? settings.shortcut : '';
        setShortcutValue(shortcut);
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
    for (const name of ['shortcut', 'general', 'about']) $('section-' + name).hidden = name !== tab;
    if (tab === 'shortcut') focusCustomBoxSoon();
  }

  async function openSettings(tab = 'shortcut') {
    el.settingsModal.hidden = false;
    setMessage(el.settingsError, '', false);
    loadAppInfo();
    switchSettingsTab(tab);
    await refreshShortcutAvailability();
    loadSettings();
  }

  function closeSettings() {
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

  // ---------- banners ----------

  function showWelcome() {
    el.welcome.hidden = false;
  }

  function dismissWelcome() {
    el.welcome.hidden = true;
    call('complete_first_run', {}).catch((e) => console.error('complete_first_run:', e));
  }

  // The banner takes room in the column, so the window is fitted again at once.
  function showNoShortcutBanner() {
    if (!el.noShortcutBanner.hidden) return;
    el.noShortcutBanner.hidden = false;
    fitWindowHeight();
  }

  function hideNoShortcutBanner() {
    if (el.noShortcutBanner.hidden) return;
    el.noShortcutBanner.hidden = true;
    fitWindowHeight();
  }

  // ---------- theme ----------

  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function normalizeTheme(setting) {
    return setting === 'dark' || setting === 'system' ? setting : 'light';
  }

  function resolveTheme(setting) {
    const s = normalizeTheme(setting);
    if (s === 'system') return darkQuery && darkQuery.matches ? 'dark' : 'light';
    return s;
  }

  function syncThemeToggle() {
    const dark = root.getAttribute('data-theme') === 'dark';
    el.themeToggle.firstElementChild.textContent = dark ? 'light_mode' : 'dark_mode';
    el.themeToggle.title = dark ? '切换浅色' : '切换深色';
  }

  function applyTheme(setting) {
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

  // ---------- wiring ----------

  function installHandlers() {
    for (const tab of el.viewTabs) tab.addEventListener('click', () => switchView(tab.dataset.view));

    el.searchInput.addEventListener('input', () => {
      searchQuery = el.searchInput.value.trim().toLowerCase();
      selectedItemId = null;
      renderList();
    });

    el.list.addEventListener('click', onListClick);
    el.favAddBtn.addEventListener('click', () => addFavoriteFrom(''));
    el.clearAllBtn.addEventListener('click', onClearAll);
    el.themeToggle.addEventListener('click', onThemeToggle);
    el.settingsBtn.addEventListener('click', () => openSettings('shortcut'));

    if (win) {
      el.pinBtn.addEventListener('click', togglePin);
      el.closeBtn.addEventListener('click', hideWindow);
    }

    el.welcomeClose.addEventListener('click', dismissWelcome);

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

    watchSettingsMessages();
    el.settingsClose.addEventListener('click', closeSettings);
    el.settingsOverlay.addEventListener('click', closeSettings);
    for (const tab of el.settingsTabs) tab.addEventListener('click', () => switchSettingsTab(tab.dataset.tab));
    el.shortcutGrid.addEventListener('click', (e) => {
      const chip = e.target instanceof Element ? e.target.closest('.shortcut-chip') : null;
      if (!chip) return;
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

    document.addEventListener('keydown', handleListKeyboard);
    window.addEventListener('mousedown', handlePagePress, true);

    if (darkQuery) darkQuery.addEventListener('change', onSystemThemeChange);
  }

  function subscribe(event, handler) {
    try {
      Promise.resolve(shell.listen(event, handler)).catch((e) => console.error('listen ' + event + ':', e));
    } catch (e) {
      console.error('listen ' + event + ':', e);
    }
  }

  function start() {
    syncThemeToggle();
    installHandlers();

    if (hasListen) {
      subscribe('clipboard-update', () => loadClipboardHistory());
      subscribe('launcher-shown', () => focusActiveInput());
      subscribe('first-run', () => showWelcome());
      subscribe('no-shortcut', () => showNoShortcutBanner());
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
})();
