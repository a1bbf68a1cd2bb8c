#include "platform/linux/portal_hotkeys.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "lib/key_chord.h"
#include "platform/linux/portal_bus.h"

namespace tidemark::linux_shell {

namespace {

constexpr const char* SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts";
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

Answer read_answer(const PortalResponse& response) {
  Answer answer;
  answer.code = response.code;
  GVariant* results = response.results.get();
  const gchar* handle = nullptr;
  if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
      g_variant_lookup(results, "session_handle", "&o", &handle))
    answer.session_handle = handle;
  if (GVariant* s = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
    read_shortcuts(s, answer);
    g_variant_unref(s);
  }
  return answer;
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
  Post post;
  Limits limits;

  std::mutex mutex;  // guards what follows, shared with the bus's thread
  std::string session;                // the open session's handle
  std::map<std::string, Held> held;   // shortcut id -> chord

  std::mutex operation;  // one registration or release at a time
  // The portal would not make a session at all (refused, an error, or no
  // answer), which says nothing of the chord asked for.
  std::atomic<bool> service_failed{false};
  // A dialog of the desktop asked the person for a chord and the answer left
  // it without a key (cancelled, no key, or never answered): no further
  // dialog is asked for in this run, so a fall-back chord is never a second
  // dialog. Under `operation`.
  bool dialog_answered = false;
  bool dialog_shown = false;  // by the last open_session
  bool dialog_pending = false;  // the last open_session's dialog had no answer yet

  // Last: its thread, which calls on_key, ends before the rest goes.
  PortalBus portal;

  Impl(std::string address, Post p, Limits l)
      : post(std::move(p)),
        limits(l),
        portal(std::move(address), "the desktop's shortcut service", l.call,
               {{SHORTCUTS_IFACE, "Activated", PORTAL_PATH,
                 [this](const std::string&, const std::string& m, GVariant* v) { on_key(m, v); }},
                {SHORTCUTS_IFACE, "Deactivated", PORTAL_PATH,
                 [this](const std::string&, const std::string& m, GVariant* v) { on_key(m, v); }}}) {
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
  }

  ~Impl() { close_session(); }

  void on_key(const std::string& member, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session_path = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session_path, &id, nullptr, nullptr);
    const KeyState state = member == "Activated" ? KeyState::Pressed : KeyState::Released;
    KeyChord chord;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (session != session_path) return;
      auto it = held.find(id);
      if (it == held.end() || !it->second.handler) return;
      chord = it->second.chord;
      handler = it->second.handler;
    }
    post([chord, handler, state] { handler(chord, state); });
  }

  // Calls a method of the portal that answers with a request, and waits for
  // its Response. `parameters` is consumed.
  Result<Answer> request(const char* method, GVariant* parameters, const std::string& token,
                         std::chrono::milliseconds answer_limit) {
    auto response = portal.request(SHORTCUTS_IFACE, method, parameters, token, answer_limit);
    if (!response) return Error{response.error()};
    return read_answer(*response);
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
    if (handle.empty()) return;
    (void)portal.call(PORTAL_NAME, handle.c_str(), PORTAL_SESSION_IFACE, "Close", nullptr, nullptr);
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
    const std::string token = portal.next_handle_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(SESSION_TOKEN));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(set));
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), token,
                           limits.answer);
    if (!created || (created->code != 0 && created->code != 1)) service_failed = true;
    if (!created) return Error{created.error()};
    if (created->code != 0) return Error{"CreateSession: " + portal_response_text(created->code)};
    if (created->session_handle.empty()) return Error{"CreateSession: the desktop named no session"};
    const std::string handle = created->session_handle;
    {
      std::lock_guard<std::mutex> lock(mutex);
      session = handle;
    }

    Answer granted = *created;
    if (!granted.has_shortcuts) {
      const std::string list_token = portal.next_handle_token();
      GVariantBuilder list_options;
      g_variant_builder_init(&list_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&list_options, "{sv}", "handle_token", g_variant_new_string(list_token.c_str()));
      auto listed = request("ListShortcuts",
                            g_variant_new("(oa{sv})", handle.c_str(), &list_options), list_token, limits.answer);
      if (!listed) return Error{listed.error()};
      if (listed->code != 0) return Error{"ListShortcuts: " + portal_response_text(listed->code)};
      granted = *listed;
    }
    bool all_listed = true;
    for (const auto& [id, h] : set) all_listed = all_listed && granted.triggers.count(id) != 0;
    dialog_shown = false;
    if (!all_listed) {
      if (dialog_answered)
        return Error{"the desktop asked once already, in its shortcut dialog; no second dialog (a key can be set "
                     "in the desktop's shortcut settings)"};
      dialog_shown = true;
      std::fprintf(stderr, "tidemark: waiting for the answer in the desktop's shortcut dialog\n");
      const std::string bind_token = portal.next_handle_token();
      GVariantBuilder bind_options;
      g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
      auto bound = request("BindShortcuts",
                           g_variant_new("(o@a(sa{sv})sa{sv})", handle.c_str(), shortcuts_variant(set), "",
                                         &bind_options),
                           bind_token, limits.bind);
      if (!bound && bound.error().find("no answer") != std::string::npos) {
        // The dialog is still open: the person's answer, whenever it comes,
        // decides. The session is kept and the chords counted as held, so
        // start-up goes on and no fall-back chord brings a second dialog.
        std::fprintf(stderr,
                     "tidemark: the desktop's shortcut dialog is still open; the shortcut works once it is answered\n");
        dialog_pending = true;
        auto pending = granted.triggers;
        for (const auto& [id, h] : set)
          if (pending[id].empty()) pending[id] = h.trigger;
        return pending;
      }
      if (!bound) return Error{bound.error()};
      if (bound->code != 0) return Error{"BindShortcuts: " + portal_response_text(bound->code)};
      granted = *bound;
    }
    return granted.triggers;
  }

  // KDE's portal (5.27) reports the trigger it asked for even when
  // kglobalaccel refused the key (held by another component, KWin's Alt+Tab
  // say); kglobalaccel itself knows. Nothing when it is not there to ask, or
  // does not know the shortcut (the portal's word stands then).
  // The kglobalaccel component the portal files our shortcuts under: Plasma
  // 6 names it after the app id the program registered ("com.ferngate.app",
  // at /component/com_ferngate_app), 5.27 after the session's token. The
  // first that kglobalaccel has; nothing when it has neither.
  std::optional<std::pair<std::string, VariantRef>> kde_component() {
    for (std::string name : {std::string(PORTAL_APP_ID), std::string(SESSION_TOKEN)}) {
      std::string path = "/component/" + name;
      for (char& c : path)
        if (c == '.' || c == '-') c = '_';
      auto reply = portal.call("org.kde.kglobalaccel", path.c_str(), "org.kde.kglobalaccel.Component",
                               "allShortcutInfos", nullptr, G_VARIANT_TYPE("(a(ssssssaiai))"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START);
      if (reply) return std::pair{name, *reply};
    }
    return std::nullopt;
  }

  std::optional<bool> kde_key_assigned(const std::string& id) {
    auto component = kde_component();
    if (!component) return std::nullopt;
    const VariantRef reply = component->second;
    GVariant* r = reply.get();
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
    return assigned;
  }

  // kglobalaccel keeps a released shortcut's key for us (and a line in the
  // system settings) after its session is gone; a chord this program no
  // longer holds, or could not get, is taken out of it.
  void kde_forget(const std::string& id) {
    auto component = kde_component();
    if (!component) return;
    (void)portal.call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
                      g_variant_new("(ss)", component->first.c_str(), id.c_str()), G_VARIANT_TYPE("(b)"),
                      G_DBUS_CALL_FLAGS_NO_AUTO_START);
  }

  Result<void> change(std::map<std::string, Held> wanted, const std::string& must_have) {
    std::map<std::string, Held> before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = held;
    }
    dialog_pending = false;
    auto granted = open_session(wanted);
    const bool asked = dialog_shown;
    dialog_shown = false;
    std::string failure;
    if (!granted) {
      failure = granted.error();
    } else if (!must_have.empty() && !dialog_pending) {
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
    if (!failure.empty() && asked) dialog_answered = true;
    if (!failure.empty()) return Error{failure};
    return success();
  }
};

PortalHotKeys::PortalHotKeys(std::string bus_address, Post post, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(bus_address), std::move(post), limits)) {}

PortalHotKeys::~PortalHotKeys() = default;

bool PortalHotKeys::available(const std::string& bus_address) {
  VariantRef v = portal_property(bus_address, SHORTCUTS_IFACE, "version", std::chrono::seconds(5));
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v.get()) >= 1;
}

bool PortalHotKeys::service_failed() const { return impl_->service_failed || !impl_->portal.connection(); }

Result<void> PortalHotKeys::register_chord(const KeyChord& chord, Handler handler) {
  auto trigger = portal_trigger(chord);
  if (!trigger) return Error{"the desktop's shortcut service cannot take " + chord_text(chord)};
  std::lock_guard<std::mutex> op(impl_->operation);
  if (!impl_->portal.connection()) return Error{"no desktop shortcut service: " + impl_->portal.broken()};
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

PortalOrElseHotKeys::PortalOrElseHotKeys(std::unique_ptr<PortalHotKeys> portal, std::unique_ptr<HotKeys> fallback,
                                         std::string fallback_name)
    : portal_(std::move(portal)), fallback_(std::move(fallback)), fallback_name_(std::move(fallback_name)) {}

Result<void> PortalOrElseHotKeys::register_chord(const KeyChord& chord, Handler handler) {
  if (!fell_back_) {
    auto r = portal_->register_chord(chord, handler);
    if (r || !portal_->service_failed()) return r;
    fell_back_ = true;
    std::fprintf(stderr, "tidemark: the desktop's shortcut service failed (%s): %s\n", r.error().c_str(),
                 fallback_name_.c_str());
  }
  return fallback_->register_chord(chord, std::move(handler));
}

Result<void> PortalOrElseHotKeys::unregister_chord(const KeyChord& chord) {
  return fell_back_ ? fallback_->unregister_chord(chord) : portal_->unregister_chord(chord);
}

}  // namespace tidemark::linux_shell
