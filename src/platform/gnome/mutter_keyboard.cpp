#include "platform/gnome/mutter_keyboard.h"

#include <gio/gio.h>

#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/session_bus.h"

namespace tidemark::gnome_shell {

using linux_shell::pump;
using linux_shell::take_error;

namespace {

constexpr const char* MUTTER_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* MUTTER_PATH = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* MUTTER_IFACE = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* SESSION_IFACE = "org.gnome.Mutter.RemoteDesktop.Session";

// The X keysyms of the paste's keys.
constexpr std::uint32_t KEYSYM_CONTROL_L = 0xffe3;
constexpr std::uint32_t KEYSYM_V = 0x0076;

struct Stroke {
  bool by_keysym;
  std::uint32_t code;
  bool down;
};

// The error says that nothing answers at that name or path: mutter is not
// there, or the session is gone.
bool says_nobody_there(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

Error said(std::string text) {
  std::fprintf(stderr, "tidemark: %s\n", text.c_str());
  return Error{std::move(text)};
}

}  // namespace

struct MutterKeyboard::Impl {
  std::string address;
  MutterLimits limits;

  std::mutex mutex;  // one call at a time; guards all that follows
  // Closed signals arrive here; it runs only inside calls, under `mutex`.
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  std::string session;  // the open session's path, "" when none
  guint closed_watch = 0;
  bool closed = false;  // mutter said the open session ended
  // GNOME shows a screen-sharing indicator while a remote-desktop session
  // lives: one left idle for limits.idle is stopped by the closer.
  std::chrono::steady_clock::time_point last_use;
  std::condition_variable used;
  bool ending = false;
  std::thread closer;

  Impl(std::string a, MutterLimits l) : address(std::move(a)), limits(l) {
    closer = std::thread([this] { close_when_idle(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = true;
    }
    used.notify_all();
    closer.join();
    std::lock_guard<std::mutex> lock(mutex);
    pump(context);
    forget_session(/*stop=*/!closed);
    linux_shell::close_private_bus(bus);
    pump(context);
    g_main_context_unref(context);
  }

  void close_when_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
      if (session.empty()) {
        used.wait(lock);
        continue;
      }
      const auto due = last_use + limits.idle;
      if (std::chrono::steady_clock::now() < due) {
        used.wait_until(lock, due);
        continue;
      }
      pump(context);
      forget_session(/*stop=*/!closed);
    }
  }

  int call_limit() const { return static_cast<int>(limits.call.count()); }

  static void on_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->session == path) self->closed = true;
  }

  void forget_session(bool stop) {
    if (closed_watch) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
    closed_watch = 0;
    if (stop && !session.empty() && bus && !g_dbus_connection_is_closed(bus)) {
      GVariant* r = g_dbus_connection_call_sync(bus, MUTTER_NAME, session.c_str(), SESSION_IFACE, "Stop", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit(), nullptr,
                                                nullptr);
      if (r) g_variant_unref(r);
    }
    session.clear();
    closed = false;
  }

  Result<void> open_session() {
    if (bus && g_dbus_connection_is_closed(bus)) {
      forget_session(false);
      g_object_unref(bus);
      bus = nullptr;
    }
    if (!bus) {
      auto connected = linux_shell::connect_private_bus(address, context, limits.call);
      if (!connected) return said("no keys on GNOME: cannot reach the session bus (" + connected.error() + ")");
      bus = *connected;
    }
    GError* error = nullptr;
    GVariant* created = g_dbus_connection_call_sync(bus, MUTTER_NAME, MUTTER_PATH, MUTTER_IFACE, "CreateSession",
                                                    nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                    call_limit(), nullptr, &error);
    if (!created) {
      const bool missing = says_nobody_there(error);
      const std::string why = take_error(error);
      return said(missing ? "no keys on GNOME: mutter's remote desktop (" + std::string(MUTTER_NAME) +
                                ") is not on the session bus (" + why + ")"
                          : "no keys on GNOME: mutter refused a remote-desktop session (" + why + ")");
    }
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session = path;
    g_variant_unref(created);
    // Subscribed on our own context, which runs only inside our calls.
    g_main_context_push_thread_default(context);
    closed_watch = g_dbus_connection_signal_subscribe(bus, MUTTER_NAME, SESSION_IFACE, "Closed", session.c_str(),
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_closed, this,
                                                      nullptr);
    g_main_context_pop_thread_default(context);
    GVariant* started = g_dbus_connection_call_sync(bus, MUTTER_NAME, session.c_str(), SESSION_IFACE, "Start", nullptr,
                                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit(), nullptr,
                                                    &error);
    if (!started) {
      const std::string why = take_error(error);
      forget_session(/*stop=*/true);
      return said("no keys on GNOME: mutter would not start the remote-desktop session (" + why + ")");
    }
    g_variant_unref(started);
    return success();
  }

  bool notify(const Stroke& s, GError** error) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, MUTTER_NAME, session.c_str(), SESSION_IFACE, s.by_keysym ? "NotifyKeyboardKeysym" : "NotifyKeyboardKeycode",
        g_variant_new("(ub)", s.code, s.down ? TRUE : FALSE), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit(),
        nullptr, error);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // Releases, as far as it goes, what the first `sent` strokes pressed and
  // did not release.
  void release(const std::vector<Stroke>& strokes, std::size_t sent) {
    for (std::size_t i = sent; i-- > 0;) {
      const Stroke& s = strokes[i];
      if (!s.down) continue;
      bool released = false;
      for (std::size_t j = i + 1; j < sent; ++j)
        released = released || (!strokes[j].down && strokes[j].code == s.code && strokes[j].by_keysym == s.by_keysym);
      if (!released) notify({s.by_keysym, s.code, false}, nullptr);
    }
  }

  // Sends the strokes in one session. A session found gone before any of
  // them landed is opened anew once and the strokes sent again.
  Result<void> send(const std::vector<Stroke>& strokes) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int attempt = 0;; ++attempt) {
      pump(context);
      if (closed) forget_session(false);
      if (session.empty()) {
        if (auto opened = open_session(); !opened) return opened;
      }
      std::size_t sent = 0;
      GError* error = nullptr;
      while (sent < strokes.size() && notify(strokes[sent], &error)) ++sent;
      last_use = std::chrono::steady_clock::now();
      used.notify_all();
      if (sent == strokes.size()) return success();
      pump(context);
      const bool gone = closed || says_nobody_there(error) || g_dbus_connection_is_closed(bus);
      const std::string why = take_error(error);
      if (gone) {
        forget_session(false);
        if (sent == 0 && attempt == 0) continue;
        return said("mutter's remote-desktop session ended in the middle of the keys (" + why + ")");
      }
      release(strokes, sent);
      return said("mutter refused a key (" + why + ")");
    }
  }
};

MutterKeyboard::MutterKeyboard(std::string bus_address, MutterLimits limits)
    : impl_(std::make_unique<Impl>(std::move(bus_address), limits)) {}

MutterKeyboard::~MutterKeyboard() = default;

bool MutterKeyboard::available(const std::string& bus_address, MutterLimits limits) {
  return linux_shell::name_has_owner(bus_address, MUTTER_NAME, limits.call);
}

Result<void> MutterKeyboard::key(std::uint32_t evdev_code, bool down) {
  return impl_->send({{false, evdev_code, down}});
}

Result<void> MutterKeyboard::keysym(std::uint32_t keysym, bool down) { return impl_->send({{true, keysym, down}}); }

Result<void> MutterKeyboard::paste() {
  return impl_->send({{true, KEYSYM_CONTROL_L, true},
                      {true, KEYSYM_V, true},
                      {true, KEYSYM_V, false},
                      {true, KEYSYM_CONTROL_L, false}});
}

}  // namespace tidemark::gnome_shell
