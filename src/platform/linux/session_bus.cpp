#include "platform/linux/session_bus.h"

namespace tidemark::linux_shell {

VariantRef take_variant(GVariant* v) {
  if (!v) return {};
  return VariantRef(g_variant_ref_sink(v), g_variant_unref);
}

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

Result<GDBusConnection*> connect_private_bus(const std::string& address, GMainContext* context,
                                             std::chrono::milliseconds limit, GCancellable* cancel) {
  const std::string where = bus_address_or_session(address);
  if (where.empty()) return Error{"no session bus"};
  struct Connecting {
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
  } connecting;
  // Ours, so that the timer cancels this connection only; the caller's
  // cancellation is passed on to it.
  GCancellable* mine = g_cancellable_new();
  const gulong forwarded =
      cancel ? g_cancellable_connect(cancel, G_CALLBACK(+[](GCancellable*, gpointer m) {
                                       g_cancellable_cancel(static_cast<GCancellable*>(m));
                                     }),
                                     mine, nullptr)
             : 0;
  g_main_context_push_thread_default(context);
  g_dbus_connection_new_for_address(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, mine,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Connecting*>(data);
        c->bus = g_dbus_connection_new_for_address_finish(result, &c->error);
        c->done = true;
      },
      &connecting);
  bool timed_out = false;
  struct Timer {
    GCancellable* cancel;
    bool* fired;
  } timer_data{mine, &timed_out};
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer t) -> gboolean {
        auto* timer = static_cast<Timer*>(t);
        *timer->fired = true;
        g_cancellable_cancel(timer->cancel);
        return G_SOURCE_REMOVE;
      },
      &timer_data, nullptr);
  g_source_attach(timer, context);
  while (!connecting.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  if (cancel) g_cancellable_disconnect(cancel, forwarded);
  g_object_unref(mine);
  if (!connecting.bus) {
    std::string why = timed_out ? "the session bus did not answer within " + std::to_string(limit.count()) + " ms"
                                : take_error(connecting.error);
    g_clear_error(&connecting.error);
    return Error{std::move(why)};
  }
  return connecting.bus;
}

void close_private_bus(GDBusConnection* bus) {
  if (!bus) return;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

Result<VariantRef> call_method(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                               const char* method, GVariant* parameters, const GVariantType* reply,
                               std::chrono::milliseconds limit, GDBusCallFlags flags, GCancellable* cancel) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, iface, method, parameters, reply, flags,
                                            static_cast<int>(limit.count()), cancel, &error);
  if (!r) return Error{std::string(method) + " failed: " + take_error(error)};
  return VariantRef(r, g_variant_unref);
}

bool name_has_owner(const std::string& address, const char* name, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_new();
  bool owned = false;
  if (auto bus = connect_private_bus(address, context, limit)) {
    auto r = call_method(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), limit);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r->get(), "(b)", &has);
      owned = has;
    }
    close_private_bus(*bus);
  }
  pump(context);
  g_main_context_unref(context);
  return owned;
}

}  // namespace tidemark::linux_shell
