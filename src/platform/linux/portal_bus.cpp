#include "platform/linux/portal_bus.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tidemark::linux_shell {

namespace {

constexpr const char* REQUEST_IFACE = "org.freedesktop.portal.Request";

// ":1.42" -> "1_42", as the portal writes the caller into request paths.
std::string sender_element(const char* unique_name) {
  std::string out;
  for (const char* p = unique_name; p && *p; ++p) {
    if (*p == ':') continue;
    out += *p == '.' ? '_' : *p;
  }
  return out;
}

}  // namespace

std::string portal_response_text(guint32 code) {
  if (code == 1) return "the user cancelled it";
  return "the desktop refused it (response " + std::to_string(code) + ")";
}

VariantRef portal_property(const std::string& bus_address, const char* iface, const char* name,
                           std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_new();
  VariantRef value;
  if (auto bus = connect_private_bus(bus_address, context, limit)) {
    auto r = call_method(*bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"), limit);
    if (r) {
      GVariant* v = nullptr;
      g_variant_get(r->get(), "(v)", &v);
      value = VariantRef(v, g_variant_unref);
    }
    close_private_bus(*bus);
  }
  pump(context);
  g_main_context_unref(context);
  return value;
}

PortalBus::PortalBus(std::string address, std::string service, std::chrono::milliseconds call_limit,
                     std::vector<Subscription> subscriptions)
    : address_(std::move(address)),
      service_(std::move(service)),
      call_limit_(call_limit),
      subscriptions_(std::move(subscriptions)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] { run(ready); });
  if (started.wait_for(call_limit_) != std::future_status::ready) {
    // A bus that never finishes the hello: give up on it, and let the
    // worker end once the cancellation reaches it.
    g_cancellable_cancel(cancel_);
    started.wait();
  }
}

PortalBus::~PortalBus() {
  cancel();
  // A flag, not g_main_loop_quit: a quit before the loop runs is lost.
  g_main_context_wakeup(context_);
  if (worker_.joinable()) worker_.join();
  g_main_context_unref(context_);
  g_object_unref(cancel_);
}

void PortalBus::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  g_cancellable_cancel(cancel_);
  arrived_cv_.notify_all();
}

void PortalBus::run(std::promise<void>& ready) {
  g_main_context_push_thread_default(context_);
  auto connected = connect_private_bus(address_, context_, call_limit_, cancel_);
  GDBusConnection* c = connected ? *connected : nullptr;
  std::vector<guint> ids;
  if (c) {
    sender_ = sender_element(g_dbus_connection_get_unique_name(c));
    // Subscribed before any call, so no Response can come too early.
    ids.push_back(g_dbus_connection_signal_subscribe(
        c, PORTAL_NAME, REQUEST_IFACE, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* self = static_cast<PortalBus*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
          const std::string mine = std::string(PORTAL_PATH) + "/request/" + self->sender_ + "/";
          if (std::string(path).rfind(mine, 0) != 0) return;
          PortalResponse response;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
          response.results = VariantRef(results, g_variant_unref);
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->arrived_[path] = std::move(response);
          self->arrived_cv_.notify_all();
        },
        this, nullptr));
    for (Subscription& s : subscriptions_)
      ids.push_back(g_dbus_connection_signal_subscribe(
          c, PORTAL_NAME, s.iface, s.member, s.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
             GVariant* parameters, gpointer data) {
            static_cast<Subscription*>(data)->handler(path, member, parameters);
          },
          &s, nullptr));
    register_app(c);
    bus_ = c;
  } else {
    broken_ = connected.error();
  }
  ready.set_value();
  while (c && !stopping_) g_main_context_iteration(context_, TRUE);
  for (guint id : ids) g_dbus_connection_signal_unsubscribe(c, id);
  if (c) {
    // Ends the portal's sessions of this connection too.
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    // Let the unsubscriptions' last notifications run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_object_unref(c);
  }
  g_main_context_pop_thread_default(context_);
}

void PortalBus::register_app(GDBusConnection* c) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.host.portal.Registry",
                                            "Register", g_variant_new("(sa{sv})", PORTAL_APP_ID, nullptr), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(call_limit_.count()), cancel_,
                                            &error);
  if (r) {
    g_variant_unref(r);
    return;
  }
  const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                     // No portal at all: the calls that follow say so.
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  const std::string why = take_error(error);
  if (older || why.find("already associated") != std::string::npos || why.find("too late") != std::string::npos)
    return;
  static std::once_flag said;
  std::call_once(said, [&] {
    if (why.find("App info not found") != std::string::npos)
      std::fprintf(stderr,
                   "tidemark: the desktop's portals do not know this program: its menu entry %s.desktop is not "
                   "installed (install the package, or copy the build's %s.desktop to ~/.local/share/applications); "
                   "until then they may refuse the shortcut and the keys\n",
                   PORTAL_APP_ID, PORTAL_APP_ID);
    else
      std::fprintf(stderr, "tidemark: the desktop's portals did not take the program's name %s: %s\n", PORTAL_APP_ID,
                   why.c_str());
  });
}

std::string PortalBus::next_handle_token() {
  std::lock_guard<std::mutex> lock(mutex_);
  return "tidemark_" + std::to_string(++next_token_);
}

std::string PortalBus::request_path(const std::string& token) const {
  return std::string(PORTAL_PATH) + "/request/" + sender_ + "/" + token;
}

Result<PortalResponse> PortalBus::request(const char* iface, const char* method, GVariant* parameters,
                                          const std::string& token, std::chrono::milliseconds answer_limit) {
  std::string path = request_path(token);
  auto reply = call(PORTAL_NAME, PORTAL_PATH, iface, method, parameters, G_VARIANT_TYPE("(o)"));
  if (!reply) return Error{reply.error()};
  const gchar* handle = nullptr;
  g_variant_get(reply->get(), "(&o)", &handle);
  // A portal older than handle tokens names the request itself.
  if (path != handle) path = handle;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_cv_.wait_for(lock, answer_limit, [&] { return stopping_ || arrived_.count(path) != 0; }) ||
      !arrived_.count(path))
    return Error{std::string(method) + ": no answer from " + service_};
  PortalResponse response = std::move(arrived_[path]);
  arrived_.erase(path);
  return response;
}

Result<VariantRef> PortalBus::call(const char* bus_name, const char* path, const char* iface, const char* method,
                                   GVariant* parameters, const GVariantType* reply, GDBusCallFlags flags) {
  if (!bus_) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return Error{std::string(method) + ": no " + service_ + ": " + broken_};
  }
  return call_method(bus_, bus_name, path, iface, method, parameters, reply, call_limit_, flags, cancel_);
}

}  // namespace tidemark::linux_shell
