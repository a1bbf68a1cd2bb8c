#pragma once
// The one road to desktop services on the session bus (the portals, mutter's
// remote desktop, the tray's StatusNotifier watcher): a private connection
// (the process's shared one belongs to GTK's thread) made within a limit,
// calls with a limit, and errors as text. A bus that never finishes its
// hello is given up once the limit has passed.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"

namespace tidemark::linux_shell {

// A GVariant reference that lets go of itself (floating ones are sunk).
using VariantRef = std::shared_ptr<GVariant>;
VariantRef take_variant(GVariant* v);

// The error's message, and the error cleared; "unknown error" for none.
std::string take_error(GError*& error);

// The session bus's address when `address` is empty; empty when there is none.
std::string bus_address_or_session(const std::string& address);

// Runs what is ready on `context` and returns.
void pump(GMainContext* context);

// A private connection with message-bus semantics and a hello, to `address`
// (the session bus when empty), made within `limit` while waiting on
// `context` (pushed as the thread's default meanwhile: the connection's
// signals arrive there). `cancel`, when given, ends the wait early too.
Result<GDBusConnection*> connect_private_bus(const std::string& address, GMainContext* context,
                                             std::chrono::milliseconds limit, GCancellable* cancel = nullptr);

// Closes and lets go of a connection from connect_private_bus.
void close_private_bus(GDBusConnection* bus);

// One method call, answered within `limit`; `parameters` is consumed. The
// error names the method.
Result<VariantRef> call_method(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                               const char* method, GVariant* parameters, const GVariantType* reply,
                               std::chrono::milliseconds limit, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE,
                               GCancellable* cancel = nullptr);

// Whether `name` has an owner on the bus at `address` (the session bus when
// empty), asked on a connection of its own within `limit`; false when the
// bus cannot be asked.
bool name_has_owner(const std::string& address, const char* name, std::chrono::milliseconds limit);

}  // namespace tidemark::linux_shell
