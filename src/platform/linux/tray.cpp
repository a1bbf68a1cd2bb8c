#include "platform/linux/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <iostream>
#include <string_view>

#include "platform/linux/session_bus.h"

namespace tidemark::linux_shell {

// At most one of indicator and status_icon is set, and both may be null. embed_check is the id of
// the pending timer, 0 when none is pending.
struct Tray::Impl {
  TrayConfig config;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  guint embed_check = 0;
};

namespace {

// Whether a StatusNotifier host is listening on the session bus.
bool status_notifier_watcher_present() {
  return name_has_owner({}, "org.kde.StatusNotifierWatcher", std::chrono::milliseconds(2000));
}

// Newer AppIndicator builds warn on start that the GTK flavour is deprecated
// in favour of a GLib-only one. That one exports its menu as a GMenuModel,
// which neither KDE's tray nor GNOME's AppIndicator extension reads: the GTK
// flavour stays, and its one note to developers is not shown to users.
void pass_over_deprecation_note(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && std::string_view(message).starts_with("libayatana-appindicator is deprecated")) return;
  g_log_default_handler(domain, level, message, nullptr);
}

// GDK numbers the buttons 1 left, 2 middle, 3 right; other numbers, such as 8, also come out as
// Left.
MouseButton button_of(guint b) {
  if (b == 3) return MouseButton::Right;
  if (b == 2) return MouseButton::Middle;
  return MouseButton::Left;
}

}  // namespace

namespace tray_callbacks {

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  // The id was attached to the item by the constructor, so one handler serves the whole menu.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tidemark-id"));
  if (impl->config.on_menu_event && id) impl->config.on_menu_event(id);
}

gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  // GDK sends the ordinary presses of a double click too, so a listener sees Click for both before
  // DoubleClick arrives.
  const TrayIconEvent ev{e->type == GDK_2BUTTON_PRESS ? TrayEventKind::DoubleClick : TrayEventKind::Click,
                         button_of(e->button), ButtonState::Down};
  if (impl->config.on_icon_event) impl->config.on_icon_event(ev);
  return FALSE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  // The listener hears of the release before the menu opens. The indicator path has no such
  // events: there the host shows the menu and only menu choices come back.
  if (impl->config.on_icon_event) impl->config.on_icon_event({TrayEventKind::Click, button_of(e->button), ButtonState::Up});
  // Either button's release opens the menu.
  if (e->button == 1 || e->button == 3) gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

gboolean check_embedded(gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared; remove() would otherwise try
  // to cancel a source that is gone.
  impl->embed_check = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // No tray host is no reason to stop: the shortcut still brings the launcher up.
  if (impl->status_icon && !gtk_status_icon_is_embedded(impl->status_icon))
    std::cerr << "No system tray found: the tray icon is not shown; the shortcut still opens the launcher" << std::endl;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return G_SOURCE_REMOVE;
}

}  // namespace tray_callbacks

Tray::Tray(TrayConfig config, const std::filesystem::path& icon_dir, bool xembed) : impl_(new Impl{std::move(config)}) {
  impl_->menu = gtk_menu_new();
  for (const auto& entry : impl_->config.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    g_object_set_data_full(G_OBJECT(item), "tidemark-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(tray_callbacks::on_menu_item), impl_);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
  }
  gtk_widget_show_all(impl_->menu);
  g_object_ref_sink(impl_->menu);

  if (status_notifier_watcher_present()) {
    static const guint note_filter = g_log_set_handler("libayatana-appindicator", G_LOG_LEVEL_WARNING,
                                                       pass_over_deprecation_note, nullptr);
    (void)note_filter;
    impl_->indicator = app_indicator_new_with_path("com.ferngate.app", "tidemark",
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    app_indicator_set_title(impl_->indicator, impl_->config.tooltip.c_str());
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return;
  }
  // XEmbed trays are X11's: on Wayland only a StatusNotifier host shows the icon.
  if (!xembed) {
    std::cerr << "No system tray found: the tray icon is not shown; the shortcut still opens the launcher" << std::endl;
    return;
  }

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  impl_->status_icon = gtk_status_icon_new_from_file((icon_dir / "tidemark.png").c_str());
  gtk_status_icon_set_tooltip_text(impl_->status_icon, impl_->config.tooltip.c_str());
  gtk_status_icon_set_title(impl_->status_icon, impl_->config.tooltip.c_str());
  // No gtk_status_icon_set_name: the icon is shown already, so it would build
  // the icon's window anew, and GTK counts the old window's pending resize
  // against the new one; when the tray maps it, GDK logs a critical. The
  // window class GTK gives it from the program name names us anyway.
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(impl_->status_icon, "button-press-event", G_CALLBACK(tray_callbacks::on_press), impl_);
  g_signal_connect(impl_->status_icon, "button-release-event", G_CALLBACK(tray_callbacks::on_release), impl_);
  impl_->embed_check = g_timeout_add_seconds(3, tray_callbacks::check_embedded, impl_);
}

// Each handle is cleared once dropped, so a second call, as from the destructor after an explicit
// one, finds nothing to do. The menu stays, since the destructor releases it.
void Tray::remove() {
  if (impl_->embed_check) g_source_remove(impl_->embed_check);
  impl_->embed_check = 0;
  if (impl_->indicator) {
    // Passive tells the host to hide the icon before our reference goes.
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl_->indicator);
    impl_->indicator = nullptr;
  }
  if (impl_->status_icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(impl_->status_icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(impl_->status_icon);
    impl_->status_icon = nullptr;
  }
}

Tray::~Tray() {
  remove();
  // Released after remove(), so the icon goes before the menu it used.
  if (impl_->menu) g_object_unref(impl_->menu);
  delete impl_;
}

}  // namespace tidemark::linux_shell
