// Preview back end: lets the page run in a plain browser. It stands in for
// the shell's command bridge, event channel and window facility, keeps
// demonstration data in local storage and shows a toast for each effect a
// browser cannot have. Loaded only when the shell's interface is absent.
(function () {
  'use strict';

  const STORAGE_KEY = 'zelvo_mock_state_v1';
  const DELAY_MS = 30;

  const SECOND = 1000;
  const MINUTE = 60 * SECOND;
  const HOUR = 60 * MINUTE;
  const DAY = 24 * HOUR;

  const TEXT_URL = 'https://example.com/docs/getting-started?ref=launcher';
  const TEXT_PRODUCT = '轻量级 Windows 剪贴板管理工具，支持搜索、置顶、快捷粘贴。';
  const TEXT_COMMAND = 'git log --oneline --graph --decorate -20';
  const TEXT_SNIPPET = [
    'function formatTime(ts) {',
    '  const d = new Date(ts);',
    "  return `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;",
    '}',
  ].join('\n');
  const TEXT_CONTACT = '张三 138****5678 北京市朝阳区示例路 88 号';
  const TEXT_MEETING = '会议纪要：下周三下午 3 点产品评审，提前准备好 UI 走查稿。';

  // What get_desktop_support answers: an X11 desktop unless a test or the
  // console picks another with __MOCK__.setDesktop (a name below or a whole
  // answer). Where its paste does not work, paste_text only copies, as the
  // back end does there.
  const works = () => ({ works: true, reason: '' });
  const DESKTOPS = {
    x11: () => ({ session: 'X11', compositor: '', shortcut: works(), double_tap: works(), paste: works(), place: works() }),
    sway: () => ({
      session: 'Wayland',
      compositor: 'sway',
      shortcut: { works: false, reason: 'compositor-binding' },
      double_tap: { works: false, reason: 'no-global-keys' },
      paste: works(),
      place: works(),
    }),
    // GNOME's Wayland session, where the program itself runs on XWayland.
    gnome: () => ({
      session: 'Wayland',
      compositor: 'GNOME Shell',
      shortcut: { works: true, reason: 'gnome-keybinding' },
      double_tap: { works: false, reason: 'no-global-keys' },
      paste: { works: true, reason: 'mutter-remote-desktop' },
      place: works(),
    }),
    // GNOME with neither custom keybindings nor mutter's keys: a paste only
    // reaches the clipboard.
    'gnome-copy-only': () => ({
      session: 'Wayland',
      compositor: 'GNOME Shell',
      shortcut: { works: true, reason: 'xwayland-only' },
      double_tap: { works: false, reason: 'no-global-keys' },
      paste: { works: false, reason: 'copy-only' },
      place: works(),
    }),
  };

  function desktopSupport() {
    const d = state.desktop;
    if (d && typeof d === 'object') return copy(d);
    return (DESKTOPS[d] || DESKTOPS.x11)();
  }

  // The programs seen copying lately, most recent first, as the back end keeps
  // them (at most eight), and those whose copies are not kept, in the order
  // added. A desktop that never tells which program copied (Wayland) sees
  // none; a test or the console may say so outright with
  // __MOCK__.setSourcesAvailable.
  const MAX_SOURCES = 8;

  function initialSources() {
    return [
      { id: '/usr/bin/keepassxc', name: 'keepassxc' },
      { id: '/usr/bin/gnome-terminal-server', name: 'gnome-terminal' },
    ];
  }

  function sourcesAvailable() {
    if (typeof state.sourcesAvailable === 'boolean') return state.sourcesAvailable;
    return desktopSupport().session !== 'Wayland';
  }

  function clipboardSources() {
    const available = sourcesAvailable();
    const ignored = new Set(state.ignored.map((p) => p.id));
    return {
      available,
      sources: available ? state.sources.map((p) => ({ id: p.id, name: p.name, ignored: ignored.has(p.id) })) : [],
      ignored: copy(state.ignored),
    };
  }

  // As the back end names a program: its file name without ".exe".
  const baseName = (id) => {
    const file = id.split(/[\\/]/).filter((p) => p !== '').pop() || '';
    return (/.\.exe$/i.test(file) ? file.slice(0, -4) : file) || id;
  };

  function setSourceIgnored(args) {
    if (typeof args.id !== 'string' || args.id === '') throw new Error('set_source_ignored: id must be a non-empty string');
    if (typeof args.ignored !== 'boolean') throw new Error('set_source_ignored: ignored must be true or false');
    const { id } = args;
    const known = state.sources.find((p) => p.id === id) || state.ignored.find((p) => p.id === id);
    const name = known ? known.name : baseName(id);
    const listed = state.ignored.some((p) => p.id === id);
    if (args.ignored && !listed) {
      state.ignored.push({ id, name });
      toast('不再记录 ' + name + ' 复制的内容');
    } else if (!args.ignored && listed) {
      state.ignored = state.ignored.filter((p) => p.id !== id);
      toast('重新记录 ' + name + ' 复制的内容');
    }
    saveState();
    return clipboardSources();
  }

  function initialFavorites(now) {
    return [
      { id: 'f1', name: '个人地址', text: TEXT_CONTACT, created_at: now - 2 * DAY },
      { id: 'f2', name: '启动命令', text: TEXT_COMMAND, created_at: now - 1 * DAY },
    ];
  }

  function initialState() {
    const now = Date.now();
    return {
      items: [
        { id: 'm1', text: TEXT_URL, created_at: now - 30 * SECOND, pinned: false },
        { id: 'm2', text: TEXT_PRODUCT, created_at: now - 5 * MINUTE, pinned: true },
        { id: 'm3', text: TEXT_COMMAND, created_at: now - 42 * MINUTE, pinned: false },
        { id: 'm4', text: TEXT_SNIPPET, created_at: now - 3 * HOUR, pinned: false },
        { id: 'm5', text: TEXT_CONTACT, created_at: now - 2 * DAY, pinned: false },
        { id: 'm6', text: TEXT_MEETING, created_at: now - 8 * DAY, pinned: true },
      ],
      favorites: initialFavorites(now),
      settings: { shortcut: 'Alt+Space' },
      autostart: false,
      firstRunDone: false,
      sources: initialSources(),
      ignored: [],
      seq: 100,
    };
  }

  function loadState() {
    try {
      const raw = localStorage.getItem(STORAGE_KEY);
      if (raw) {
        const s = JSON.parse(raw);
        if (s && typeof s === 'object' && Array.isArray(s.items)) {
          if (!Array.isArray(s.favorites)) s.favorites = initialFavorites(Date.now());
          if (!s.settings || typeof s.settings !== 'object') s.settings = { shortcut: 'Alt+Space' };
          if (typeof s.seq !== 'number') s.seq = 100;
          s.autostart = s.autostart === true;
          s.firstRunDone = s.firstRunDone === true;
          if (!Array.isArray(s.sources)) s.sources = initialSources();
          if (!Array.isArray(s.ignored)) s.ignored = [];
          return s;
        }
      }
    } catch (e) {
      // Unreadable state: start from the demonstration data.
    }
    return initialState();
  }

  let state = loadState();

  function saveState() {
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(state));
    } catch (e) {
      // A browser that refuses storage still runs the preview for this visit.
    }
  }

  const copy = (v) => JSON.parse(JSON.stringify(v));

  // ---------- toast ----------

  function toast(message, background) {
    const body = document.body;
    if (!body) return;
    const node = document.createElement('div');
    node.className = 'preview-toast';
    node.textContent = message;
    const s = node.style;
    s.position = 'fixed';
    s.left = '50%';
    s.bottom = '56px';
    s.transform = 'translateX(-50%)';
    s.zIndex = '99999';
    s.pointerEvents = 'none';
    s.color = '#fff';
    s.fontSize = '13px';
    s.lineHeight = '1.4';
    s.background = background || 'rgba(20, 22, 30, 0.92)';
    s.padding = '8px 16px';
    s.borderRadius = '8px';
    s.boxShadow = '0 6px 20px rgba(0, 0, 0, 0.25)';
    s.maxWidth = '80vw';
    s.whiteSpace = 'nowrap';
    s.overflow = 'hidden';
    s.textOverflow = 'ellipsis';
    s.opacity = '0';
    s.transition = 'opacity 0.2s';
    body.appendChild(node);
    requestAnimationFrame(() => {
      s.opacity = '1';
    });
    setTimeout(() => {
      s.opacity = '0';
      setTimeout(() => node.remove(), 250);
    }, 1800);
  }

  // ---------- events ----------

  const handlers = new Map();

  function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    const unlisten = () => {
      const list = handlers.get(event) || [];
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
    return Promise.resolve(unlisten);
  }

  function emit(event, payload) {
    for (const handler of (handlers.get(event) || []).slice()) {
      try {
        handler({ event, payload: payload === undefined ? null : payload });
      } catch (e) {
        console.error('[mock] handler of ' + event + ' failed:', e);
      }
    }
  }

  // ---------- commands ----------

  function sortedHistory() {
    return copy(state.items).sort((a, b) => {
      if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
      return (b.created_at || 0) - (a.created_at || 0);
    });
  }

  function shorten(text, limit) {
    const chars = Array.from(text);
    return chars.length > limit ? chars.slice(0, limit).join('') + '…' : text;
  }

  const commands = {
    get_clipboard_history: () => sortedHistory(),
    paste_text: (args) => {
      const text = String(args.text ?? '');
      try {
        if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(() => {});
      } catch (e) {
        // Clipboard access is the browser's to refuse.
      }
      // As the back end does where no key can be typed: the page is told at
      // once, before the answer, and shows where the entry went.
      const paste = desktopSupport().paste;
      if (paste && paste.works === false) {
        emit('paste-copy-only', null);
        return null;
      }
      toast('已粘贴：' + shorten(text, 40));
      return null;
    },
    toggle_pin_clipboard_item: (args) => {
      const item = state.items.find((it) => it.id === args.id);
      if (item) {
        item.pinned = !item.pinned;
        saveState();
        toast(item.pinned ? '已置顶' : '已取消置顶');
      }
      return null;
    },
    delete_clipboard_item: (args) => {
      state.items = state.items.filter((it) => it.id !== args.id);
      saveState();
      toast('已删除');
      return null;
    },
    clear_clipboard_history: () => {
      state.items = [];
      saveState();
      toast('已清空全部记录');
      return null;
    },
    get_settings: () => copy(state.settings),
    save_settings: (args) => {
      state.settings = copy(args.settings || {});
      saveState();
      return state.settings.shortcut ? state.settings.shortcut : null;
    },
    get_global_shortcut: () => state.settings.shortcut || null,
    filter_available_shortcuts: (args) => (Array.isArray(args.shortcuts) ? args.shortcuts.slice() : []),
    // Filled in by the build from the project's name and version.
    get_app_info: () => ({ name: '@PROJECT_NAME@', version: '@PROJECT_VERSION@' }),
    is_first_run: () => !state.firstRunDone,
    complete_first_run: () => {
      state.firstRunDone = true;
      saveState();
      return null;
    },
    get_favorite_texts: () => copy(state.favorites).sort((a, b) => (b.created_at || 0) - (a.created_at || 0)),
    add_favorite_text: (args) => {
      const name = String(args.name ?? '');
      state.seq += 1;
      state.favorites.unshift({ id: 'f' + state.seq, name, text: String(args.text ?? ''), created_at: Date.now() });
      saveState();
      toast('已添加至常用文本：' + name);
      return null;
    },
    // As the back end does: trimmed and refused as its addition is, same id, same place.
    update_favorite_text: (args) => {
      const name = String(args.name ?? '').trim();
      const text = String(args.text ?? '').trim();
      if (!name || !text) throw new Error('名字和内容都不能为空');
      const found = state.favorites.filter((f) => f.id === args.id);
      if (!found.length) throw new Error('找不到这条常用文本，可能已被删除');
      for (const f of found) Object.assign(f, { name, text });
      saveState();
      toast('已保存常用文本：' + name);
      return null;
    },
    delete_favorite_text: (args) => {
      state.favorites = state.favorites.filter((f) => f.id !== args.id);
      saveState();
      toast('已删除常用文本');
      return null;
    },
    fit_window_height: () => null,
    get_autostart_enabled: () => state.autostart === true,
    set_autostart_enabled: (args) => {
      state.autostart = args.enabled === true;
      saveState();
      toast(state.autostart ? '已开启开机自启动（演示）' : '已关闭开机自启动（演示）');
      return null;
    },
    get_desktop_support: () => desktopSupport(),
    get_clipboard_sources: () => clipboardSources(),
    set_source_ignored: (args) => setSourceIgnored(args),
  };

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        const handler = Object.prototype.hasOwnProperty.call(commands, command) ? commands[command] : null;
        if (!handler) {
          reject('[mock] 未知命令: ' + command);
          return;
        }
        try {
          resolve(handler(args && typeof args === 'object' ? args : {}));
        } catch (e) {
          reject(String(e && e.message ? e.message : e));
        }
      }, DELAY_MS);
    });
  }

  // ---------- window ----------

  let alwaysOnTop = false;
  const focusHandlers = [];

  const windowFacility = {
    hide: () => {
      toast('窗口已隐藏到托盘（演示，实际界面保留）');
      return Promise.resolve();
    },
    setAlwaysOnTop: (flag) => {
      alwaysOnTop = !!flag;
      toast(alwaysOnTop ? '窗口已置顶（演示）' : '已取消置顶（演示）');
      return Promise.resolve();
    },
    startResizeDragging: () => Promise.resolve(),
    isFocused: () => Promise.resolve(document.hasFocus()),
    onFocusChanged: (handler) => {
      focusHandlers.push(handler);
      return Promise.resolve(() => {
        const i = focusHandlers.indexOf(handler);
        if (i >= 0) focusHandlers.splice(i, 1);
      });
    },
  };
  window.addEventListener('focus', () => focusHandlers.forEach((h) => h(true)));
  window.addEventListener('blur', () => focusHandlers.forEach((h) => h(false)));

  // ---------- stage ----------

  // Makes the page look like the launcher on a desk. Set through the style
  // object so that the page's own style sheet and its policy stay untouched.
  function dressStage() {
    const html = document.documentElement.style;
    html.background = 'linear-gradient(135deg, #2b3245 0%, #1a1f2e 100%)';
    html.minHeight = '100%';
    const body = document.body.style;
    body.display = 'flex';
    body.alignItems = 'center';
    body.justifyContent = 'center';
    body.minHeight = '100vh';
    body.background = 'transparent';
    const app = document.querySelector('.app-container');
    if (app) {
      const s = app.style;
      s.width = '360px';
      s.height = '540px';
      s.flex = '0 0 auto';
      s.boxShadow = '0 24px 64px rgba(0, 0, 0, 0.5), inset 0 0 0 1px rgba(0, 0, 0, 0.16), inset 0 1px 0 rgba(255, 255, 255, 0.55)';
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', dressStage);
  } else {
    dressStage();
  }

  // ---------- install ----------

  window.tidemark = { invoke, listen, window: windowFacility };

  window.__MOCK__ = {
    // source: the program that copied, {id, name}; where the desktop tells
    // it, it leads the recent programs, and a copy of an ignored one is
    // neither kept nor announced, as the back end does.
    simulateCopy(text, source) {
      const value = text === undefined || text === null ? '示例文本 ' + new Date().toLocaleTimeString() : String(text);
      const from = source && typeof source.id === 'string' && source.id !== '' && sourcesAvailable() ? source : null;
      if (from) {
        const name = typeof from.name === 'string' && from.name !== '' ? from.name : baseName(from.id);
        state.sources = [{ id: from.id, name }, ...state.sources.filter((p) => p.id !== from.id)].slice(0, MAX_SOURCES);
      }
      if (from && state.ignored.some((p) => p.id === from.id)) {
        saveState();
        toast('未记录：来自忽略的程序');
        return;
      }
      state.seq += 1;
      state.items.unshift({ id: 'm' + state.seq, text: value, created_at: Date.now(), pinned: false });
      saveState();
      emit('clipboard-update', null);
    },
    // 'x11', 'sway', 'gnome', 'gnome-copy-only', or a whole answer of
    // get_desktop_support; kept across reloads.
    setDesktop(desktop) {
      state.desktop = desktop;
      saveState();
    },
    // true or false; null goes back to following the desktop.
    setSourcesAvailable(available) {
      if (typeof available === 'boolean') state.sourcesAvailable = available;
      else delete state.sourcesAvailable;
      saveState();
    },
    reset() {
      try {
        localStorage.removeItem(STORAGE_KEY);
      } catch (e) {
        // Nothing stored, nothing to remove.
      }
      location.reload();
    },
  };
})();
