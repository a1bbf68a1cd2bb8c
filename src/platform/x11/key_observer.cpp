#include "platform/x11/key_observer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/main_thread.h"

namespace tidemark::x11_shell {

using linux_shell::post_to_main;
using linux_shell::run_on_main;

struct X11KeyObserver::Shared {
  std::mutex mutex;
  Callback callback;        // guarded by mutex
  bool delivering = false;  // guarded by mutex
  bool unavailable = false;
  bool thread_started = false;
  std::atomic<bool> want_events{false};
  // Opened at the first installation; once the thread runs, only it uses it.
  Display* d = nullptr;
  int xi_opcode = 0;
  // Wakes the thread out of its wait to apply want_events.
  int wake[2] = {-1, -1};
};

namespace {

// Raw presses from every device, each once (master devices report the slave
// it came from as source), and changes of the device list. All or nothing.
void select_events(Display* d, bool on) {
  unsigned char key_bits[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(key_bits, XI_RawKeyPress);
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
  }
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof key_bits, key_bits},
                          {XIAllDevices, sizeof hierarchy_bits, hierarchy_bits}};
  XISelectEvents(d, DefaultRootWindow(d), masks, 2);
}

// The XTEST slave keyboards (one per master keyboard): what comes from them
// was synthesised by a program.
std::set<int> xtest_keyboards(Display* d) {
  std::set<int> ids;
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST keyboard"))
      ids.insert(devices[i].deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return ids;
}

void deliver(const std::shared_ptr<X11KeyObserver::Shared>& s, const ObservedKeyEvent& e) {
  post_to_main([s, e] {
    KeyObserver::Callback cb;
    {
      std::lock_guard lock(s->mutex);
      if (!s->delivering) return;
      cb = s->callback;
    }
    if (cb) cb(e);
  });
}

void read_events(std::shared_ptr<X11KeyObserver::Shared> s) {
  Display* d = s->d;
  std::set<int> xtest = xtest_keyboards(d);
  bool selected = true;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      XGenericEventCookie* cookie = &ev.xcookie;
      if (ev.type != GenericEvent || cookie->extension != s->xi_opcode || !XGetEventData(d, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        ObservedKeyEvent e;
        e.key = observed_key_for(XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw->detail), 0, 0));
        e.down = true;
        e.injected = xtest.count(raw->sourceid) != 0;
        deliver(s, e);
      } else if (cookie->evtype == XI_HierarchyChanged) {
        xtest = xtest_keyboards(d);
      }
      XFreeEventData(d, cookie);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (read(s->wake[0], buf, sizeof buf) > 0) {
      }
      const bool want = s->want_events.load();
      if (want != selected) {
        // Nothing is read while no one listens, so no key press wakes us then.
        select_events(d, want);
        if (want) xtest = xtest_keyboards(d);
        XFlush(d);
        selected = want;
      }
    }
  }
}

void wake(const X11KeyObserver::Shared& s) {
  const char byte = 1;
  (void)!write(s.wake[1], &byte, 1);
}

}  // namespace

ObservedKey observed_key_for(unsigned long keysym) {
  switch (keysym) {
    case XK_Control_L: return ObservedKey::LeftControl;
    case XK_Control_R: return ObservedKey::RightControl;
    case XK_Alt_L:
    case XK_Meta_L: return ObservedKey::LeftAlt;
    case XK_Alt_R:
    case XK_Meta_R: return ObservedKey::RightAlt;
    default: return ObservedKey::Other;
  }
}

X11KeyObserver::X11KeyObserver() : shared_(std::make_shared<Shared>()) {}

bool X11KeyObserver::install(Callback callback) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (s.unavailable) return false;
  if (!s.d) {
    Display* d = XOpenDisplay(nullptr);
    int opcode = 0, event_base = 0, error_base = 0, major = 2, minor = 2;
    if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) ||
        XIQueryVersion(d, &major, &minor) != Success || major < 2) {
      std::cerr << "key observer: XInput 2 is not available on this X display" << std::endl;
      if (d) XCloseDisplay(d);
      s.unavailable = true;
      return false;
    }
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(d);
      s.unavailable = true;
      return false;
    }
    s.d = d;
    s.xi_opcode = opcode;
  }
  s.callback = std::move(callback);
  s.delivering = true;
  s.want_events.store(true);
  if (!s.thread_started) {
    // Selected before the thread takes the connection over, so presses from now on count.
    select_events(s.d, true);
    XSync(s.d, False);
    std::thread(read_events, shared_).detach();
    s.thread_started = true;
  } else {
    wake(s);
  }
  return true;
}

void X11KeyObserver::uninstall() {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.delivering = false;
  s.callback = nullptr;
  s.want_events.store(false);
  if (s.thread_started) wake(s);
}

}  // namespace tidemark::x11_shell
