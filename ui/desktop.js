// What this desktop lets the program do, worded for the settings panel, and
// the compositor binding that stands in for a global shortcut where the
// desktop gives no program one. The back end sends only short codes; every
// word the user reads is here. No document, no bridge: node can test it.

// The abilities in the order the about section lists them.
export const ABILITIES = [
  { key: 'shortcut', label: '全局快捷键' },
  { key: 'double_tap', label: '双击修饰键' },
  { key: 'paste', label: '自动粘贴' },
  { key: 'place', label: '窗口位置' },
];

const REASONS = {
  portal: '由桌面的快捷键服务提供，可在系统设置中更改。',
  'compositor-binding': '此桌面不给任何程序全局快捷键，需在合成器配置中绑定按键（见“快捷键”页）。',
  'no-global-keys': 'Wayland 不让程序读到其他窗口的按键。',
  'focus-return-only': '无法得知之前的窗口，条目粘贴到合成器交还焦点的窗口。',
  'remote-desktop-portal': '通过桌面的远程桌面门户发送按键。',
  'no-key-injection': '此桌面不许程序模拟按键，条目只放到剪贴板，请自行粘贴。',
  'no-layer-shell': '以普通窗口显示，位置由合成器决定。',
  'gnome-keybinding': '保存为 GNOME 自定义快捷键“tidemark”（设置 → 键盘 → 自定义快捷键），按下时运行 tidemark --toggle。',
  'xwayland-only': 'GNOME 既不给本程序快捷键门户，也不许添加自定义快捷键，只有 X11 窗口获得焦点时才收得到按键。',
  'mutter-remote-desktop': '通过 GNOME（mutter）的远程桌面接口发送按键，条目粘贴到 GNOME 交还焦点的窗口。',
  'copy-only': '此桌面不许任何程序模拟按键，条目只放到剪贴板，请按 Ctrl+V 粘贴。',
};

// Reasons under which the ability works, but not as everywhere, with the
// status word of each.
const PARTLY = {
  'focus-return-only': '部分可用',
  'xwayland-only': '部分可用',
  // Works once the user binds the key in the compositor.
  'compositor-binding': '需手动绑定',
};

// The answer of get_desktop_support as the page uses it, or null when there
// is none worth showing (an older back end, a malformed answer).
export function readDesktopSupport(answer) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  const out = { session: text(answer.session), compositor: text(answer.compositor) };
  for (const { key } of ABILITIES) {
    const a = answer[key];
    out[key] = a && typeof a === 'object' ? { works: a.works !== false, reason: text(a.reason) } : null;
  }
  return out;
}

// "X11", "Windows", "Wayland（sway）"; empty when the back end did not say.
export function sessionText(support) {
  if (!support) return '';
  const { session, compositor } = support;
  if (session && compositor) return `${session}（${compositor}）`;
  return session || compositor;
}

// { state: 'works' | 'partly' | 'none', status, reason }: the status word and,
// when the ability does not work as everywhere, why. A code the page does
// not know is shown as it is.
export function describeAbility(ability) {
  const reason = ability.reason ? REASONS[ability.reason] || ability.reason : '';
  if (Object.prototype.hasOwnProperty.call(PARTLY, ability.reason)) return { state: 'partly', status: PARTLY[ability.reason], reason };
  if (!ability.works) return { state: 'none', status: '不可用', reason };
  return { state: 'works', status: '可用', reason };
}

export function needsCompositorBinding(support) {
  return !!(support && support.shortcut && support.shortcut.reason === 'compositor-binding');
}

export function doubleTapUnavailable(support) {
  return !!(support && support.double_tap && !support.double_tap.works);
}

// The page's chord syntax in sway's form. Modifier words as the back end
// reads them (an unknown word is passed over); the key as its xkb keysym
// name, unshifted: a character and its shifted partner on a US keyboard name
// the same key, as they do for the back end. Double taps and chords the back
// end would refuse have no sway form: null.
const SWAY_MODIFIERS = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Mod1',
  shift: 'Shift',
  win: 'Mod4',
  meta: 'Mod4',
  super: 'Mod4',
  cmd: 'Mod4',
  command: 'Mod4',
};

const NAMED_KEYS = {
  space: 'space',
  enter: 'Return',
  return: 'Return',
  tab: 'Tab',
  esc: 'Escape',
  escape: 'Escape',
  backspace: 'BackSpace',
  delete: 'Delete',
  del: 'Delete',
  home: 'Home',
  end: 'End',
  pageup: 'Page_Up',
  pagedown: 'Page_Down',
  up: 'Up',
  down: 'Down',
  left: 'Left',
  right: 'Right',
  '`': 'grave',
  '~': 'grave',
  '-': 'minus',
  _: 'minus',
  '=': 'equal',
  '[': 'bracketleft',
  '{': 'bracketleft',
  ']': 'bracketright',
  '}': 'bracketright',
  '\\': 'backslash',
  '|': 'backslash',
  ';': 'semicolon',
  ':': 'semicolon',
  "'": 'apostrophe',
  '"': 'apostrophe',
  ',': 'comma',
  '<': 'comma',
  '.': 'period',
  '>': 'period',
  '/': 'slash',
  '?': 'slash',
};

// Lower-cases A to Z only, as the back end compares names.
const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

function swayKey(name) {
  const n = asciiLower(name);
  if (Object.prototype.hasOwnProperty.call(NAMED_KEYS, n)) return NAMED_KEYS[n];
  if (/^[a-z0-9]$/.test(n)) return n;
  const f = /^f([1-9]|1[0-2])$/.exec(n);
  return f ? 'F' + f[1] : null;
}

export function swayChord(shortcut) {
  if (typeof shortcut !== 'string') return null;
  const parts = shortcut.split('+').map((p) => p.trim());
  const key = swayKey(parts.pop());
  const modifiers = [];
  for (const word of parts) {
    const m = SWAY_MODIFIERS[asciiLower(word)];
    if (m && !modifiers.includes(m)) modifiers.push(m);
  }
  if (!key || !modifiers.length) return null;
  return [...modifiers, key].join('+');
}

export function bindingLine(shortcut) {
  const chord = swayChord(shortcut);
  return chord ? `bindsym ${chord} exec tidemark --toggle` : null;
}
