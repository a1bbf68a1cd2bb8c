/*
 * Plays the desktop portal on a test bus: global shortcuts, remote desktop, the host registry and,
 * on request, kglobalaccel. One thread owns a GLib main context and a bus connection and runs the
 * D-Bus handlers; the test's threads set rules and read results through the public methods, and
 * both sides meet in State under its mutex. Calls that take a request return its path at once, and
 * their outcome follows as a Response signal from an idle source. The constructor returns only
 * after the bus names are taken, and the destructor stops the loop and joins the thread.
 */
#include "portal_double.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tidemark::testing {

namespace {

// GDBus checks incoming arguments against these signatures before it calls a handler, so the
// handlers unpack them without checking types. A change of signature here has to be followed in
// their format strings.
constexpr const char* XML = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
  <interface name="org.kde.KGlobalAccel">
    <method name="unregister">
      <arg type="s" name="component" direction="in"/><arg type="s" name="shortcut" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.kglobalaccel.Component">
    <method name="allShortcutInfos"><arg type="a(ssssssaiai)" name="infos" direction="out"/></method>
  </interface>
</node>)xml";

// The three portal interfaces are served at this one path, and request and session paths start
// with it.
constexpr const char* ROOT = "/org/freedesktop/portal/desktop";

// Turns a unique bus name into a path element: ":1.42" becomes "1_42". A client can work out the
// same path itself and subscribe to the Response before it makes the call.
std::string element(const char* unique_name) {
  std::string out;
  for (const char* p = unique_name; *p; ++p)
    if (*p != ':') out += *p == '.' ? '_' : *p;
  return out;
}

// Falls back also when the key is there with a type other than a string. "&s" only borrows the
// text from the variant, hence the copy.
std::string option(GVariant* options, const char* key, const std::string& fallback) {
  const gchar* v = nullptr;
  return g_variant_lookup(options, key, "&s", &v) ? std::string(v) : fallback;
}

}  // namespace

// Shared by the bus thread and the test's threads. The handlers get its address as user data, so
// it must stay in one place while they are registered. What follows the mutex is guarded by it.
struct PortalDouble::State {
  // When true, shortcuts sent with CreateSession are ignored and only BindShortcuts grants them.
  // Set before the thread starts and not changed afterwards, so it is read without the lock.
  bool bind_only;
  bool kde;
  // A context of its own, so that the handlers run on this object's thread and not in a main loop
  // of the program under test.
  GMainContext* context = g_main_context_new();
  // Atomic because the destructor sets it without taking the mutex.
  std::atomic<bool> stopping{false};
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
  std::thread thread;

  std::mutex mutex;
  // Keyed by the preferred trigger a client asks for; a trigger without a rule is granted.
  std::map<std::string, PortalDouble::Rule> rules;
  std::string session;          // its path, "" when none is open
  // Zero means that no session object is registered.
  guint session_object = 0;
  std::string session_owner;
  // Shortcut id to trigger. An unassigned shortcut is present with an empty trigger, which is not
  // the same as being absent.
  std::map<std::string, std::string> granted;
  std::map<std::string, bool> has_key;  // what kglobalaccel would say
  // Outlives close_session, unlike granted, so that a later session can find what an earlier one
  // bound.
  std::map<std::string, std::string> remembered;  // bound in earlier sessions
  std::vector<std::string> forgotten;              // taken out of kglobalaccel
  int binds = 0;
  unsigned counter = 0;

  // RemoteDesktop.
  unsigned remote_version = 2;
  // The Response code Start answers with, 0 for success; NO_ANSWER leaves the request without a
  // Response.
  unsigned start_response = 0;
  std::string remote_session;  // its path, "" when none
  guint remote_object = 0;
  std::string remote_owner;
  bool remote_selected = false, remote_started = false;
  std::vector<PortalDouble::Selection> selections;
  int starts = 0;
  // Keycode and state of each accepted key event, in order of arrival.
  std::vector<std::pair<int, unsigned>> keys;
  unsigned tokens_given = 0;

  // The host registry (xdg-desktop-portal 1.19.3 and later).
  PortalDouble::Registry registry = PortalDouble::Registry::Absent;
  std::map<std::string, std::string> app_ids;      // sender -> its registered app id
  std::map<std::string, std::string> first_calls;  // sender -> the first method it called

  // Notes a connection's first call; false when the call needs an app id
  // the connection does not have (as 1.21 and later answer CreateSession).
  bool admit(const std::string& sender, const std::string& method, GDBusMethodInvocation* invocation) {
    // The caller holds the mutex. emplace leaves an existing entry alone, so later calls do not
    // overwrite the first one.
    first_calls.emplace(sender, method);
    // NoMenuEntry demands an id as well, while on_register refuses to give one in that mode, so a
    // connection that has none cannot create a session.
    const bool needs_id = registry == PortalDouble::Registry::Required || registry == PortalDouble::Registry::NoMenuEntry;
    if (!needs_id || method != "CreateSession" || app_ids.count(sender)) return true;
    // This answers the invocation and uses it up. On false the caller must return without
    // answering again.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                               "An app id is required");
    return false;
  }

  static void on_register(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    const gchar* app_id = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &app_id, nullptr);
    // True only when this connection has made no recorded call before. The attempt is noted even
    // if it is refused below, so first_calls also shows clients that tried an absent registry.
    const bool first = self->first_calls.emplace(sender, "Register").second;
    if (self->registry == PortalDouble::Registry::Absent) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such interface “org.freedesktop.host.portal.Registry”");
      return;
    }
    if (self->registry == PortalDouble::Registry::NoMenuEntry) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.Failed",
          (std::string("Could not register app ID: App info not found for '") + app_id + "'").c_str());
      return;
    }
    // An id can be given once, and only as the connection's first call. After a CreateSession, for
    // instance, Register is refused although app_ids has no entry for the sender.
    if (self->app_ids.count(sender) || !first) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.Failed",
          "Could not register app ID: Connection already associated with an application ID");
      return;
    }
    self->app_ids[sender] = app_id;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Answers a request after its method has returned, as the portal does.
  void respond(const std::string& to, const std::string& path, guint32 code, GVariant* results) {
    // Holds copies of all the signal needs, because the handler's strings are gone by the time the
    // idle source runs.
    struct Later {
      State* self;
      std::string to, path;
      guint32 code;
      GVariant* results;
    };
    // results arrives as a floating variant; ref_sink makes this reference ours until the callback
    // drops it.
    auto* later = new Later{this, to, path, code, g_variant_ref_sink(results)};
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* l = static_cast<Later*>(data);
          // Sent to the caller alone, not broadcast. g_variant_new takes a reference of its own
          // here, as results is no longer floating, so the unref below gives back only ours.
          g_dbus_connection_emit_signal(l->self->bus, l->to.c_str(), l->path.c_str(), "org.freedesktop.portal.Request",
                                        "Response", g_variant_new("(u@a{sv})", l->code, l->results), nullptr);
          g_variant_unref(l->results);
          delete l;
          // Runs once: the source removes itself, and Later has just been deleted.
          return G_SOURCE_REMOVE;
        },
        later, nullptr);
    g_source_attach(idle, context);
    // The context keeps its own reference after the attach, so ours can go.
    g_source_unref(idle);
  }

  // The caller holds the mutex. The result is floating and is taken over by the builder it is
  // added to.
  GVariant* shortcuts_variant() {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : granted) {
      GVariantBuilder values;
      g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&values, "{sv}", "description", g_variant_new_string("a shortcut"));
      g_variant_builder_add(&values, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&values));
    }
    return g_variant_builder_end(&list);
  }

  // Takes the shortcuts: false when a rule refuses one of them.
  bool take(GVariant* shortcuts) {
    // Collected on the side and moved in at the end, so that a refusal halfway through the list
    // leaves granted and has_key as they were.
    std::map<std::string, std::string> next;
    std::map<std::string, bool> keys;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* values = nullptr;
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &values)) {
      const std::string preferred = option(values, "preferred_trigger", "");
      const auto rule = rules.count(preferred) ? rules[preferred] : Rule::Grant;
      if (rule == Rule::Refuse) return false;
      // For a preferred trigger "X", Grant stores "X" and marks a key, while Unassigned stores an
      // empty trigger and no key. Either way the shortcut itself is accepted.
      next[id] = rule == Rule::Unassigned ? "" : preferred;
      keys[id] = rule == Rule::Grant;
    }
    granted = std::move(next);
    has_key = std::move(keys);
    return true;
  }

  // Asked before take: one undecided shortcut is enough to leave the whole bind request open. The
  // caller holds the mutex.
  bool undecided(GVariant* shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* values = nullptr;
    bool open = false;
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &values)) {
      const std::string preferred = option(values, "preferred_trigger", "");
      // Only noted, with no early return: run to its end, the loop releases the last values
      // itself.
      open = open || (rules.count(preferred) && rules[preferred] == Rule::Undecided);
    }
    return open;
  }

  void close_session() {
    // The caller holds the mutex. With the id set back to zero, a second call does not unregister
    // again. remembered is left out on purpose of the clearing below.
    if (session_object) g_dbus_connection_unregister_object(bus, session_object);
    session_object = 0;
    session.clear();
    granted.clear();
    has_key.clear();
  }

  // Close is the only method of the Session interface above, so the method name needs no check.
  static void on_session(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->close_session();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    const std::string who = element(sender);
    // The options are the last argument of each GlobalShortcuts method, whatever comes before
    // them.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    // With handle_token "abc" from ":1.42" the path ends in /request/1_42/abc. The counter moves
    // on with each call, token or not, so the fallback names "t1", "t2" do not repeat.
    const std::string request =
        std::string(ROOT) + "/request/" + who + "/" + option(options, "handle_token", "t" + std::to_string(++self->counter));
    const std::string m(method);
    // admit has already sent the error; only the options are left to free.
    if (!self->admit(sender, m, invocation)) {
      g_variant_unref(options);
      return;
    }
    if (m == "CreateSession") {
      const std::string path =
          std::string(ROOT) + "/session/" + who + "/" + option(options, "session_handle_token", "s");
      // One session at a time, whoever owns it. This refusal is a D-Bus error on the call itself,
      // so no Response follows it.
      if (!self->session.empty()) {
        g_variant_unref(options);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "a session is open at that handle");
        return;
      }
      GVariant* shortcuts = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
      // A CreateSession without shortcuts succeeds; only a refused one makes it fail.
      bool ok = true;
      if (shortcuts) {
        if (!self->bind_only) ok = self->take(shortcuts);
        g_variant_unref(shortcuts);
      }
      // A binding portal lists what was bound before from the start.
      if (self->bind_only) self->granted = self->remembered;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // The session object is registered inside this handler and the Response goes out from a
      // later loop round, so the client finds the object once it learns the path.
      if (ok) {
        static const GDBusInterfaceVTable vtable{&State::on_session, nullptr, nullptr, {}};
        self->session_object = g_dbus_connection_register_object(
            self->bus, path.c_str(), g_dbus_node_info_lookup_interface(self->info, "org.freedesktop.portal.Session"),
            &vtable, self, nullptr, nullptr);
        self->session = path;
        self->session_owner = sender;
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
      } else {
        // take leaves the old values in place on a refusal, so they are cleared here. session
        // stays empty, and the client may try again.
        self->granted.clear();
        self->has_key.clear();
      }
      self->respond(sender, request, ok ? 0 : 2, g_variant_builder_end(&results));
    } else {
      // BindShortcuts and ListShortcuts both begin with the session handle. "&o" borrows it from
      // parameters, which outlives this use.
      const gchar* session = nullptr;
      g_variant_get_child(parameters, 0, "&o", &session);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // An unknown session is reported through the Response with code 2, not as an error of the
      // call.
      guint32 code = self->session == session ? 0 : 2;
      if (code == 0 && m == "BindShortcuts") {
        // Counted before the outcome is known, so refused and undecided binds are included.
        ++self->binds;
        GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
        // The call has already returned its request path. Leaving here means no Response comes for
        // it, like a dialog the user has not answered.
        if (self->undecided(shortcuts)) {
          g_variant_unref(shortcuts);
          g_variant_unref(options);
          return;
        }
        if (!self->take(shortcuts)) code = 2;
        // After a refusal granted is unchanged, so this adds nothing that was not granted before.
        for (const auto& [id, trigger] : self->granted) self->remembered[id] = trigger;
        g_variant_unref(shortcuts);
      }
      // For ListShortcuts this is the whole answer. For BindShortcuts it shows which triggers were
      // really given.
      if (code == 0) g_variant_builder_add(&results, "{sv}", "shortcuts", self->shortcuts_variant());
      self->respond(sender, request, code, g_variant_builder_end(&results));
    }
    g_variant_unref(options);
  }

  // kglobalaccel's view of the "tidemark" component, as KWin serves it.
  static void on_kglobalaccel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    GVariantBuilder infos;
    g_variant_builder_init(&infos, G_VARIANT_TYPE("a(ssssssaiai)"));
    for (const auto& [id, key] : self->has_key) {
      // A shortcut with a key is listed with code 1, one without with 0. The same array serves as
      // both of the entry's key lists.
      const gint32 code = key ? 1 : 0;
      GVariant* keys = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &code, 1, sizeof code);
      g_variant_builder_add(&infos, "(ssssss@ai@ai)", id.c_str(), "", "tidemark", "tidemark", "default", "",
                            keys, keys);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssssssaiai))", &infos));
  }

  static void on_unregister(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const gchar* component = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&s&s)", &component, &id);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      // Stored as component and id with a slash between, such as "tidemark/show". The call is only
      // recorded: granted and has_key do not change, and the answer is TRUE for an unknown id as
      // well.
      self->forgotten.push_back(std::string(component) + "/" + id);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                               const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<State*>(data);
    // GlobalShortcuts has a single property, its version. It is constant, so it is answered
    // without the lock.
    if (std::string(iface) != "org.freedesktop.portal.RemoteDesktop") return g_variant_new_uint32(1);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Keyboard and pointer, as KDE's.
    return g_variant_new_uint32(std::string(property) == "version" ? self->remote_version : 3);
  }

  void close_remote() {
    // The caller holds the mutex. Selections, starts and keys stay, as the test may read them
    // after the session has ended.
    if (remote_object) g_dbus_connection_unregister_object(bus, remote_object);
    remote_object = 0;
    remote_session.clear();
    remote_selected = remote_started = false;
  }

  static void on_remote_session(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      // The client closed the session itself, so no Closed signal is sent; that is for
      // close_remote_session.
      self->close_remote();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_remote(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    const std::string who = element(sender);
    const std::string m(method);
    if (!self->admit(sender, m, invocation)) return;
    const bool create = m == "CreateSession";
    // CreateSession has no session argument, and its first argument is the options, so the handle
    // is read only for the other methods.
    const gchar* session = "";
    if (!create) g_variant_get_child(parameters, 0, "&o", &session);
    // The owner is compared too: another connection that knows the path still cannot use the
    // session.
    const bool mine = !create && self->remote_session == session && self->remote_owner == sender;
    if (m == "NotifyKeyboardKeycode") {
      // Keys are accepted only after a successful Start. This method has no request, so the
      // refusal is an error of the call itself.
      if (!mine || !self->remote_started) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "the session is not started");
        return;
      }
      gint32 code = 0;
      guint32 state = 0;
      g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &code, &state);
      self->keys.emplace_back(code, state);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // Read only now because NotifyKeyboardKeycode has its options in the middle; for the methods
    // that get this far they come last.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const std::string request =
        std::string(ROOT) + "/request/" + who + "/" + option(options, "handle_token", "t" + std::to_string(++self->counter));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    guint32 code = 0;
    if (create) {
      // A new session replaces the open one, where GlobalShortcuts would refuse the call.
      self->close_remote();
      const std::string path =
          std::string(ROOT) + "/session/" + who + "/" + option(options, "session_handle_token", "s");
      static const GDBusInterfaceVTable vtable{&State::on_remote_session, nullptr, nullptr, {}};
      self->remote_object = g_dbus_connection_register_object(
          self->bus, path.c_str(), g_dbus_node_info_lookup_interface(self->info, "org.freedesktop.portal.Session"),
          &vtable, self, nullptr, nullptr);
      self->remote_session = path;
      self->remote_owner = sender;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
    } else if (!mine) {
      code = 2;
    } else if (m == "SelectDevices") {
      PortalDouble::Selection s;
      // Without the option, types keeps its initial value.
      g_variant_lookup(options, "types", "u", &s.types);
      // persist says whether persist_mode was sent at all, so that a mode sent as 0 can be told
      // from none.
      s.persist = g_variant_lookup(options, "persist_mode", "u", &s.persist_mode);
      s.restore_token = option(options, "restore_token", "");
      self->selections.push_back(s);
      self->remote_selected = true;
    } else if (m == "Start") {
      // Counts attempts, including those refused or left unanswered.
      ++self->starts;
      if (self->start_response == PortalDouble::NO_ANSWER) {
        // The builder does not reach g_variant_builder_end on this path, so it has to be cleared
        // by hand.
        g_variant_builder_clear(&results);
        g_variant_unref(options);
        return;
      }
      // Without SelectDevices the answer is 2 whatever the test has set. Code 0 therefore implies
      // a selection in this session, which is what makes selections.back() valid below.
      code = self->remote_selected ? self->start_response : 2;
      if (code == 0) {
        self->remote_started = true;
        // Grants exactly the types that were asked for.
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(self->selections.back().types));
        // A new token each start, as the portal gives.
        if (self->selections.back().persist) {
          // "restore-1", "restore-2" and so on. The count goes on across sessions, so a client
          // that keeps using an old token can be noticed.
          const std::string token = "restore-" + std::to_string(++self->tokens_given);
          g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
        }
      } else {
        // A Start that fails ends the session; the client has to create a new one before it tries
        // again.
        self->close_remote();
      }
    }
    self->respond(sender, request, code, g_variant_builder_end(&results));
    g_variant_unref(options);
  }
};

PortalDouble::PortalDouble(const std::string& bus_address, bool bind_only, bool kde)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  // Both flags must be set before the thread starts, as it reads them without the lock.
  s->bind_only = bind_only;
  s->kde = kde;
  // The thread holds this promise by reference. It stays valid because the constructor waits for
  // the result before it leaves.
  std::promise<bool> ready;
  auto started = ready.get_future();
  s->thread = std::thread([s, bus_address, &ready] {
    // Must come before the connection and the registrations: GDBus delivers calls in the context
    // that is the thread's default when an object is registered.
    g_main_context_push_thread_default(s->context);
    // A private connection with a unique name of its own. The process-wide shared one could be the
    // same connection the client under test uses.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    s->bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
    bool ok = s->bus != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable{&State::on_call, &State::on_property, nullptr, {}};
      // The objects are registered before the name is requested, so a client that sees the name
      // appear finds them there.
      g_dbus_connection_register_object(
          s->bus, ROOT, g_dbus_node_info_lookup_interface(s->info, "org.freedesktop.portal.GlobalShortcuts"), &vtable,
          s, nullptr, nullptr);
      static const GDBusInterfaceVTable registry{&State::on_register, nullptr, nullptr, {}};
      g_dbus_connection_register_object(
          s->bus, ROOT, g_dbus_node_info_lookup_interface(s->info, "org.freedesktop.host.portal.Registry"), &registry,
          s, nullptr, nullptr);
      static const GDBusInterfaceVTable remote{&State::on_remote, &State::on_property, nullptr, {}};
      g_dbus_connection_register_object(
          s->bus, ROOT, g_dbus_node_info_lookup_interface(s->info, "org.freedesktop.portal.RemoteDesktop"), &remote, s,
          nullptr, nullptr);
      // Flag 4 is D-Bus's "do not queue": if another process owns the name, the answer says so at
      // once instead of putting this connection in line.
      GVariant* r = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Stays 0 when the call itself fails, which then counts as not having the name.
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      ok = answer == 1;  // primary owner
      // Served only for a KDE-like desktop. The objects again come before their name.
      if (ok && s->kde) {
        static const GDBusInterfaceVTable kde{&State::on_kglobalaccel, nullptr, nullptr, {}};
        g_dbus_connection_register_object(
            s->bus, "/component/tidemark",
            g_dbus_node_info_lookup_interface(s->info, "org.kde.kglobalaccel.Component"), &kde, s, nullptr, nullptr);
        static const GDBusInterfaceVTable accel{&State::on_unregister, nullptr, nullptr, {}};
        g_dbus_connection_register_object(s->bus, "/kglobalaccel",
                                          g_dbus_node_info_lookup_interface(s->info, "org.kde.KGlobalAccel"), &accel,
                                          s, nullptr, nullptr);
        GVariant* k = g_dbus_connection_call_sync(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.kglobalaccel", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
        ok = k != nullptr;
        if (k) g_variant_unref(k);
      }
    }
    // Lets the constructor go on. ready must not be touched after this line, as the constructor's
    // frame may be gone.
    ready.set_value(ok);
    while (ok && !s->stopping) g_main_context_iteration(s->context, TRUE);
    // Also reached when the name could not be taken, so the connection is closed on that path too.
    if (s->bus) {
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      // Runs what is still queued, among it Responses not yet sent, whose callbacks free their
      // Later.
      while (g_main_context_iteration(s->context, FALSE)) {
      }
      g_object_unref(s->bus);
    }
    // Has to happen on the thread that pushed the context.
    g_main_context_pop_thread_default(s->context);
  });
  if (!started.get()) {
    // With a false result the thread skips its loop and ends by itself. It must be joined before
    // the throw, because destroying a joinable std::thread terminates the program.
    s->thread.join();
    throw std::runtime_error("the portal double could not take its name on the test bus");
  }
}

PortalDouble::~PortalDouble() {
  // Set before the wake-up; the other way round the loop could wake, still see false and block
  // again.
  state_->stopping = true;
  g_main_context_wakeup(state_->context);
  // The thread uses context and info until its end, so they are released only after the join.
  state_->thread.join();
  g_main_context_unref(state_->context);
  g_dbus_node_info_unref(state_->info);
}

// Applies to shortcuts taken from now on; those already granted keep their trigger.
void PortalDouble::set_rule(const std::string& trigger, Rule rule) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->rules[trigger] = rule;
}

std::map<std::string, std::string> PortalDouble::shortcuts() {
  // The copy is made under the lock, so the caller can look at it while the bus thread goes on.
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->granted;
}

int PortalDouble::sessions_open() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // State holds a single session, so the count is 0 or 1.
  return state_->session.empty() ? 0 : 1;
}

std::vector<std::string> PortalDouble::forgotten() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->forgotten;
}

int PortalDouble::bind_calls() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->binds;
}

// member is the signal's name, Activated or Deactivated. The id is not compared with granted, so a
// test can also send one the client never bound.
bool PortalDouble::send(const std::string& member, const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->session.empty()) return false;
  // Goes only to the connection that created the session, with timestamp 0 and empty options.
  g_dbus_connection_emit_signal(state_->bus, state_->session_owner.c_str(), ROOT,
                                "org.freedesktop.portal.GlobalShortcuts", member.c_str(),
                                g_variant_new("(ost@a{sv})", state_->session.c_str(), id.c_str(), guint64{0},
                                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
  return true;
}

}  // namespace tidemark::testing

namespace tidemark::testing {

// Affects later property reads and Starts; a session that has already started goes on.
void PortalDouble::set_remote_desktop(unsigned version, unsigned start_response) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->remote_version = version;
  state_->start_response = start_response;
}

std::vector<PortalDouble::Selection> PortalDouble::selections() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->selections;
}

int PortalDouble::remote_starts() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->starts;
}

std::vector<std::pair<int, unsigned>> PortalDouble::keys() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->keys;
}

bool PortalDouble::close_remote_session() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A session that was created but not started does not count: nothing is sent and the result is
  // false.
  if (!state_->remote_started) return false;
  // Has to come before close_remote, which clears the path this signal is sent from.
  g_dbus_connection_emit_signal(state_->bus, state_->remote_owner.c_str(), state_->remote_session.c_str(),
                                "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
  state_->close_remote();
  return true;
}

void PortalDouble::set_registry(Registry registry) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Ids registered earlier stay valid, so a connection that already has one is still admitted
  // under Required.
  state_->registry = registry;
}

std::vector<std::string> PortalDouble::registered_app_ids() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> out;
  // Ordered by the sender's name as text, not by time: ":1.10" comes before ":1.9".
  for (const auto& [sender, id] : state_->app_ids) out.push_back(id);
  return out;
}

std::vector<std::string> PortalDouble::first_calls() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> out;
  // One entry per connection, in the same text order of senders. A client that registers as it
  // should appears here as "Register".
  for (const auto& [sender, method] : state_->first_calls) out.push_back(method);
  return out;
}

}  // namespace tidemark::testing
