/*
 * Finds out what a compositor supports by opening a short-lived connection, listening to its
 * registry for one round trip and closing it again. Each announced name is looked up in a table
 * that ties it to a flag, so nothing is bound and versions are ignored. describe() then turns the
 * flags into text for the log.
 */
#include "platform/wayland/compositor.h"

#include <wayland-client.h>

#include <cstring>
#include <vector>

namespace tidemark::wayland_shell {

namespace {

struct Global {
  const char* interface;
  bool CompositorOffers::*field;
};
const Global GLOBALS[] = {
    {"ext_data_control_manager_v1", &CompositorOffers::ext_data_control},
    {"zwlr_data_control_manager_v1", &CompositorOffers::wlr_data_control},
    {"zwp_virtual_keyboard_manager_v1", &CompositorOffers::virtual_keyboard},
    {"zwlr_foreign_toplevel_manager_v1", &CompositorOffers::foreign_toplevel},
    {"zwlr_layer_shell_v1", &CompositorOffers::layer_shell},
    {"org_kde_kwin_fake_input", &CompositorOffers::kde_fake_input},
    {"org_kde_plasma_window_management", &CompositorOffers::plasma_window_management},
};

void global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto* offers = static_cast<CompositorOffers*>(data);
  for (const Global& g : GLOBALS)
    if (std::strcmp(interface, g.interface) == 0) offers->*g.field = true;
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener LISTENER = {global, global_remove};

}  // namespace

std::string CompositorOffers::describe() const {
  std::vector<const char*> parts;
  if (ext_data_control) parts.push_back("data-control (ext)");
  if (wlr_data_control) parts.push_back("data-control (wlr)");
  if (virtual_keyboard) parts.push_back("virtual keyboard");
  if (foreign_toplevel) parts.push_back("foreign toplevel");
  if (layer_shell) parts.push_back("layer-shell");
  if (kde_fake_input) parts.push_back("KDE fake input");
  if (plasma_window_management) parts.push_back("Plasma window management");
  if (parts.empty()) return "none of data-control, virtual keyboard, foreign toplevel, layer-shell, KDE fake input";
  std::string out;
  // The separator goes before each part but the first: ext_data_control and layer_shell give
  // "data-control (ext), layer-shell".
  for (const char* p : parts) out += (out.empty() ? "" : ", ") + std::string(p);
  return out;
}

std::optional<CompositorOffers> probe_compositor(const std::string& display_name) {
  wl_display* d = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (!d) return std::nullopt;
  CompositorOffers offers;
  wl_registry* registry = wl_display_get_registry(d);
  wl_registry_add_listener(registry, &LISTENER, &offers);
  // The reply comes after the registry's first burst of globals, so one trip sees them all. offers
  // lives on this stack and must outlast the listener.
  const bool answered = wl_display_roundtrip(d) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(d);
  // A broken trip gives nothing, not all-false offers that would read as a compositor without
  // these globals.
  if (!answered) return std::nullopt;
  return offers;
}

}  // namespace tidemark::wayland_shell
