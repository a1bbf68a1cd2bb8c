#include "platform/x11/desktop.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/portable.h"

namespace tidemark::x11_shell {

struct X11Desktop::Connection {
  Display* d = nullptr;
  ::Window root = None;
  ::Window own = None;  // ours, unmapped: its property changes give server timestamps
  bool xtest = false;
  unsigned control_code = 0, v_code = 0;
  Atom net_active_window, net_supporting_wm_check, net_wm_state, net_wm_state_hidden, wm_state, timestamp_prop;
};

namespace {

// The 32-bit items of a property (as longs), empty when the window or the property is missing.
std::vector<long> long_property(Display* d, ::Window w, Atom prop, Atom type, long max_items = 64) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, prop, 0, max_items, False, type, &actual, &format, &items, &after, &data) != Success)
    return out;
  if (data && format == 32) {
    const auto* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + items);
  }
  if (data) XFree(data);
  return out;
}

// The window manager's check window as the root names it, None when it names none.
::Window named_check_window(Display* d, ::Window root, Atom check_atom) {
  const auto check = long_property(d, root, check_atom, XA_WINDOW, 1);
  return check.empty() ? None : static_cast<::Window>(check[0]);
}

// A check window that exists and names itself: a dead manager's stale property does not count.
bool check_window_alive(Display* d, ::Window check, Atom check_atom) {
  if (check == None) return false;
  const auto self = long_property(d, check, check_atom, XA_WINDOW, 1);
  return !self.empty() && static_cast<::Window>(self[0]) == check;
}

// A window manager that keeps _NET_ACTIVE_WINDOW is running.
bool ewmh_manager(const X11Desktop::Connection& c) {
  return check_window_alive(c.d, named_check_window(c.d, c.root, c.net_supporting_wm_check), c.net_supporting_wm_check);
}

bool has_wm_state(const X11Desktop::Connection& c, ::Window w) {
  return !long_property(c.d, w, c.wm_state, c.wm_state, 2).empty();
}

// The client window inside a top-level window: the window itself when it is
// one (it has WM_STATE, or nothing below it has), else the first descendant with WM_STATE.
::Window client_inside(const X11Desktop::Connection& c, ::Window top) {
  if (has_wm_state(c, top)) return top;
  std::vector<::Window> level{top};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window w : level) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(c.d, w, &root, &parent, &children, &n)) continue;
      for (unsigned i = 0; i < n; ++i) next.push_back(children[i]);
      if (children) XFree(children);
    }
    for (::Window w : next)
      if (has_wm_state(c, w)) return w;
    level = std::move(next);
  }
  return top;
}

// Without a window manager: the top-level window that holds the keyboard focus.
std::optional<WindowHandle> focused_toplevel(const X11Desktop::Connection& c) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(c.d, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == c.root) return std::nullopt;
  ::Window w = focus;
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.d, w, &root, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == None) return static_cast<WindowHandle>(client_inside(c, w));
    w = parent;
  }
  return std::nullopt;
}

// The server's current time, read from the PropertyNotify of a zero-length
// append to our own window: window managers refuse activation without a real one.
Time server_time(const X11Desktop::Connection& c) {
  XChangeProperty(c.d, c.own, c.timestamp_prop, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XEvent ev;
  XWindowEvent(c.d, c.own, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

}  // namespace

X11Desktop::Connection* X11Desktop::connection() {
  if (conn_ || failed_) return conn_;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    failed_ = true;
    std::cerr << "desktop: cannot open the X display; pastes go nowhere" << std::endl;
    return nullptr;
  }
  auto* c = new Connection;
  c->d = d;
  c->root = DefaultRootWindow(d);
  const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN", "WM_STATE", "TIDEMARK_TIMESTAMP"};
  Atom atoms[6];
  XInternAtoms(d, const_cast<char**>(names), 6, False, atoms);
  c->net_active_window = atoms[0];
  c->net_supporting_wm_check = atoms[1];
  c->net_wm_state = atoms[2];
  c->net_wm_state_hidden = atoms[3];
  c->wm_state = atoms[4];
  c->timestamp_prop = atoms[5];
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  c->own = XCreateWindow(d, c->root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attrs);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  c->xtest = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
  if (!c->xtest) std::cerr << "desktop: the X server has no XTEST; pastes cannot send Ctrl+V" << std::endl;
  c->control_code = XKeysymToKeycode(d, XK_Control_L);
  c->v_code = XKeysymToKeycode(d, XK_v);
  conn_ = c;
  return conn_;
}

std::optional<WindowHandle> X11Desktop::foreground_window() {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return std::nullopt;
  const bool manager = following_.load(std::memory_order_acquire) ? followed_wm_.load(std::memory_order_acquire)
                                                                    : ewmh_manager(*c);
  if (manager) {
    const auto active = long_property(c->d, c->root, c->net_active_window, XA_WINDOW, 1);
    if (active.empty() || active[0] == 0) return std::nullopt;
    return static_cast<WindowHandle>(static_cast<unsigned long>(active[0]));
  }
  return focused_toplevel(*c);
}

void X11Desktop::start_following() {
  std::call_once(follow_once_, [this] { std::thread([this] { follow_active_window(); }).detach(); });
}

bool X11Desktop::watch_foreground(std::function<void()> changed) {
  if (polling_forced("foreground")) {
    std::cerr << "desktop: activation events turned off by TIDEMARK_POLL; the window in front is polled" << std::endl;
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return false;  // connection() said why
    if (!ewmh_manager(*c)) {
      std::cerr << "desktop: no window manager keeps _NET_ACTIVE_WINDOW; the window in front is polled" << std::endl;
      return false;
    }
  }
  {
    std::lock_guard lock(changed_mutex_);
    changed_ = std::move(changed);
  }
  watched_.store(true, std::memory_order_release);
  start_following();
  return true;
}

void X11Desktop::announce() {
  std::function<void()> changed;
  {
    std::lock_guard lock(changed_mutex_);
    changed = changed_;
  }
  if (changed) changed();
}

std::optional<WindowHandle> X11Desktop::polled_foreground_window() {
  start_following();
  if (following_.load(std::memory_order_acquire) && followed_wm_.load(std::memory_order_acquire)) {
    const unsigned long active = followed_active_.load(std::memory_order_acquire);
    if (active == 0) return std::nullopt;
    return static_cast<WindowHandle>(active);
  }
  return foreground_window();
}

void X11Desktop::follow_active_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;  // polls stay live
  const ::Window root = DefaultRootWindow(d);
  const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"};
  Atom atoms[2];
  XInternAtoms(d, const_cast<char**>(names), 2, False, atoms);
  const Atom active_atom = atoms[0], check_atom = atoms[1];
  XSelectInput(d, root, PropertyChangeMask);

  ::Window check = None;
  auto read_manager = [&] {
    const ::Window candidate = named_check_window(d, root, check_atom);
    if (candidate != check && candidate != None) {
      // Selected before the check below: a manager that dies after it still
      // tells us, by the DestroyNotify of its window.
      XSelectInput(d, candidate, StructureNotifyMask);
    }
    check = candidate;
    followed_wm_.store(check_window_alive(d, candidate, check_atom), std::memory_order_release);
  };
  auto read_active = [&] {
    const auto active = long_property(d, root, active_atom, XA_WINDOW, 1);
    followed_active_.store(active.empty() ? 0 : static_cast<unsigned long>(active[0]), std::memory_order_release);
  };

  read_manager();
  read_active();
  following_.store(true, std::memory_order_release);
  announce();
  // A manager clears the active window on the way from one window to the
  // next: a clear is announced only once it has lasted, as a poll would have
  // seen it, so the tracker never records the gap.
  bool clear_pending = false;
  std::chrono::steady_clock::time_point clear_since;
  auto on_active = [&] {
    read_active();
    if (followed_active_.load(std::memory_order_acquire) == 0 && followed_wm_.load(std::memory_order_acquire)) {
      if (!clear_pending) clear_since = std::chrono::steady_clock::now();
      clear_pending = true;
      return;
    }
    clear_pending = false;
    announce();
  };
  for (;;) {
    int wait_ms = -1;
    const bool watched = watched_.load(std::memory_order_acquire);
    // No manager now: a focus change sends nothing, so it is looked for.
    if (watched && !followed_wm_.load(std::memory_order_acquire)) wait_ms = LOOK_MS;
    if (watched && clear_pending) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clear_since);
      const int left = std::max(0, LOOK_MS - static_cast<int>(waited.count()));
      wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    if (wait_ms >= 0 && XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, wait_ms) == 0) {
        clear_pending = false;
        announce();
        continue;
      }
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == PropertyNotify && ev.xproperty.window == root) {
      if (ev.xproperty.atom == check_atom) {
        read_manager();
        on_active();
      } else if (ev.xproperty.atom == active_atom) {
        on_active();
      }
    } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == check && check != None) {
      check = None;
      followed_wm_.store(false, std::memory_order_release);
      clear_pending = false;
      announce();
    }
  }
}

bool X11Desktop::is_minimized(WindowHandle w) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  const auto win = static_cast<::Window>(w);
  for (long atom : long_property(c->d, win, c->net_wm_state, XA_ATOM))
    if (static_cast<Atom>(atom) == c->net_wm_state_hidden) return true;
  const auto state = long_property(c->d, win, c->wm_state, c->wm_state, 2);
  return !state.empty() && state[0] == IconicState;
}

void X11Desktop::restore(WindowHandle w) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return;
  // Mapping an iconic window asks the window manager to make it normal again.
  XMapWindow(c->d, static_cast<::Window>(w));
  XSync(c->d, False);
}

void X11Desktop::bring_to_front(WindowHandle w) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return;
  const auto win = static_cast<::Window>(w);
  const Time now = server_time(*c);
  if (ewmh_manager(*c)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = c->net_active_window;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it
    ev.xclient.data.l[1] = static_cast<long>(now);
    ev.xclient.data.l[2] = 0;
    XSendEvent(c->d, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XRaiseWindow(c->d, win);
  } else {
    XRaiseWindow(c->d, win);
    XSetInputFocus(c->d, win, RevertToParent, now);
  }
  // A window that is gone by now only earns an error, which is ignored.
  XSync(c->d, False);
}

void X11Desktop::send_key(SynthKey key, bool down) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || !c->xtest) return;
  const unsigned code = key == SynthKey::Control ? c->control_code : c->v_code;
  if (code == 0) return;
  XTestFakeKeyEvent(c->d, code, down ? True : False, CurrentTime);
  XFlush(c->d);
}

namespace {

// One connection of their own for the keyboard questions below, asked from
// paste threads: opened at the first question, never closed.
struct KeyboardQuery {
  std::lock_guard<std::mutex> lock;
  Display* display;
  KeyboardQuery() : lock(mutex()), display(open()) {}
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Display* open() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
  }
};

}  // namespace

bool no_key_down() {
  KeyboardQuery q;
  if (!q.display) return true;
  char keys[32];
  XQueryKeymap(q.display, keys);
  for (char k : keys)
    if (k) return false;
  return true;
}

std::optional<std::uint32_t> key_missing_from_a_group(unsigned long keysym) {
  KeyboardQuery q;
  if (!q.display) return std::nullopt;
  XkbDescPtr xkb = XkbGetMap(q.display, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  int groups = 1;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) groups = std::max(groups, int(XkbKeyNumGroups(xkb, kc)));
  std::vector<int> found(static_cast<std::size_t>(groups), 0);
  for (int g = 0; g < groups; ++g) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found[g]; ++kc) {
      const int own = XkbKeyNumGroups(xkb, kc);
      if (own == 0) continue;
      // A key with fewer groups than the keymap wraps round them.
      const int group = g % own;
      for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, group); ++level)
        if (XkbKeySymEntry(xkb, kc, level, group) == keysym) {
          found[g] = kc;
          break;
        }
    }
  }
  XkbFreeClientMap(xkb, 0, True);
  if (std::all_of(found.begin(), found.end(), [](int kc) { return kc != 0; })) return std::nullopt;
  for (int kc : found)
    if (kc) return static_cast<std::uint32_t>(kc - 8);  // X keycodes are evdev's plus 8
  return std::nullopt;
}

}  // namespace tidemark::x11_shell
