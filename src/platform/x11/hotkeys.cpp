#include "platform/x11/hotkeys.h"

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>

#include "lib/key_chord.h"
#include "platform/linux/main_thread.h"

namespace tidemark::x11_shell {

using linux_shell::post_to_main;
using linux_shell::run_on_main;

namespace {

// NumLock (Mod2) and CapsLock must not stop a chord from firing, so every
// chord is grabbed once per combination of the two.
constexpr unsigned LOCK_COMBINATIONS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned IGNORED_MASK = LockMask | Mod2Mask;

int chord_id(const KeyChord& c) { return c.modifiers * 256 + static_cast<int>(c.key); }

unsigned x_modifiers(ModifierSet m) { return modifier_flags(m, {Mod1Mask, ControlMask, ShiftMask, Mod4Mask}); }

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* grabs = static_cast<std::map<int, X11HotKeys::Grab>*>(data);
  const unsigned state = e->xkey.state & ~IGNORED_MASK & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (auto& [id, g] : *grabs) {
    if (g.keycode == e->xkey.keycode && g.modifiers == state) {
      const KeyChord chord{static_cast<ModifierSet>(id / 256), static_cast<Key>(id % 256)};
      if (g.handler) g.handler(chord, e->type == KeyPress ? KeyState::Pressed : KeyState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

unsigned long keysym_for(Key key) {
  const int k = static_cast<int>(key);
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::KeyA && key <= Key::KeyZ) return XK_a + (k - static_cast<int>(Key::KeyA));
  if (key >= Key::F1 && key <= Key::F12) return XK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::Escape: return XK_Escape;
    case Key::Backspace: return XK_BackSpace;
    case Key::Delete: return XK_Delete;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Prior;
    case Key::PageDown: return XK_Next;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::Backquote: return XK_grave;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    default: return NoSymbol;
  }
}

void X11HotKeys::ensure_filter() {
  if (filter_installed_) return;
  gdk_window_add_filter(gdk_get_default_root_window(), key_filter, &grabs_);
  filter_installed_ = true;
}

Result<void> X11HotKeys::register_chord(const KeyChord& chord, Handler handler) {
  Result<void> result;
  run_on_main([&] {
    const int id = chord_id(chord);
    if (grabs_.count(id)) {
      result = Error{"HotKey already registered: " + chord_text(chord)};
      return;
    }
    Display* dpy = xdisplay();
    const unsigned keycode = XKeysymToKeycode(dpy, keysym_for(chord.key));
    if (keycode == 0) {
      result = Error{"no key code for " + chord_text(chord) + " on this keyboard"};
      return;
    }
    const unsigned mods = x_modifiers(chord.modifiers);
    const ::Window root = DefaultRootWindow(dpy);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : LOCK_COMBINATIONS) XGrabKey(dpy, static_cast<int>(keycode), mods | lock, root, True, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdk);
    if (error != 0) {
      // Another client holds the chord: release what this attempt did get.
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned lock : LOCK_COMBINATIONS) XUngrabKey(dpy, static_cast<int>(keycode), mods | lock, root);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      result = Error{std::string(error == BadAccess ? "BadAccess" : "X error " + std::to_string(error)) +
                     ": the key chord " + chord_text(chord) + " is held by another program"};
      return;
    }
    ensure_filter();
    grabs_[id] = Grab{keycode, mods, std::move(handler)};
  });
  return result;
}

Result<void> X11HotKeys::unregister_chord(const KeyChord& chord) {
  Result<void> result;
  run_on_main([&] {
    auto it = grabs_.find(chord_id(chord));
    if (it == grabs_.end()) {
      result = Error{"HotKey not registered: " + chord_text(chord)};
      return;
    }
    Display* dpy = xdisplay();
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : LOCK_COMBINATIONS)
      XUngrabKey(dpy, static_cast<int>(it->second.keycode), it->second.modifiers | lock, DefaultRootWindow(dpy));
    gdk_x11_display_error_trap_pop_ignored(gdk);
    grabs_.erase(it);
  });
  return result;
}

X11HotKeys::~X11HotKeys() {
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, &grabs_);
}

}  // namespace tidemark::x11_shell
