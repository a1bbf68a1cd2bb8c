// The desktop's abilities as the settings panel words them, and the sway
// binding line, without a browser.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bindingLine, describeAbility, readDesktopSupport, sessionText, swayChord } from '../../../ui/desktop.js';

describe('sway chord of a shortcut', () => {
  it('maps modifier words and keys of the page syntax to sway and xkb names', () => {
    const cases = [
      ['Alt+Space', 'Mod1+space'],
      ['Alt+V', 'Mod1+v'],
      ['Alt+Shift+V', 'Mod1+Shift+v'],
      ['Alt+`', 'Mod1+grave'],
      ['Ctrl+Shift+V', 'Ctrl+Shift+v'],
      ['Ctrl+Alt+V', 'Ctrl+Mod1+v'],
      ['Win+Shift+V', 'Mod4+Shift+v'],
      // Every word for a modifier, any case, spaces around the parts.
      [' control + META + f1 ', 'Ctrl+Mod4+F1'],
      ['super+cmd+command+F12', 'Mod4+F12'],
      ['Alt+Alt+5', 'Mod1+5'],
      // Named keys, with their other names.
      ['Ctrl+Enter', 'Ctrl+Return'],
      ['Ctrl+return', 'Ctrl+Return'],
      ['Alt+Esc', 'Mod1+Escape'],
      ['Alt+Backspace', 'Mod1+BackSpace'],
      ['Alt+Del', 'Mod1+Delete'],
      ['Alt+Tab', 'Mod1+Tab'],
      ['Alt+Home', 'Mod1+Home'],
      ['Alt+End', 'Mod1+End'],
      ['Alt+PageUp', 'Mod1+Page_Up'],
      ['Alt+pagedown', 'Mod1+Page_Down'],
      ['Alt+Up', 'Mod1+Up'],
      ['Alt+Left', 'Mod1+Left'],
      // A character and its shifted partner name the same, unshifted key.
      ['Ctrl+?', 'Ctrl+slash'],
      ['Ctrl+~', 'Ctrl+grave'],
      ['Alt+_', 'Mod1+minus'],
      ['Alt+=', 'Mod1+equal'],
      ['Alt+{', 'Mod1+bracketleft'],
      ['Alt+]', 'Mod1+bracketright'],
      ['Alt+|', 'Mod1+backslash'],
      ['Alt+:', 'Mod1+semicolon'],
      ['Alt+"', 'Mod1+apostrophe'],
      ['Alt+<', 'Mod1+comma'],
      ['Alt+.', 'Mod1+period'],
      // An unknown modifier word is passed over, as the back end does.
      ['Hyper+Alt+V', 'Mod1+v'],
      ['Alt++V', 'Mod1+v'],
    ];
    for (const [shortcut, want] of cases) assert.equal(swayChord(shortcut), want, shortcut);
  });

  it('has no sway form for a double tap or a chord the back end refuses', () => {
    for (const shortcut of ['Double Ctrl', 'double alt', 'V', 'Hyper+V', 'Alt+', 'Alt+F13', 'Alt+Insert', 'Alt+é', 'Ａｌｔ+V', '', null]) {
      assert.equal(swayChord(shortcut), null, String(shortcut));
    }
  });

  it('writes the line that toggles the launcher', () => {
    assert.equal(bindingLine('Ctrl+Alt+V'), 'bindsym Ctrl+Mod1+v exec tidemark --toggle');
    assert.equal(bindingLine('Double Ctrl'), null);
  });
});

describe('desktop support', () => {
  const sway = {
    session: 'Wayland',
    compositor: 'sway',
    shortcut: { works: false, reason: 'compositor-binding' },
    double_tap: { works: false, reason: 'no-global-keys' },
    paste: { works: true, reason: 'focus-return-only' },
    place: { works: true, reason: '' },
  };

  it('reads an answer, and nothing from an answer that is no object', () => {
    const d = readDesktopSupport(sway);
    assert.equal(sessionText(d), 'Wayland（sway）');
    assert.deepEqual(d.double_tap, { works: false, reason: 'no-global-keys' });
    assert.equal(sessionText(readDesktopSupport({ session: 'X11', compositor: '' })), 'X11');
    assert.equal(readDesktopSupport({ session: 'X11' }).paste, null, 'a missing ability is not shown');
    for (const bad of [null, undefined, 'X11', 7, []]) assert.equal(readDesktopSupport(bad), null);
  });

  it('words each code, and shows a code it does not know as it is', () => {
    const cases = [
      [{ works: true, reason: '' }, 'works', '可用', ''],
      [{ works: true, reason: 'portal' }, 'works', '可用', '系统设置'],
      [{ works: false, reason: 'compositor-binding' }, 'partly', '需手动绑定', '合成器配置'],
      [{ works: false, reason: 'no-global-keys' }, 'none', '不可用', '其他窗口的按键'],
      [{ works: true, reason: 'focus-return-only' }, 'partly', '部分可用', '交还焦点'],
      [{ works: true, reason: 'remote-desktop-portal' }, 'works', '可用', '远程桌面门户'],
      [{ works: false, reason: 'no-key-injection' }, 'none', '不可用', '只放到剪贴板'],
      [{ works: false, reason: 'no-layer-shell' }, 'none', '不可用', '由合成器决定'],
      [{ works: true, reason: 'gnome-keybinding' }, 'works', '可用', '运行 tidemark --toggle'],
      [{ works: true, reason: 'xwayland-only' }, 'partly', '部分可用', 'X11 窗口获得焦点'],
      [{ works: true, reason: 'mutter-remote-desktop' }, 'works', '可用', '远程桌面接口'],
      [{ works: false, reason: 'copy-only' }, 'none', '不可用', '按 Ctrl+V 粘贴'],
      [{ works: false, reason: 'moon-phase' }, 'none', '不可用', 'moon-phase'],
      [{ works: false, reason: '' }, 'none', '不可用', ''],
    ];
    for (const [ability, state, status, says] of cases) {
      const d = describeAbility(ability);
      assert.equal(d.state, state, ability.reason);
      assert.equal(d.status, status, ability.reason);
      if (says) assert.ok(d.reason.includes(says), `${ability.reason}: ${d.reason}`);
      else assert.equal(d.reason, '');
    }
  });
});
