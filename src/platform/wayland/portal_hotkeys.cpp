#include "platform/wayland/portal_hotkeys.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lib/key_chord.h"

namespace tidemark::wayland_shell {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_IFACE = "org.freedesktop.portal.Request";
constexpr const char* SESSION_IFACE = "org.freedesktop.portal.Session";
// One name across starts: KDE files the shortcuts (and the user's changes to
// them) under the session's token for programs without an app id.
constexpr const char* SESSION_TOKEN = "tidemark";
constexpr const char* DESCRIPTION = "Show or hide the tidemark launcher";

const char* key_name(Key key) {
  static const char* const DIGITS[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const char* const LETTERS[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                        "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  static const char* const FKEYS[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  const int k = static_cast<int>(key);
  if (key >= Key::Digit0 && key <= Key::Digit9) return DIGITS[k - static_cast<int>(Key::Digit0)];
  if (key >= Key::KeyA && key <= Key::KeyZ) return LETTERS[k - static_cast<int>(Key::KeyA)];
  if (key >= Key::F1 && key <= Key::F12) return FKEYS[k - static_cast<int>(Key::F1)];
  // xkbcommon's keysym names of the unshifted keys of a US layout.
  switch (key) {
    case Key::Space: return "space";
    case Key::Enter: return "Return";
    case Key::Tab: return "Tab";
    case Key::Escape: return "Escape";
    case Key::Backspace: return "BackSpace";
    case Key::Delete: return "Delete";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "Page_Up";
    case Key::PageDown: return "Page_Down";
    case Key::ArrowUp: return "Up";
    case Key::ArrowDown: return "Down";
    case Key::ArrowLeft: return "Left";
    case Key::ArrowRight: return "Right";
    case Key::Backquote: return "grave";
    case Key::Minus: return "minus";
    case Key::Equal: return "equal";
    case Key::BracketLeft: return "bracketleft";
    case Key::BracketRight: return "bracketright";
    case Key::Backslash: return "backslash";
    case Key::Semicolon: return "semicolon";
    case Key::Quote: return "apostrophe";
    case Key::Comma: return "comma";
    case Key::Period: return "period";
    case Key::Slash: return "slash";
    default: return nullptr;
  }
}

// ":1.42" -> "1_42", as the portal writes the caller into request paths.
std::string sender_element(const char* unique_name) {
  std::string out;
  for (const char* p = unique_name; p && *p; ++p) {
    if (*p == ':') continue;
    out += *p == '.' ? '_' : *p;
  }
  return out;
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

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A private connection (the process's shared one belongs to GTK's thread),
// with message-bus semantics and a hello.
GDBusConnection* connect_bus(const std::string& address, GCancellable* cancel, std::string& why) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancel, &error);
  if (!bus) why = take_error(error);
  return bus;
}

// What a Response of the portal carried.
struct Answer {
  guint32 code = 2;
  std::string session_handle;
  bool has_shortcuts = false;
  std::map<std::string, std::string> triggers;  // shortcut id -> trigger description
};

void read_shortcuts(GVariant* shortcuts, Answer& answer) {
  answer.has_shortcuts = true;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* values = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &values)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(values, "trigger_description", "&s", &trigger)) trigger = "";
    answer.triggers[id] = trigger;
  }
}

Answer read_answer(GVariant* parameters) {
  Answer answer;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  const gchar* handle = nullptr;
  if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
      g_variant_lookup(results, "session_handle", "&o", &handle))
    answer.session_handle = handle;
  if (GVariant* s = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
    read_shortcuts(s, answer);
    g_variant_unref(s);
  }
  g_variant_unref(results);
  return answer;
}

std::string response_text(guint32 code) {
  if (code == 1) return "the user cancelled it";
  return "the desktop refused it (response " + std::to_string(code) + ")";
}

struct Held {
  KeyChord chord;
  std::string trigger;
  HotKeys::Handler handler;
};

}  // namespace

std::optional<std::string> portal_trigger(const KeyChord& chord) {
  constexpr ModifierSet KNOWN = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_SUPER;
  if (chord.modifiers == 0 || (chord.modifiers & ~KNOWN) != 0) return std::nullopt;
  const char* key = key_name(chord.key);
  if (!key) return std::nullopt;
  std::string out;
  if (chord.modifiers & MOD_CONTROL) out += "CTRL+";
  if (chord.modifiers & MOD_ALT) out += "ALT+";
  if (chord.modifiers & MOD_SHIFT) out += "SHIFT+";
  if (chord.modifiers & MOD_SUPER) out += "LOGO+";
  return out + key;
}

struct PortalHotKeys::Impl {
  std::string address;
  Post post;
  Limits limits;

  GMainContext* context = g_main_context_new();
  std::atomic<bool> stopping{false};
  GCancellable* cancel = g_cancellable_new();
  std::thread worker;
  GDBusConnection* bus = nullptr;  // set once by the worker before `ready`
  std::string sender;              // our unique name as a path element
  std::string broken;              // why there is no bus, when there is none

  std::mutex mutex;  // guards what follows, shared with the worker
  std::condition_variable arrived_cv;
  std::map<std::string, Answer> arrived;  // request path -> its Response
  std::string session;                    // the open session's handle
  std::map<std::string, Held> held;       // shortcut id -> chord

  std::mutex operation;  // one registration or release at a time
  unsigned next_token = 0;

  Impl(std::string a, Post p, Limits l) : address(std::move(a)), post(std::move(p)), limits(l) {
    if (!post) {
      post = [](std::function<void()> f) {
        auto* job = new std::function<void()>(std::move(f));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      };
    }
    std::promise<void> ready;
    auto started = ready.get_future();
    worker = std::thread([this, &ready] { run(ready); });
    if (started.wait_for(limits.call) != std::future_status::ready) {
      // A bus that never finishes the hello: give up on it, and let the
      // worker end once the cancellation reaches it.
      g_cancellable_cancel(cancel);
      started.wait();
    }
  }

  ~Impl() {
    close_session();
    g_cancellable_cancel(cancel);
    // A flag, not g_main_loop_quit: a quit before the loop runs is lost.
    stopping = true;
    g_main_context_wakeup(context);
    if (worker.joinable()) worker.join();
    g_main_context_unref(context);
    g_object_unref(cancel);
  }

  void run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context);
    const std::string where = bus_address_or_session(address);
    std::string why;
    GDBusConnection* c = where.empty() ? nullptr : connect_bus(where, cancel, why);
    std::vector<guint> subscriptions;
    if (c) {
      sender = sender_element(g_dbus_connection_get_unique_name(c));
      // Subscribed before any call, so no Response can come too early.
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          c, PORTAL_NAME, REQUEST_IFACE, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &Impl::on_response, this, nullptr));
      for (const char* name : {"Activated", "Deactivated"})
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            c, PORTAL_NAME, SHORTCUTS_IFACE, name, PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::on_key, this, nullptr));
      bus = c;
    } else {
      broken = where.empty() ? "no session bus" : why;
    }
    ready.set_value();
    while (c && !stopping) g_main_context_iteration(context, TRUE);
    for (guint s : subscriptions) g_dbus_connection_signal_unsubscribe(c, s);
    if (c) {
      // Ends the portal's sessions of this connection too.
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      // Let the unsubscriptions' last notifications run before the context goes.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_object_unref(c);
    }
    g_main_context_pop_thread_default(context);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    const std::string mine = std::string(PORTAL_PATH) + "/request/" + self->sender + "/";
    if (std::string(path).rfind(mine, 0) != 0) return;
    Answer answer = read_answer(parameters);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->arrived[path] = std::move(answer);
    self->arrived_cv.notify_all();
  }

  static void on_key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                     GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    const KeyState state = std::string(member) == "Activated" ? KeyState::Pressed : KeyState::Released;
    KeyChord chord;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->session != session) return;
      auto it = self->held.find(id);
      if (it == self->held.end() || !it->second.handler) return;
      chord = it->second.chord;
      handler = it->second.handler;
    }
    self->post([chord, handler, state] { handler(chord, state); });
  }

  std::string next_handle_token() { return "tidemark_" + std::to_string(++next_token); }

  std::string request_path(const std::string& token) const {
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
  }

  // Calls a method of the portal that answers with a request, and waits for
  // its Response. `parameters` is consumed.
  Result<Answer> request(const char* iface, const char* method, GVariant* parameters, const std::string& token,
                         std::chrono::milliseconds answer_limit) {
    std::string path = request_path(token);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, iface, method, parameters,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(limits.call.count()), nullptr, &error);
    if (!reply) return Error{std::string(method) + " failed: " + take_error(error)};
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // A portal older than handle tokens names the request itself.
    if (path != handle) path = handle;
    g_variant_unref(reply);
    std::unique_lock<std::mutex> lock(mutex);
    if (!arrived_cv.wait_for(lock, answer_limit, [&] { return arrived.count(path) != 0; }))
      return Error{std::string(method) + ": no answer from the desktop's shortcut service"};
    Answer answer = std::move(arrived[path]);
    arrived.erase(path);
    return answer;
  }

  static GVariant* shortcuts_variant(const std::map<std::string, Held>& set) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, h] : set) {
      GVariantBuilder values;
      g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&values, "{sv}", "description", g_variant_new_string(DESCRIPTION));
      g_variant_builder_add(&values, "{sv}", "preferred_trigger", g_variant_new_string(h.trigger.c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&values));
    }
    return g_variant_builder_end(&list);
  }

  void close_session() {
    std::string handle;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handle.swap(session);
    }
    if (handle.empty() || !bus) return;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, PORTAL_NAME, handle.c_str(), SESSION_IFACE, "Close", nullptr,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              static_cast<int>(limits.call.count()), nullptr, &error);
    if (r) g_variant_unref(r);
    g_clear_error(&error);
  }

  // Opens a session holding exactly `set` and answers what the portal
  // granted (shortcut id -> trigger description). KWin 5.27 takes the
  // shortcuts only with CreateSession (its BindShortcuts opens the system
  // settings); a portal that does not list them all after that wants them
  // bound (it keeps those bound before, and asks the user only for new ones).
  Result<std::map<std::string, std::string>> open_session(const std::map<std::string, Held>& set) {
    close_session();
    if (set.empty()) return std::map<std::string, std::string>{};

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = next_handle_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(SESSION_TOKEN));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(set));
    auto created = request(SHORTCUTS_IFACE, "CreateSession", g_variant_new("(a{sv})", &options), token,
                           limits.answer);
    if (!created) return Error{created.error()};
    if (created->code != 0) return Error{"CreateSession: " + response_text(created->code)};
    if (created->session_handle.empty()) return Error{"CreateSession: the desktop named no session"};
    const std::string handle = created->session_handle;
    {
      std::lock_guard<std::mutex> lock(mutex);
      session = handle;
    }

    Answer granted = *created;
    if (!granted.has_shortcuts) {
      const std::string list_token = next_handle_token();
      GVariantBuilder list_options;
      g_variant_builder_init(&list_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&list_options, "{sv}", "handle_token", g_variant_new_string(list_token.c_str()));
      auto listed = request(SHORTCUTS_IFACE, "ListShortcuts",
                            g_variant_new("(oa{sv})", handle.c_str(), &list_options), list_token, limits.answer);
      if (!listed) return Error{listed.error()};
      if (listed->code != 0) return Error{"ListShortcuts: " + response_text(listed->code)};
      granted = *listed;
    }
    bool all_listed = true;
    for (const auto& [id, h] : set) all_listed = all_listed && granted.triggers.count(id) != 0;
    if (!all_listed) {
      const std::string bind_token = next_handle_token();
      GVariantBuilder bind_options;
      g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
      auto bound = request(SHORTCUTS_IFACE, "BindShortcuts",
                           g_variant_new("(o@a(sa{sv})sa{sv})", handle.c_str(), shortcuts_variant(set), "",
                                         &bind_options),
                           bind_token, limits.bind);
      if (!bound) return Error{bound.error()};
      if (bound->code != 0) return Error{"BindShortcuts: " + response_text(bound->code)};
      granted = *bound;
    }
    return granted.triggers;
  }

  // KDE's portal (5.27) reports the trigger it asked for even when
  // kglobalaccel refused the key (held by another component, KWin's Alt+Tab
  // say); kglobalaccel itself knows. Nothing when it is not there to ask, or
  // does not know the shortcut (the portal's word stands then).
  std::optional<bool> kde_key_assigned(const std::string& id) {
    GError* error = nullptr;
    const std::string component = std::string("/component/") + SESSION_TOKEN;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", component.c_str(),
                                              "org.kde.kglobalaccel.Component", "allShortcutInfos", nullptr,
                                              G_VARIANT_TYPE("(a(ssssssaiai))"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              static_cast<int>(limits.call.count()), nullptr, &error);
    if (!r) {
      g_clear_error(&error);
      return std::nullopt;
    }
    std::optional<bool> assigned;
    GVariantIter* infos = nullptr;
    g_variant_get(r, "(a(ssssssaiai))", &infos);
    const gchar* unique = nullptr;
    GVariantIter* keys = nullptr;
    while (g_variant_iter_loop(infos, "(&ssssssaiai)", &unique, nullptr, nullptr, nullptr, nullptr, nullptr, &keys,
                               nullptr)) {
      if (id != unique) continue;
      gint32 key = 0;
      bool any = false;
      while (g_variant_iter_loop(keys, "i", &key)) any = any || key != 0;
      assigned = any;
    }
    g_variant_iter_free(infos);
    g_variant_unref(r);
    return assigned;
  }

  // kglobalaccel keeps a released shortcut's key for us (and a line in the
  // system settings) after its session is gone; a chord this program no
  // longer holds, or could not get, is taken out of it.
  void kde_forget(const std::string& id) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                              "unregister", g_variant_new("(ss)", SESSION_TOKEN, id.c_str()),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              static_cast<int>(limits.call.count()), nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  Result<void> change(std::map<std::string, Held> wanted, const std::string& must_have) {
    std::map<std::string, Held> before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = held;
    }
    auto granted = open_session(wanted);
    std::string failure;
    if (!granted) {
      failure = granted.error();
    } else if (!must_have.empty()) {
      auto it = granted->find(must_have);
      if (it == granted->end() || it->second.empty() || kde_key_assigned(must_have) == false)
        failure = "the desktop's shortcut service left " + wanted[must_have].trigger +
                  " without a key (another program may hold it)";
    }
    if (must_have.empty()) {
      // A release: the chord is gone with the old session either way.
      for (const auto& [id, h] : before)
        if (!wanted.count(id)) kde_forget(id);
      std::lock_guard<std::mutex> lock(mutex);
      held = std::move(wanted);
    } else if (failure.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      held = std::move(wanted);
    } else {
      if (before.empty()) {
        close_session();
      } else if (auto again = open_session(before); !again) {
        // Put back what was held before the attempt.
        std::fprintf(stderr, "tidemark: the shortcut service lost the held shortcut: %s\n", again.error().c_str());
      }
      kde_forget(must_have);
    }
    if (!failure.empty()) return Error{failure};
    return success();
  }
};

PortalHotKeys::PortalHotKeys(std::string bus_address, Post post, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(bus_address), std::move(post), limits)) {}

PortalHotKeys::~PortalHotKeys() = default;

bool PortalHotKeys::available(const std::string& bus_address) {
  const std::string where = bus_address_or_session(bus_address);
  if (where.empty()) return false;
  std::string why;
  GDBusConnection* bus = connect_bus(where, nullptr, why);
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", SHORTCUTS_IFACE, "version"), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  bool ok = false;
  if (r) {
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    ok = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) >= 1;
    g_variant_unref(v);
    g_variant_unref(r);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return ok;
}

Result<void> PortalHotKeys::register_chord(const KeyChord& chord, Handler handler) {
  auto trigger = portal_trigger(chord);
  if (!trigger) return Error{"the desktop's shortcut service cannot take " + chord_text(chord)};
  std::lock_guard<std::mutex> op(impl_->operation);
  if (!impl_->bus) return Error{"no desktop shortcut service: " + impl_->broken};
  std::map<std::string, Held> wanted;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->held.count(*trigger)) return Error{chord_text(chord) + " is already registered"};
    wanted = impl_->held;
  }
  wanted[*trigger] = Held{chord, *trigger, std::move(handler)};
  if (auto r = impl_->change(std::move(wanted), *trigger); !r)
    return Error{chord_text(chord) + " not registered: " + r.error()};
  return success();
}

Result<void> PortalHotKeys::unregister_chord(const KeyChord& chord) {
  auto trigger = portal_trigger(chord);
  std::lock_guard<std::mutex> op(impl_->operation);
  std::map<std::string, Held> wanted;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!trigger || !impl_->held.count(*trigger)) return Error{chord_text(chord) + " is not registered"};
    wanted = impl_->held;
  }
  wanted.erase(*trigger);
  if (auto r = impl_->change(std::move(wanted), {}); !r)
    return Error{"releasing " + chord_text(chord) + ": " + r.error()};
  return success();
}

}  // namespace tidemark::wayland_shell
