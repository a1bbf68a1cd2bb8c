/*
 * Tracks which window of another program is in front on a Wayland compositor and sends that window
 * the keys of a paste. The first method that needs the compositor opens one connection, binds the
 * protocols it finds and starts an event thread that owns the protocol objects. Callbacks for
 * wlroots and KWin fill the same per-window record and end in one update or remove step, which
 * publishes the result under a mutex. Requests go the other way, as tasks for the event thread. In
 * a paste, activation is asked for first, and the first key press waits for it.
 */
#include "platform/wayland/desktop.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/wayland/event_thread.h"
#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace tidemark::wayland_shell {

namespace {

using Clock = std::chrono::steady_clock;

// The app ids this program's own windows carry (its program name, its
// application id): they are never the window a paste goes back to.
constexpr const char* OWN_APP_IDS[] = {"tidemark", "com.ferngate.app"};

// Exact, case-sensitive comparison: "tidemark" matches, "Tidemark" or "tidemark-dev" does not.
bool own_app_id(const std::string& app_id) {
  return std::any_of(std::begin(OWN_APP_IDS), std::end(OWN_APP_IDS), [&](const char* id) { return app_id == id; });
}

// Raw evdev codes, which the virtual keyboard, fake input and the portal are all given unchanged.
// Anything but Control comes out as V, so a new SynthKey needs a case here.
std::uint32_t evdev_code(SynthKey key) { return key == SynthKey::Control ? KEY_LEFTCTRL : KEY_V; }

// A plain US keymap as text (xkbcommon's own, so any client accepts it).
std::string us_keymap(std::uint32_t& control_mask) {
  // Stays empty when the context, the keymap or its text cannot be made; the caller takes an empty
  // text as "no keyboard". `control_mask` is written only once a keymap exists.
  std::string text;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return text;
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
    if (char* s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
      text = s;
      // xkbcommon allocates the string with malloc and leaves it to the caller, hence free and not
      // delete.
      std::free(s);
    }
    // The modifiers request wants a bit mask while xkbcommon gives an index: an index of 2 becomes
    // 1 << 2 = 4. Without a Control modifier the shift would be out of range, so the mask is 0
    // then.
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    control_mask = control == XKB_MOD_INVALID ? 0 : 1u << control;
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return text;
}

// The keymap in a sealed memory file, with its size (the text and its NUL).
int keymap_file(const std::string& text) {
  // Sealing has to be allowed at creation, or the seals added at the end would be refused. The
  // name is only a label; the file has no path.
  const int fd = ::memfd_create("tidemark-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // c_str() guarantees the NUL after the text, so reading one byte past size() is valid. A text of
  // 10 bytes gives a file of 11, and connect() announces the same size + 1.
  const std::size_t size = text.size() + 1;
  for (std::size_t off = 0; off < size;) {
    // A write may take fewer bytes than offered. With 11 bytes to go and 4 taken, the next round
    // starts at offset 4 with 7 left. Zero or an error gives up and closes the file, so a
    // half-written keymap is not handed on.
    const ssize_t n = ::write(fd, text.c_str() + off, size - off);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    off += static_cast<std::size_t>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // The descriptor now belongs to the caller, who must close it.
  return fd;
}

}  // namespace

// Everything Wayland: created on the caller's thread, then owned by the
// event thread, which alone touches the protocol objects. What other threads
// read (the window states) is kept under `mutex`.
struct WaylandDesktop::Connection {
  // Null before connect() succeeds in opening it and again after stop(), which uses that to return
  // early when there is nothing to tear down.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  org_kde_kwin_fake_input* fake_input = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
  org_kde_plasma_window_management* plasma = nullptr;
  std::uint32_t control_mask = 0;
  // Zero point of the timestamps sent with virtual keys. The steady clock does not jump when the
  // wall clock is set.
  Clock::time_point epoch = Clock::now();

  // One toplevel, whichever protocol reported it: either `wlr` or `kde` is set, and the other
  // stays null. Its address is the user data of the window's listener, so the object must not move
  // while the proxy lives.
  struct Window {
    WaylandDesktop::Connection* owner = nullptr;
    // Handles are given out from 1, so 0 means not yet assigned.
    WindowHandle handle = 0;
    zwlr_foreign_toplevel_handle_v1* wlr = nullptr;
    org_kde_plasma_window* kde = nullptr;
    std::string app_id;
    bool own = false;         // one of this program's windows
    bool ready = false;       // its first full state has arrived
    bool activated = false, minimized = false;
    bool next_activated = false, next_minimized = false;  // wlroots: until `done`
  };
  // Event thread only.
  std::map<WindowHandle, std::unique_ptr<Window>> windows;
  WindowHandle next_handle = 1;
  // Updated by key() alone. An empty set marks the next press as the first of a paste, and a
  // release of a code not in it is dropped.
  std::set<std::uint32_t> held;  // keys down now

  EventThread events;

  // Shared with the callers' threads.
  std::mutex mutex;
  std::condition_variable activation_changed;
  // Unlike `foreground`, this is cleared when its window loses activation, so it tells whether a
  // requested activation has really happened.
  std::optional<WindowHandle> active;      // the active toplevel, ours included
  std::optional<WindowHandle> foreground;  // the last active one of another program
  std::set<WindowHandle> minimized;
  // Windows that have had a full state published and are still open. A paste target not in here is
  // not waited for.
  std::set<WindowHandle> known;
  std::optional<WindowHandle> paste_target;  // brought to front for the next paste
  // Copied under `mutex` but called after it is released, on the thread that dispatches events.
  std::function<void()> changed;

  // portal_keys: keys have a road of their own where the compositor gives none.
  bool connect(const std::string& name, bool portal_keys);
  void stop();
  // What the connection found, fixed once connected (the protocol objects
  // themselves belong to the event thread).
  bool lists_windows = false;
  // Reads a flag set once in connect() instead of the `toplevels` and `plasma` pointers, which the
  // event thread may change.
  bool has_window_list() const { return lists_windows; }
  bool has_keys() const { return keyboard || fake_input; }

  // Event thread only.
  Window& add_window();
  void update(Window& w);
  void remove(Window& w);
  void key(std::uint32_t code, bool down);
};

namespace {

using Connection = WaylandDesktop::Connection;
using DesktopWindow = WaylandDesktop::Connection::Window;

// wlroots: each state event lists the states in effect; `done` applies them.
void wlr_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
// The string belongs to the event and is gone after dispatch, so it is copied. The new id takes
// effect for `own` at the next `done`.
void wlr_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  static_cast<DesktopWindow*>(data)->app_id = app_id ? app_id : "";
}
void wlr_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// The array is the complete list, so both flags start from false and a state that is absent counts
// as off. The size is in bytes: 8 bytes are two 32-bit states. An empty array means neither active
// nor minimized.
void wlr_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->next_activated = w->next_minimized = false;
  const auto* s = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) w->next_activated = true;
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) w->next_minimized = true;
  }
}
// `own` is judged here and not in wlr_app_id, because within one batch the id and the state may
// come in either order; after `done` both are complete.
void wlr_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->activated = w->next_activated;
  w->minimized = w->next_minimized;
  w->own = own_app_id(w->app_id);
  w->ready = true;
  w->owner->update(*w);
}
// remove() destroys the proxy and frees the Window, so neither may be touched after it.
void wlr_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->owner->remove(*w);
}
void wlr_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// Entries are matched to events by position. Events of no interest still need a function, since
// libwayland aborts on a null entry. Both output events, enter and leave, share one empty handler.
const zwlr_foreign_toplevel_handle_v1_listener WLR_WINDOW_LISTENER = {
    wlr_title, wlr_app_id, wlr_output, wlr_output, wlr_state, wlr_done, wlr_closed, wlr_parent};

// The listener is attached before returning to the dispatcher, so the title, app id and state
// events that follow for this handle find it in place.
void wlr_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* c = static_cast<Connection*>(data);
  DesktopWindow& w = c->add_window();
  w.wlr = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &WLR_WINDOW_LISTENER, &w);
}
// The manager proxy is destroyed here, and the pointer cleared so that stop() does not destroy it
// a second time.
void wlr_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  auto* c = static_cast<Connection*>(data);
  std::cerr << "desktop: the compositor stopped telling of its windows" << std::endl;
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  c->toplevels = nullptr;
}

const zwlr_foreign_toplevel_manager_v1_listener WLR_MANAGER_LISTENER = {wlr_toplevel, wlr_finished};

// KWin: a state event carries all flags and holds at once, but only from the
// window's initial state on is its app id known (and so whether it is ours).
void kde_string(void*, org_kde_plasma_window*, const char*) {}
// `own` only ever turns on: if the pid has already shown the window to be ours, an app id that is
// not in the list must not undo that.
void kde_app_id(void* data, org_kde_plasma_window*, const char* app_id) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->app_id = app_id ? app_id : "";
  w->own = w->own || own_app_id(w->app_id);
  if (w->ready) w->owner->update(*w);
}
// Until the initial state has come the flags are only recorded. Publishing them earlier could make
// one of our own windows the foreground before its app id or pid is known.
void kde_state(void* data, org_kde_plasma_window*, uint32_t flags) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->activated = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
  w->minimized = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;
  if (w->ready) w->owner->update(*w);
}
void kde_int(void*, org_kde_plasma_window*, int32_t) {}
void kde_unmapped(void* data, org_kde_plasma_window*) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->owner->remove(*w);
}
// The first publication of a KWin window; from here on each later state, app id or pid event
// publishes at once.
void kde_initial_state(void* data, org_kde_plasma_window*) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->ready = true;
  w->owner->update(*w);
}
void kde_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void kde_geometry(void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {}
void kde_nothing(void*, org_kde_plasma_window*) {}
// Recognises windows of this very process whatever app id they carry, and like the app id can only
// turn `own` on.
void kde_pid(void* data, org_kde_plasma_window*, uint32_t pid) {
  auto* w = static_cast<DesktopWindow*>(data);
  w->own = w->own || pid == static_cast<uint32_t>(::getpid());
  if (w->ready) w->owner->update(*w);
}
void kde_menu(void*, org_kde_plasma_window*, const char*, const char*) {}

// In the protocol's event order; a shifted entry would send an event to a handler for another one.
// The repeated kde_string entries are events that carry a single string of no interest here.
const org_kde_plasma_window_listener KDE_WINDOW_LISTENER = {
    kde_string,     kde_app_id,  kde_state,  kde_int,    kde_string, kde_unmapped, kde_initial_state, kde_parent,
    kde_geometry,   kde_nothing, kde_pid,    kde_string, kde_string, kde_menu,     kde_string,        kde_string,
    kde_string,
};

void watch_kde_window(Connection* c, org_kde_plasma_window* window) {
  DesktopWindow& w = c->add_window();
  w.kde = window;
  org_kde_plasma_window_add_listener(window, &KDE_WINDOW_LISTENER, &w);
}
void kde_show_desktop(void*, org_kde_plasma_window_management*, uint32_t) {}
// Where both events are sent for a window, following both would give it two records and two
// handles, so the numeric one is ignored.
void kde_window(void* data, org_kde_plasma_window_management* manager, uint32_t id) {
  // Newer versions name every window by its uuid as well, which is preferred.
  if (org_kde_plasma_window_management_get_version(manager) >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION)
    return;
  watch_kde_window(static_cast<Connection*>(data), org_kde_plasma_window_management_get_window(manager, id));
}
void kde_stacking(void*, org_kde_plasma_window_management*, wl_array*) {}
void kde_stacking_uuids(void*, org_kde_plasma_window_management*, const char*) {}
void kde_window_with_uuid(void* data, org_kde_plasma_window_management* manager, uint32_t, const char* uuid) {
  watch_kde_window(static_cast<Connection*>(data), org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
}

const org_kde_plasma_window_management_listener KDE_MANAGER_LISTENER = {
    kde_show_desktop, kde_window, kde_stacking, kde_stacking_uuids, kde_window_with_uuid};

// The newest versions whose events the listeners above cover.
constexpr std::uint32_t WLR_VERSION = 3;
constexpr std::uint32_t KDE_WINDOWS_VERSION = 16;
constexpr std::uint32_t FAKE_INPUT_VERSION = 4;

// Runs during the first roundtrip in connect(), once for each global on offer. The first global of
// each kind wins. Interfaces that are too old for the events or requests used here are passed over
// and count as not offered.
void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  const auto is = [&](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
  if (is(wl_seat_interface) && !c->seat) {  // the first seat: a desktop has one
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (is(zwp_virtual_keyboard_manager_v1_interface) && !c->keyboard_manager) {
    c->keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (is(org_kde_kwin_fake_input_interface) && !c->fake_input &&
             version >= ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION) {
    // The lower of the two versions: a compositor with 5 is bound at 4, one with 3 at 3. Binding
    // above what is advertised is a protocol error that ends the connection.
    c->fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, std::min(version, FAKE_INPUT_VERSION)));
  } else if (is(zwlr_foreign_toplevel_manager_v1_interface) && !c->toplevels) {
    c->toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, WLR_VERSION)));
    // Added right after the bind, before further events are dispatched, so the initial list of
    // windows that comes with a later roundtrip is not lost.
    zwlr_foreign_toplevel_manager_v1_add_listener(c->toplevels, &WLR_MANAGER_LISTENER, c);
  } else if (is(org_kde_plasma_window_management_interface) && !c->plasma &&
             version >= ORG_KDE_PLASMA_WINDOW_INITIAL_STATE_SINCE_VERSION) {
    c->plasma = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
        registry, name, &org_kde_plasma_window_management_interface, std::min(version, KDE_WINDOWS_VERSION)));
    org_kde_plasma_window_management_add_listener(c->plasma, &KDE_MANAGER_LISTENER, c);
  }
}

void registry_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {registry_global, registry_global_remove};

}  // namespace

// Runs on the calling thread before the event thread exists, so it may dispatch events itself. The
// first roundtrip collects the globals; the next two bring in the windows, so `foreground` can be
// known when it returns. After a false return the objects made so far stay for stop() to destroy.
bool WaylandDesktop::Connection::connect(const std::string& name, bool portal_keys) {
  // With a null name libwayland picks the compositor from the environment.
  display = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!display) {
    std::cerr << "desktop: cannot connect to the Wayland compositor" << std::endl;
    return false;
  }
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, this);
  if (wl_display_roundtrip(display) < 0) return false;
  if (!seat) {
    std::cerr << "desktop: the compositor offers no seat: no keys can be sent" << std::endl;
  } else if (keyboard_manager) {
    const std::string text = us_keymap(control_mask);
    // -1 stands both for no keymap text and for a file that could not be made; either way no
    // keyboard is created and has_keys() depends on fake input alone.
    const int fd = text.empty() ? -1 : keymap_file(text);
    if (fd < 0) {
      std::cerr << "desktop: no keymap for the virtual keyboard (xkbcommon could not build one): no keys can be sent"
                << std::endl;
    } else {
      // Uploaded once: the keyboard is kept for the program's life.
      keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
      // The size counts the NUL that keymap_file() wrote. libwayland duplicates the descriptor
      // when it queues the request, so ours can be closed at once, before anything is flushed.
      zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(text.size() + 1));
      ::close(fd);
    }
  }
  // Has to come before the first fake key: KWin ignores input from a client that has not
  // introduced itself.
  if (fake_input) org_kde_kwin_fake_input_authenticate(fake_input, "tidemark", "paste the entry chosen in its launcher");
  if (!keyboard && !fake_input)
    std::cerr << "desktop: the compositor offers this program neither zwp_virtual_keyboard_v1 nor "
                 "org_kde_kwin_fake_input: "
              << (portal_keys ? "keys go through the RemoteDesktop portal" : "a paste only sets the clipboard")
              << std::endl;
  // Set before the event thread starts and not written again, which lets other threads read it
  // without the mutex.
  lists_windows = toplevels || plasma;
  if (!lists_windows)
    std::cerr << "desktop: the compositor offers this program neither zwlr_foreign_toplevel_manager_v1 nor "
                 "org_kde_plasma_window_management: a paste relies on the compositor giving the focus back"
              << std::endl;
  // The windows, then (KWin) each window's initial state.
  for (int i = 0; i < 2; ++i)
    if (wl_display_roundtrip(display) < 0) return false;
  return true;
}

// The event thread is ended first; after that this thread is the sole user of the protocol objects
// and may destroy them. Windows go before their managers, and the display goes last because the
// proxies depend on it.
void WaylandDesktop::Connection::stop() {
  events.stop();
  if (!display) return;
  for (auto& [handle, w] : windows) {
    if (w->wlr) zwlr_foreign_toplevel_handle_v1_destroy(w->wlr);
    if (w->kde) org_kde_plasma_window_destroy(w->kde);
  }
  windows.clear();
  if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
  // Frees only the client's side of the object; nothing is sent to the compositor for it.
  if (keyboard_manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboard_manager));
  if (fake_input) org_kde_kwin_fake_input_destroy(fake_input);
  if (toplevels) {
    zwlr_foreign_toplevel_manager_v1_stop(toplevels);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(toplevels));
  }
  if (plasma) org_kde_plasma_window_management_destroy(plasma);
  if (seat) wl_seat_destroy(seat);
  if (registry) wl_registry_destroy(registry);
  // Disconnecting does not send what is still queued, so the destroy requests above are flushed
  // first.
  wl_display_flush(display);
  wl_display_disconnect(display);
  display = nullptr;
}

// Called from listener callbacks. The record is on the heap, so the returned reference stays valid
// when the map changes, until remove() or stop().
WaylandDesktop::Connection::Window& WaylandDesktop::Connection::add_window() {
  auto w = std::make_unique<Window>();
  w->owner = this;
  // Numbers are not reused, so a handle kept by a caller after its window closed finds nothing
  // instead of another window.
  w->handle = next_handle++;
  Window& ref = *w;
  windows.emplace(ref.handle, std::move(w));
  return ref;
}

// Publishes one window's state to the other threads. Example: window 3 of another program is
// active, then our launcher opens as window 5. `active` becomes 5 while `foreground` stays 3, so 3
// is still where the paste goes.
void WaylandDesktop::Connection::update(Window& w) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex);
    known.insert(w.handle);
    if (w.minimized)
      minimized.insert(w.handle);
    else
      minimized.erase(w.handle);
    const auto before = foreground;
    if (w.activated) {
      active = w.handle;
      // Deactivation does not clear `foreground`; it keeps the last window until another takes
      // over, this one closes or it turns out to be ours.
      if (!w.own) foreground = w.handle;
    } else if (active == w.handle) {
      active.reset();
    }
    // A window found to be ours after all is no paste target.
    if (w.own && foreground == w.handle) foreground.reset();
    // Copied only on a real change, so repeated states of the same window do not call the watcher
    // again.
    if (foreground != before) notify = changed;
  }
  // Sent even if `active` did not change; the waiting side checks its own condition again. Both
  // notifications come after the lock is gone, so a watcher may call foreground_window() without a
  // deadlock.
  activation_changed.notify_all();
  if (notify) notify();
}

void WaylandDesktop::Connection::remove(Window& w) {
  // Kept apart because `w` is freed by the erase below, while the handle is still needed up to
  // there.
  const WindowHandle handle = w.handle;
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex);
    known.erase(handle);
    minimized.erase(handle);
    if (active == handle) active.reset();
    if (foreground == handle) {
      foreground.reset();
      notify = changed;
    }
  }
  // The shared state is already cleared here, so other threads no longer see the handle while its
  // proxy is being destroyed.
  activation_changed.notify_all();
  if (w.wlr) zwlr_foreign_toplevel_handle_v1_destroy(w.wlr);
  if (w.kde) org_kde_plasma_window_destroy(w.kde);
  windows.erase(handle);
  if (notify) notify();
}

void WaylandDesktop::Connection::key(std::uint32_t code, bool down) {
  // A key whose press was never sent (its paste was given up) is not released.
  if (!down && !held.count(code)) return;
  if (keyboard) {
    // Milliseconds since the connection was made: 1.5 s gives 1500. The 32-bit value wraps after
    // about 49.7 days.
    const auto time = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count());
    zwp_virtual_keyboard_v1_key(keyboard, time, code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The modifier state goes with the key, as a keyboard's would.
    if (code == KEY_LEFTCTRL) zwp_virtual_keyboard_v1_modifiers(keyboard, down ? control_mask : 0, 0, 0, 0);
  } else if (fake_input) {
    org_kde_kwin_fake_input_keyboard_key(fake_input, code,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  if (down)
    held.insert(code);
  else
    held.erase(code);
}

WaylandDesktop::WaylandDesktop(const CompositorOffers& offers, std::string display_name,
                               std::unique_ptr<linux_shell::PortalKeyboard> portal_keys)
    : offers_(offers), display_name_(std::move(display_name)), portal_keys_(std::move(portal_keys)) {}

WaylandDesktop::~WaylandDesktop() {
  // Null when no method ever needed the compositor; then nothing was opened.
  if (connection_) connection_->stop();
}

// Opened on first use, by whichever thread comes first, while others wait in call_once. A failed
// attempt is not repeated: the event thread is then not started, `call` reports false, and the
// window queries answer from what little state there is.
WaylandDesktop::Connection& WaylandDesktop::connection() {
  std::call_once(connect_once_, [this] {
    connection_ = std::make_unique<Connection>();
    if (connection_->connect(display_name_, portal_keys_ != nullptr))
      connection_->events.start(connection_->display, "desktop");
  });
  return *connection_;
}

// Answers from the offers given at construction and the portal's state, so asking does not open
// the connection.
DesktopAbility WaylandDesktop::paste_ability() const {
  return wayland_shell::paste_ability(offers_, portal_keys_ && portal_keys_->usable());
}

std::optional<WindowHandle> WaylandDesktop::foreground_window() {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  return c.foreground;
}

bool WaylandDesktop::is_minimized(WindowHandle w) {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  // A handle that is unknown or already closed counts as not minimized.
  return c.minimized.count(w) != 0;
}

void WaylandDesktop::restore(WindowHandle w) {
  Connection& c = connection();
  // `call` waits for the task, so capturing locals by reference is valid. The lookup is done
  // inside it because `windows` belongs to the event thread, and the window may have closed
  // meanwhile.
  c.events.call([&] {
    auto it = c.windows.find(w);
    if (it == c.windows.end()) return;
    if (it->second->wlr) zwlr_foreign_toplevel_handle_v1_unset_minimized(it->second->wlr);
    if (it->second->kde)
      org_kde_plasma_window_set_state(it->second->kde, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED, 0);
  });
}

// Returns once the request is made, not when the window is active; the waiting is left to the
// first key press.
void WaylandDesktop::bring_to_front(WindowHandle w) {
  Connection& c = connection();
  {
    std::lock_guard lock(c.mutex);
    // Recorded before the request goes out. If the window has closed meanwhile nothing is
    // activated, and the first key finds it missing from `known` and does not wait.
    c.paste_target = w;
  }
  c.events.call([&] {
    auto it = c.windows.find(w);
    if (it == c.windows.end()) return;
    if (it->second->wlr && c.seat) zwlr_foreign_toplevel_handle_v1_activate(it->second->wlr, c.seat);
    if (it->second->kde)
      org_kde_plasma_window_set_state(it->second->kde, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                      ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
  });
}

// The first key of a paste waits for its window, where the compositor tells
// which one is active; false when it never comes (no keys go then).
bool WaylandDesktop::wait_for_paste_target(Connection& c) {
  // Runs on the caller's thread. It must not be moved into a task for the event thread, which has
  // to stay free to dispatch the very event that ends the wait.
  std::unique_lock lock(c.mutex);
  // Taken out as it is read, so one bring_to_front() causes at most one wait.
  const auto target_of_paste = std::exchange(c.paste_target, std::nullopt);
  if (!target_of_paste || !c.known.count(*target_of_paste)) return true;
  const WindowHandle target = *target_of_paste;
  // The condition is tested before sleeping, so a window that is already active costs no delay.
  // The lock is released while waiting, which lets update() set `active`.
  if (c.activation_changed.wait_for(lock, std::chrono::milliseconds(ACTIVATION_WAIT_MS),
                                    [&] { return c.active == target; }))
    return true;
  std::cerr << "desktop: the window to paste into did not become active; no keys sent" << std::endl;
  return false;
}

// Three steps for keys through the compositor: ask the event thread whether this is the first
// press, wait for the window on the calling thread, then send on the event thread.
void WaylandDesktop::send_key(SynthKey key, bool down) {
  Connection& c = connection();
  // The compositor's own road comes first; the portal is used only where neither a virtual
  // keyboard nor fake input was bound.
  const bool portal = !c.has_keys() && portal_keys_;
  if (!c.has_keys() && !portal) return;
  bool first = false;
  if (portal) {
    std::lock_guard lock(portal_mutex_);
    first = down && portal_held_.empty();
  } else if (!c.events.call([&] { first = down && c.held.empty(); })) {
    return;
  }
  // No lock is held here, so releases and events are not blocked during a wait of up to
  // ACTIVATION_WAIT_MS.
  if (first && !wait_for_paste_target(c)) return;
  if (portal) {
    send_portal_key(evdev_code(key), down);
    return;
  }
  c.events.call([&] {
    // On sway a virtual keyboard's first key after its keymap was seen lost
    // in GTK 3 programs (wtype): a Shift tap goes first, which does nothing
    // wherever it lands.
    if (first && c.keyboard) {
      c.key(KEY_LEFTSHIFT, true);
      c.key(KEY_LEFTSHIFT, false);
    }
    c.key(evdev_code(key), down);
  });
}

// Holds the lock across the portal call, so concurrent keys go one at a time and `portal_held_`
// matches what was sent.
void WaylandDesktop::send_portal_key(std::uint32_t code, bool down) {
  std::lock_guard lock(portal_mutex_);
  if (!down) {
    // A key whose press did not go is not released.
    if (portal_held_.erase(code)) (void)portal_keys_->key(code, false);
    // With nothing held the paste is over and the next may try again. If Control failed and V was
    // kept back, the first release already finds the set empty and clears the flag.
    if (portal_held_.empty()) portal_failed_ = false;
    return;
  }
  // The rest of a paste whose first key could not go stays back: each would
  // wait for the portal again.
  if (portal_failed_) return;
  if (const auto sent = portal_keys_->key(code, true); sent) {
    portal_held_.insert(code);
  } else {
    portal_failed_ = true;
    // A refusal has been said once for the run already.
    if (portal_keys_->usable())
      std::cerr << "desktop: no keys through the RemoteDesktop portal: " << sent.error() << std::endl;
  }
}

// Replaces an earlier callback. The callback runs on the event thread, so it must not call
// restore(), bring_to_front() or send_key(), which wait for that same thread; foreground_window()
// only takes the mutex.
bool WaylandDesktop::watch_foreground(std::function<void()> changed) {
  Connection& c = connection();
  if (!c.events.alive() || !c.has_window_list()) return false;
  std::lock_guard lock(c.mutex);
  c.changed = std::move(changed);
  return true;
}

}  // namespace tidemark::wayland_shell
