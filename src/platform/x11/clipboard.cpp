#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/linux/main_thread.h"
#include "platform/portable.h"
#include "common/utf8.h"

namespace tidemark::x11_shell {

using linux_shell::post_to_main;
using linux_shell::run_on_main;

namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
  Atom clipboard, targets, incr, utf8_string, text_plain_utf8, text, transfer, password_hint;

  explicit Atoms(Display* d) {
    const char* names[] = {"CLIPBOARD", "TARGETS",          "INCR",         "UTF8_STRING", "text/plain;charset=utf-8",
                           "TEXT",      "TIDEMARK_TRANSFER", "x-kde-passwordManagerHint"};
    Atom out[8];
    XInternAtoms(d, const_cast<char**>(names), 8, False, out);
    clipboard = out[0];
    targets = out[1];
    incr = out[2];
    utf8_string = out[3];
    text_plain_utf8 = out[4];
    text = out[5];
    transfer = out[6];
    password_hint = out[7];
  }
};

// What an owner sent for one target: the property's type and format and at
// most the bytes asked for (32-bit items as Xlib gives them, one long each).
struct Reply {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

enum class Outcome { Data, Refused, TimedOut };

std::size_t bytes_per_item(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// One conversion of CLIPBOARD, on a window of our own that lives for one read
// only: a late answer from a slow owner, or the rest of an abandoned INCR
// transfer, goes to a window that no longer matters.
class Transfer {
 public:
  Transfer(Display* d, const Atoms& atoms, Clock::time_point deadline) : d_(d), atoms_(atoms), deadline_(deadline) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
  }
  ~Transfer() {
    XDestroyWindow(d_, window_);
    XFlush(d_);
    drop_stale_events();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Asks the owner for the target and reads at most `limit` bytes of it.
  Outcome convert(Atom target, std::size_t limit, Reply& out) {
    XConvertSelection(d_, atoms_.clipboard, target, atoms_.transfer, window_, CurrentTime);
    XFlush(d_);
    XEvent ev;
    if (!wait_for([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.target == target; }, ev))
      return Outcome::TimedOut;
    if (ev.xselection.property == None) return Outcome::Refused;

    unsigned long remaining = 0;
    if (!read_property(limit, out, remaining, false)) return Outcome::Refused;
    if (out.type != atoms_.incr) {
      XDeleteProperty(d_, window_, atoms_.transfer);
      return Outcome::Data;
    }
    return read_incremental(limit, out);
  }

 private:
  // INCR: deleting the property asks for the first chunk; every chunk is read
  // and deleted in turn until an empty one ends the transfer. Once more than
  // the limit has come, the rest is abandoned.
  Outcome read_incremental(std::size_t limit, Reply& out) {
    out = Reply{};
    XDeleteProperty(d_, window_, atoms_.transfer);
    XFlush(d_);
    for (;;) {
      XEvent ev;
      if (!wait_for(
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.atom == atoms_.transfer &&
                       e.xproperty.state == PropertyNewValue;
              },
              ev))
        return Outcome::TimedOut;
      Reply chunk;
      unsigned long remaining = 0;
      const std::size_t room = limit - std::min(limit, out.bytes.size());
      if (!read_property(room, chunk, remaining, true)) return Outcome::Refused;
      if (chunk.bytes.empty() && remaining == 0) return Outcome::Data;
      out.type = chunk.type;
      out.format = chunk.format;
      out.bytes += chunk.bytes;
      if (out.bytes.size() >= limit) {
        out.bytes.resize(limit);
        return Outcome::Data;
      }
      if (remaining != 0) XDeleteProperty(d_, window_, atoms_.transfer);
      XFlush(d_);
    }
  }

  bool read_property(std::size_t limit, Reply& out, unsigned long& remaining, bool remove) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;
    // Lengths are counted in 32-bit units; one more than needed covers the rounding.
    const long units = static_cast<long>(limit / 4 + 1);
    if (XGetWindowProperty(d_, window_, atoms_.transfer, 0, units, remove ? True : False, AnyPropertyType, &type,
                           &format, &items, &remaining, &data) != Success)
      return false;
    out.type = type;
    out.format = format;
    if (data) {
      out.bytes.assign(reinterpret_cast<const char*>(data), items * bytes_per_item(format));
      XFree(data);
    }
    if (out.bytes.size() > limit) out.bytes.resize(limit);
    return type != None;
  }

  template <typename Match>
  bool wait_for(Match match, XEvent& out) {
    for (;;) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, &out);
        if (out.xany.window == window_ && match(out)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      (void)poll(&p, 1, static_cast<int>(left));
    }
  }

  void drop_stale_events() {
    XEvent ev;
    while (XPending(d_) > 0) XNextEvent(d_, &ev);
  }

  Display* d_;
  const Atoms& atoms_;
  Clock::time_point deadline_;
  ::Window window_ = None;
};

// The text as valid UTF-8 up to its first NUL, or nothing for a type that is not text.
std::optional<std::string> decode(const Reply& r, const Atoms& atoms) {
  if (r.format != 8) return std::nullopt;
  std::string_view bytes(r.bytes);
  bytes = bytes.substr(0, bytes.find('\0'));
  if (r.type == atoms.utf8_string || r.type == atoms.text_plain_utf8) return utf8::repair(bytes);
  if (r.type == XA_STRING) return utf8::latin1_to_utf8(bytes);
  return std::nullopt;
}

// One 32-bit item of a window's property; nothing when it is missing.
std::optional<unsigned long> cardinal(Display* d, ::Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &items, &after, &data) == Success &&
      data && format == 32 && items == 1)
    out = static_cast<unsigned long>(*reinterpret_cast<const long*>(data));
  if (data) XFree(data);
  return out;
}

// The program behind a window: the executable of the process it names in
// _NET_WM_PID (its own or its client leader's), else its WM_CLASS.
std::optional<ClipboardOwner> program_of(Display* d, ::Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom leader_atom = XInternAtom(d, "WM_CLIENT_LEADER", False);
  std::vector<::Window> windows{w};
  if (auto leader = cardinal(d, w, leader_atom, XA_WINDOW); leader && *leader != w) windows.push_back(*leader);
  for (::Window candidate : windows) {
    const auto pid = cardinal(d, candidate, pid_atom, XA_CARDINAL);
    if (!pid || *pid == 0) continue;
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec).string();
    // A program replaced on disk while it runs keeps its old path, so marked.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (!ec && !exe.empty()) return ClipboardOwner{exe, program_name(exe)};
  }
  for (::Window candidate : windows) {
    XClassHint hint{};
    if (!XGetClassHint(d, candidate, &hint)) continue;
    std::string name = hint.res_class && *hint.res_class ? hint.res_class : (hint.res_name ? hint.res_name : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!name.empty()) return ClipboardOwner{"wm-class:" + name, name};
  }
  return std::nullopt;
}

}  // namespace

void X11Clipboard::start_watching() {
  Display* d = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0;
  if (!d || !XFixesQueryExtension(d, &event_base, &error_base)) {
    std::cerr << "clipboard: cannot watch the CLIPBOARD selection (no X display or no XFixes)" << std::endl;
    if (d) XCloseDisplay(d);
    return;
  }
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // Selected before the first count is answered, so no change after it is missed.
  XSync(d, False);
  watching_.store(true, std::memory_order_release);
  std::thread([this, d, event_base] {
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != event_base + XFixesSelectionNotify) continue;
      changes_.fetch_add(1, std::memory_order_relaxed);
      std::function<void()> changed;
      {
        std::lock_guard lock(changed_mutex_);
        changed = changed_;
      }
      if (changed) changed();
    }
  }).detach();
}

bool X11Clipboard::watch_changes(std::function<void()> changed) {
  std::call_once(watch_once_, [this] { start_watching(); });
  if (!watching_.load(std::memory_order_acquire)) return false;  // start_watching said why
  if (polling_forced("clipboard")) {
    std::cerr << "clipboard: change events turned off by TIDEMARK_POLL; the change count is polled" << std::endl;
    return false;
  }
  std::lock_guard lock(changed_mutex_);
  changed_ = std::move(changed);
  return true;
}

std::uint32_t X11Clipboard::sequence_number() {
  std::call_once(watch_once_, [this] { start_watching(); });
  return changes_.load(std::memory_order_relaxed);
}

bool X11Clipboard::open_reader() {
  if (reader_) return true;
  if (reader_failed_) return false;
  reader_ = XOpenDisplay(nullptr);
  if (!reader_) {
    reader_failed_ = true;
    std::cerr << "clipboard: cannot open the X display to read the clipboard" << std::endl;
  }
  return reader_ != nullptr;
}

std::optional<ClipboardOwner> X11Clipboard::owner() {
  if (!names_owners_ || !open_reader()) return std::nullopt;
  const ::Window w = XGetSelectionOwner(reader_, XInternAtom(reader_, "CLIPBOARD", False));
  if (w == None) return std::nullopt;
  return program_of(reader_, w);
}

std::optional<std::string> X11Clipboard::read_text() {
  if (!open_reader()) return std::nullopt;
  const Atoms atoms(reader_);
  Transfer transfer(reader_, atoms, Clock::now() + std::chrono::milliseconds(READ_TIMEOUT_MS));

  // What the owner offers decides what is asked for, and whether to read at all.
  Reply offered;
  const Outcome listed = transfer.convert(atoms.targets, 4096 * sizeof(long), offered);
  if (listed == Outcome::TimedOut) return std::nullopt;
  std::vector<Atom> candidates;
  if (listed == Outcome::Data && offered.format == 32) {
    const auto* list = reinterpret_cast<const long*>(offered.bytes.data());
    const std::vector<Atom> targets(list, list + offered.bytes.size() / sizeof(long));
    const auto has = [&](Atom a) { return std::find(targets.begin(), targets.end(), a) != targets.end(); };
    // Password managers mark their copies so that histories leave them out.
    if (has(atoms.password_hint)) return std::nullopt;
    for (Atom a : {atoms.utf8_string, atoms.text_plain_utf8, XA_STRING, atoms.text})
      if (has(a)) candidates.push_back(a);
  } else {
    // An owner that cannot list its targets is asked for the usual ones.
    candidates = {atoms.utf8_string, XA_STRING};
  }

  for (Atom target : candidates) {
    Reply reply;
    const Outcome got = transfer.convert(target, READ_LIMIT, reply);
    if (got == Outcome::TimedOut) return std::nullopt;
    if (got != Outcome::Data) continue;
    if (auto text = decode(reply, atoms)) return text;
  }
  return std::nullopt;
}

Result<void> X11Clipboard::write_text(std::string_view text) {
  const std::string copy(text);
  bool owned = false;
  run_on_main([&] {
    // GTK keeps the text and answers TARGETS, the text targets and INCR from
    // the main loop until another program takes the selection.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(), static_cast<gint>(copy.size()));
    owned = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
  });
  if (!owned) return Error{"the X server did not make this program the owner of the CLIPBOARD selection"};
  return success();
}

}  // namespace tidemark::x11_shell
