#include "platform/linux/portal_keyboard.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/portal_bus.h"

namespace tidemark::linux_shell {

namespace {

constexpr const char* REMOTE_DESKTOP_IFACE = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 DEVICE_KEYBOARD = 1;
// Until the user takes the permission back (version 2 of the interface).
constexpr guint32 PERSIST_UNTIL_REVOKED = 2;
constexpr guint32 PERSIST_SINCE_VERSION = 2;

std::string lookup_text(GVariant* dict, const char* key) {
  const gchar* v = nullptr;
  if (dict && (g_variant_lookup(dict, key, "&s", &v) || g_variant_lookup(dict, key, "&o", &v))) return v;
  return {};
}

GVariant* token_options(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

}  // namespace

struct PortalKeyboard::Impl {
  Limits limits;

  std::mutex mutex;     // guards `session`, shared with the bus's thread
  std::string session;  // the started session's handle; empty when none

  std::mutex operation;  // one opening or key at a time
  std::optional<guint32> version;
  std::string restore_token;  // a reopened session asks no one
  std::string token_file;     // where it outlives the run; none when empty
  std::atomic<bool> refused{false};
  std::string refusal;
  std::atomic<bool> stopping{false};

  PortalBus portal;
  std::thread opener;  // open_soon's

  Impl(std::string address, Limits l, std::string file)
      : limits(l),
        token_file(std::move(file)),
        portal(std::move(address), "the desktop's remote desktop service", l.call,
               {{PORTAL_SESSION_IFACE, "Closed", nullptr,
                 [this](const std::string& path, const std::string&, GVariant*) { on_closed(path); }}}) {}

  ~Impl() {
    {
      // An opening underway is cut short instead: the bus's end closes its session.
      std::unique_lock<std::mutex> op(operation, std::try_to_lock);
      if (op.owns_lock()) close_session();
    }
    stopping = true;
    portal.cancel();
    if (opener.joinable()) opener.join();
  }

  // The token is a standing permission to type: only the user may read it.
  // Written whole or not at all; a failure costs the next run a dialog.
  void keep_token() const {
    namespace fs = std::filesystem;
    if (token_file.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(token_file).parent_path(), ec);
    const std::string part = token_file + ".new";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    const std::string text = restore_token + "\n";
    if (ok) ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) fs::rename(part, token_file, ec);
    if (!ok || ec) {
      std::cerr << "desktop: the RemoteDesktop portal's permission could not be kept in " << token_file
                << "; the next run asks again" << std::endl;
      fs::remove(part, ec);
    }
  }

  void on_closed(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (path != session) return;
    session.clear();
    std::cerr << "desktop: the desktop closed the remote desktop session; the next paste opens it again" << std::endl;
  }

  std::string current() {
    std::lock_guard<std::mutex> lock(mutex);
    return session;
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

  guint32 interface_version() {
    if (!version) {
      version = 1;
      auto r = portal.call(PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", REMOTE_DESKTOP_IFACE, "version"), G_VARIANT_TYPE("(v)"));
      if (r) {
        GVariant* v = nullptr;
        g_variant_get(r->get(), "(v)", &v);
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(v);
        g_variant_unref(v);
      }
    }
    return *version;
  }

  // Says once why there will be no keys, and asks no more.
  Error refuse(const std::string& why) {
    refusal = why;
    refused = true;
    std::cerr << "desktop: the RemoteDesktop portal gave no keyboard (" << why << "): a paste only sets the clipboard"
              << std::endl;
    return Error{why};
  }

  Result<VariantRef> notify(std::uint32_t evdev_code, bool down) {
    const std::string handle = current();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    return portal.call(PORTAL_NAME, PORTAL_PATH, REMOTE_DESKTOP_IFACE, "NotifyKeyboardKeycode",
                       g_variant_new("(oa{sv}iu)", handle.c_str(), &options, static_cast<gint32>(evdev_code),
                                     down ? 1u : 0u),
                       nullptr);
  }

  // With `operation` held.
  Result<void> open_locked() {
    if (refused) return Error{refusal};
    if (!current().empty()) return success();

    std::string token = portal.next_handle_token();
    GVariantBuilder create;
    g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&create, "{sv}", "session_handle_token",
                          g_variant_new_string(portal.next_handle_token().c_str()));
    auto created = portal.request(REMOTE_DESKTOP_IFACE, "CreateSession", g_variant_new("(a{sv})", &create), token,
                                  limits.answer);
    if (!created) return Error{created.error()};
    if (created->code != 0) return refuse("CreateSession: " + portal_response_text(created->code));
    const std::string handle = lookup_text(created->results.get(), "session_handle");
    if (handle.empty()) return Error{"CreateSession: the desktop named no session"};
    // From here on a Closed of the session is noticed.
    {
      std::lock_guard<std::mutex> lock(mutex);
      session = handle;
    }
    auto failed = [&](Error e) {
      close_session();
      return e;
    };

    token = portal.next_handle_token();
    GVariantBuilder select;
    g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(DEVICE_KEYBOARD));
    if (interface_version() >= PERSIST_SINCE_VERSION) {
      g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(PERSIST_UNTIL_REVOKED));
      if (!restore_token.empty())
        g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
    }
    auto selected = portal.request(REMOTE_DESKTOP_IFACE, "SelectDevices",
                                   g_variant_new("(oa{sv})", handle.c_str(), &select), token, limits.answer);
    if (!selected) return failed(Error{selected.error()});
    if (selected->code != 0) {
      close_session();
      return refuse("SelectDevices: " + portal_response_text(selected->code));
    }

    token = portal.next_handle_token();
    auto started = portal.request(REMOTE_DESKTOP_IFACE, "Start",
                                  g_variant_new("(os@a{sv})", handle.c_str(), "", token_options(token)), token,
                                  limits.start);
    if (!started) return failed(Error{started.error()});
    if (started->code != 0) {
      close_session();
      return refuse("Start: " + portal_response_text(started->code));
    }
    guint32 devices = DEVICE_KEYBOARD;
    g_variant_lookup(started->results.get(), "devices", "u", &devices);
    if (!(devices & DEVICE_KEYBOARD)) {
      close_session();
      return refuse("Start: the desktop granted no keyboard");
    }
    if (std::string t = lookup_text(started->results.get(), "restore_token"); !t.empty() && t != restore_token) {
      restore_token = t;
      keep_token();
    }
    // Closed before it started: the next key opens another.
    if (current() != handle) return Error{"the desktop closed the remote desktop session as it started"};
    return success();
  }
};

PortalKeyboard::PortalKeyboard(std::string bus_address, Limits limits, std::string token_file)
    : impl_(std::make_unique<Impl>(std::move(bus_address), limits, std::move(token_file))) {
  if (impl_->token_file.empty()) return;
  std::ifstream in(impl_->token_file);
  std::getline(in, impl_->restore_token);
}

std::string PortalKeyboard::default_token_file() {
  namespace fs = std::filesystem;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (state && *state == '/') base = state;
  else if (home && *home) base = fs::path(home) / ".local" / "state";
  else return {};
  return (base / "tidemark" / "remote-desktop-token").string();
}

PortalKeyboard::~PortalKeyboard() = default;

bool PortalKeyboard::available(const std::string& bus_address) {
  VariantRef v = portal_property(bus_address, REMOTE_DESKTOP_IFACE, "AvailableDeviceTypes", std::chrono::seconds(5));
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(v.get()) & DEVICE_KEYBOARD);
}

void PortalKeyboard::open_soon() {
  if (impl_->opener.joinable()) return;
  impl_->opener = std::thread([impl = impl_.get()] {
    std::lock_guard<std::mutex> op(impl->operation);
    auto r = impl->open_locked();
    if (impl->stopping) return;
    if (r)
      std::cerr << "desktop: the RemoteDesktop portal gave a keyboard for pastes" << std::endl;
    else if (!impl->refused)  // a refusal has been said already
      std::cerr << "desktop: the RemoteDesktop portal's session did not open (" << r.error()
                << "); the next paste tries again" << std::endl;
  });
}

Result<void> PortalKeyboard::open() {
  std::lock_guard<std::mutex> op(impl_->operation);
  return impl_->open_locked();
}

Result<void> PortalKeyboard::key(std::uint32_t evdev_code, bool down) {
  std::lock_guard<std::mutex> op(impl_->operation);
  if (auto r = impl_->open_locked(); !r) return r;
  auto sent = impl_->notify(evdev_code, down);
  if (!sent && !impl_->stopping) {
    // The portal may have ended the session before its Closed arrived here:
    // once more in a session of its own.
    impl_->close_session();
    if (auto r = impl_->open_locked(); !r) return r;
    sent = impl_->notify(evdev_code, down);
  }
  if (!sent) return Error{sent.error()};
  return success();
}

bool PortalKeyboard::usable() const { return !impl_->refused; }

bool PortalKeyboard::session_open() const { return !impl_->current().empty(); }

}  // namespace tidemark::linux_shell
