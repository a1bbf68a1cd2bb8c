#include "platform/gnome/mutter_keyboard.h"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace tidemark::gnome_shell {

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

std::string take_error(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string bus_address_or_session(const std::string& address) {
  if (!address.empty()) return address;
  GError* error = nullptr;
  gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!a) {
    g_clear_error(&error);
    return {};
  }
  std::string out(a);
  g_free(a);
  return out;
}

void pump(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// A private connection (the process's shared one belongs to GTK's thread),
// with message-bus semantics and a hello, made within `limit`: a bus that
// never finishes the hello is given up. Waits on `context`.
GDBusConnection* connect_bus(const std::string& address, GMainContext* context, std::chrono::milliseconds limit,
                             std::string& why) {
  if (address.empty()) {
    why = "no session bus";
    return nullptr;
  }
  struct Connecting {
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
  } connecting;
  GCancellable* cancel = g_cancellable_new();
  g_main_context_push_thread_default(context);
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Connecting*>(data);
        c->bus = g_dbus_connection_new_for_address_finish(result, &c->error);
        c->done = true;
      },
      &connecting);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, context);
  while (!connecting.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  if (!connecting.bus) {
    const bool timed_out = g_cancellable_is_cancelled(cancel);
    why = timed_out ? "the session bus did not answer" : take_error(connecting.error);
    g_clear_error(&connecting.error);
  }
  g_object_unref(cancel);
  return connecting.bus;
}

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

  Impl(std::string a, MutterLimits l) : address(std::move(a)), limits(l) {}

  ~Impl() {
    std::lock_guard<std::mutex> lock(mutex);
    pump(context);
    forget_session(/*stop=*/!closed);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    pump(context);
    g_main_context_unref(context);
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
      std::string why;
      bus = connect_bus(bus_address_or_session(address), context, limits.call, why);
      if (!bus) return said("no keys on GNOME: cannot reach the session bus (" + why + ")");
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
  GMainContext* context = g_main_context_new();
  std::string why;
  GDBusConnection* bus = connect_bus(bus_address_or_session(bus_address), context, limits.call, why);
  bool owned = false;
  if (bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", MUTTER_NAME), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limits.call.count()), nullptr,
                                              nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      owned = has;
      g_variant_unref(r);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  pump(context);
  g_main_context_unref(context);
  return owned;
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
