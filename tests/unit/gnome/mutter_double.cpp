#include "mutter_double.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tidemark::testing {

namespace {

constexpr const char* XML = R"xml(<node>
  <interface name="org.gnome.Mutter.RemoteDesktop">
    <method name="CreateSession"><arg type="o" name="session_path" direction="out"/></method>
  </interface>
  <interface name="org.gnome.Mutter.RemoteDesktop.Session">
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="Closed"/>
    <method name="NotifyKeyboardKeycode">
      <arg type="u" name="keycode" direction="in"/><arg type="b" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="u" name="keysym" direction="in"/><arg type="b" name="state" direction="in"/>
    </method>
  </interface>
</node>)xml";

constexpr const char* NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* ROOT = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* SESSION_IFACE = "org.gnome.Mutter.RemoteDesktop.Session";

}  // namespace

struct MutterDouble::State {
  using End = MutterDouble::End;

  GMainContext* context = g_main_context_new();
  std::atomic<bool> stopping{false};
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
  std::thread thread;

  std::mutex mutex;
  bool refuse = false;
  int created = 0, stopped = 0;
  std::string session;  // the open one's path, "" when none
  guint session_object = 0;
  bool started = false;
  std::vector<std::string> keys;

  // Under `mutex`.
  void end(End how) {
    if (session.empty()) return;
    if (how != End::Vanished)
      g_dbus_connection_emit_signal(bus, nullptr, session.c_str(), SESSION_IFACE, "Closed", nullptr, nullptr);
    if (how == End::SaidOnly) return;
    g_dbus_connection_unregister_object(bus, session_object);
    session_object = 0;
    session.clear();
    started = false;
  }

  static void on_session(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    const std::string m(method);
    if (self->session != path) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", "no session");
    } else if (m == "Start") {
      self->started = true;
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "Stop") {
      ++self->stopped;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->end(End::Closed);
    } else if (!self->started) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Session not started");
    } else {
      guint32 code = 0;
      gboolean down = FALSE;
      g_variant_get(parameters, "(ub)", &code, &down);
      char key[64];
      std::snprintf(key, sizeof key, "%d:%s:%x:%s", self->created, m == "NotifyKeyboardKeysym" ? "sym" : "code", code,
                    down ? "down" : "up");
      self->keys.push_back(key);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static void on_create(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (self->refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Session creation inhibited");
      return;
    }
    // One session at a time is all the tests need.
    if (self->session_object) g_dbus_connection_unregister_object(self->bus, self->session_object);
    self->session_object = 0;
    const std::string path = std::string(ROOT) + "/Session/u" + std::to_string(++self->created);
    static const GDBusInterfaceVTable vtable{&State::on_session, nullptr, nullptr, {}};
    self->session_object = g_dbus_connection_register_object(
        self->bus, path.c_str(), g_dbus_node_info_lookup_interface(self->info, SESSION_IFACE), &vtable, self, nullptr,
        nullptr);
    self->session = path;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }
};

MutterDouble::MutterDouble(const std::string& bus_address) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  std::promise<bool> ready;
  auto started = ready.get_future();
  s->thread = std::thread([s, bus_address, &ready] {
    g_main_context_push_thread_default(s->context);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    s->bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
    bool ok = s->bus != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable{&State::on_create, nullptr, nullptr, {}};
      g_dbus_connection_register_object(s->bus, ROOT, g_dbus_node_info_lookup_interface(s->info, NAME), &vtable, s,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", NAME, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      ok = answer == 1;  // primary owner
    }
    ready.set_value(ok);
    while (ok && !s->stopping) g_main_context_iteration(s->context, TRUE);
    if (s->bus) {
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      while (g_main_context_iteration(s->context, FALSE)) {
      }
      g_object_unref(s->bus);
    }
    g_main_context_pop_thread_default(s->context);
  });
  if (!started.get()) {
    s->thread.join();
    throw std::runtime_error("the mutter double could not take its name on the test bus");
  }
}

MutterDouble::~MutterDouble() {
  state_->stopping = true;
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_context_unref(state_->context);
  g_dbus_node_info_unref(state_->info);
}

void MutterDouble::refuse_sessions(bool refuse) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->refuse = refuse;
}

bool MutterDouble::end_session(End how) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->session.empty()) return false;
  state_->end(how);
  return true;
}

std::vector<std::string> MutterDouble::keys() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->keys;
}

int MutterDouble::sessions_created() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->created;
}

int MutterDouble::sessions_stopped() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

bool MutterDouble::session_open() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->session.empty();
}

}  // namespace tidemark::testing
