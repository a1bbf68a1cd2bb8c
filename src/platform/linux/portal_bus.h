#pragma once
// What every desktop portal interface here shares: a private connection to
// the session bus (session_bus.h), a thread and main context of its own on
// which signals arrive, and the
// exchange by which the portal answers most methods: the call names a
// Request object, whose Response signal later carries the outcome. Every
// wait is bounded, and ends early when the owner goes.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/linux/session_bus.h"

namespace tidemark::linux_shell {

inline constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* PORTAL_SESSION_IFACE = "org.freedesktop.portal.Session";
// The name the portal knows the program by: its menu entry's.
inline constexpr const char* PORTAL_APP_ID = "com.ferngate.app";

// What a Response carried: 0 success, 1 cancelled by the user, 2 otherwise
// ended; `results` is an a{sv}.
struct PortalResponse {
  guint32 code = 2;
  VariantRef results;
};

// "the user cancelled it" or "the desktop refused it (response N)".
std::string portal_response_text(guint32 code);

// One property of the portal's interface, read on a connection of its own
// (the bus may start the portal for it); nothing when it cannot be read.
VariantRef portal_property(const std::string& bus_address, const char* iface, const char* name,
                           std::chrono::milliseconds limit);

class PortalBus {
 public:
  // Runs on the bus's own thread; `parameters` belong to the caller.
  using SignalHandler = std::function<void(const std::string& path, const std::string& member, GVariant* parameters)>;
  struct Subscription {
    const char* iface;
    const char* member;  // nullptr: every member
    const char* path;    // nullptr: every object
    SignalHandler handler;
  };

  // `service` names the portal in errors ("the desktop's shortcut service").
  // The subscriptions are made before any call can be. The connection is
  // registered with the portal's host registry first (see register_app()).
  PortalBus(std::string address, std::string service, std::chrono::milliseconds call_limit,
            std::vector<Subscription> subscriptions = {});
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // Null when there is no bus; `broken()` says why.
  GDBusConnection* connection() const { return bus_; }
  const std::string& broken() const { return broken_; }

  // A fresh handle_token for a request's options.
  std::string next_handle_token();

  // Calls a method of the portal that answers with a request, and waits up
  // to `answer_limit` for its Response. `parameters` is consumed.
  Result<PortalResponse> request(const char* iface, const char* method, GVariant* parameters,
                                 const std::string& token, std::chrono::milliseconds answer_limit);
  // A plain call with the call limit; `parameters` is consumed.
  Result<VariantRef> call(const char* bus_name, const char* path, const char* iface, const char* method,
                          GVariant* parameters, const GVariantType* reply,
                          GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE);

  // Ends every wait now and refuses new ones (the owner is going away).
  void cancel();

 private:
  void run(std::promise<void>& ready);
  // A program started outside an app-<id> scope (a terminal, a script) has
  // no app id for portals 1.21 and later, which then refuse sessions; it
  // names itself on each connection before any other call. Older portals
  // lack the method; a connection the portal already knows keeps its id.
  void register_app(GDBusConnection* c);
  static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data);
  std::string request_path(const std::string& token) const;

  const std::string address_;
  const std::string service_;
  const std::chrono::milliseconds call_limit_;
  std::vector<Subscription> subscriptions_;

  GMainContext* context_ = g_main_context_new();
  std::atomic<bool> stopping_{false};
  GCancellable* cancel_ = g_cancellable_new();
  std::thread worker_;
  GDBusConnection* bus_ = nullptr;  // set once by the worker before it is ready
  std::string sender_;              // our unique name as a path element
  std::string broken_;

  std::mutex mutex_;
  std::condition_variable arrived_cv_;
  std::map<std::string, PortalResponse> arrived_;  // request path -> its Response
  unsigned next_token_ = 0;
};

}  // namespace tidemark::linux_shell
