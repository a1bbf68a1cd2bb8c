#include "lib/lifecycle.h"

#include <algorithm>

#include "lib/commands.h"
#include "lib/launcher.h"
#include "lib/shortcuts.h"
#include "lib/watcher.h"
#include "state/storage.h"

namespace tidemark {

int run_application(ApplicationBuilder& builder) {
  builder.add_hotkey_registrar();
  builder.add_autostart_registrar({AUTOSTART_ARG});
  App& app = builder.app();
  builder.add_single_instance(
      [&app](std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); });
  builder.set_commands([&app](const std::string& command, const json& args) { return dispatch(app, command, args); });
  builder.set_start_up([&app] { return start_up(app); });
  auto code = builder.run();
  if (!code) {
    app.print_line(app.err, "error while running tidemark application: " + code.error());
    return 1;
  }
  return *code;
}

bool has_autostart_arg(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), AUTOSTART_ARG) != args.end();
}

bool has_toggle_arg(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), TOGGLE_ARG) != args.end();
}

namespace {

bool start_notice(App& app, std::uint64_t delay_ms, const char* event) {
  return app.platform.threads.spawn([&app, delay_ms, event] {
    app.platform.clock.sleep_ms(delay_ms);
    (void)app.platform.shell.emit(event);
  });
}

Error thread_error(const char* what) { return Error{std::string("failed to start the ") + what + " thread"}; }

}  // namespace

Result<void> start_up(App& app) {
  Platform& p = app.platform;

  LoadOptions options;
  options.data_dir = app.data_dir;
  options.clipboard_seq = p.clipboard.sequence_number();
  options.err = &app.err;
  LoadedState loaded = load_state(options);
  const bool marker_present = loaded.first_run_marker_present;
  app.state = std::make_shared<AppState>(std::move(loaded.data));

  // A first start by --toggle is asked to show the launcher, whatever else it says.
  const auto args = p.shell.arguments();
  const bool autostart = has_autostart_arg(args) && !has_toggle_arg(args);

  std::optional<WindowHandle> launcher_handle;
  if (Window* w = app.launcher()) {
    if (auto h = w->native_handle()) launcher_handle = *h;
  }
  if (Window* w = app.launcher()) {
    const auto foreground = p.desktop.foreground_window();
    if (auto lock = app.lock_state()) {
      (*lock)->shown_from_window = foreground;
      (*lock)->last_external_window = foreground;
      (*lock)->launcher_window = launcher_handle;
    }
    if (!autostart) {
      (void)w->show();
      (void)w->set_focus();
      (void)p.shell.emit("launcher-shown");
    }
  }

  if (!marker_present && !start_notice(app, FIRST_RUN_NOTICE_MS, "first-run")) return thread_error("first-run notice");

  register_startup_shortcut(app);
  bool registered = false;
  if (auto lock = app.lock_state()) registered = (*lock)->registered_shortcut.has_value();
  if (!registered) {
    app.print_line(app.err, "No global shortcut registered");
    if (!start_notice(app, NO_SHORTCUT_NOTICE_MS, "no-shortcut")) return thread_error("no-shortcut notice");
  }

  if (!start_clipboard_watcher(app)) return thread_error("clipboard watcher");
  if (!start_foreground_tracker(app)) return thread_error("foreground tracker");

  TrayConfig tray;
  tray.tooltip = TRAY_TOOLTIP;
  tray.menu = {{"show", "显示"}, {"quit", "退出"}};
  tray.on_icon_event = [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); };
  tray.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  if (auto t = p.shell.create_tray(std::move(tray)); !t) return t;

  Window* w = app.launcher();
  if (!w) return Error{"the launcher window \"main\" does not exist"};
  apply_rounded_region(*w);
  w->on_event([w](WindowEvent& e) { on_launcher_window_event(*w, e); });
  return success();
}

void on_tray_icon_event(App& app, const TrayIconEvent& e) {
  if (e.kind == TrayEventKind::Click && e.button == MouseButton::Left && e.state == ButtonState::Up)
    toggle_launcher(app);
}

void on_tray_menu_event(App& app, const std::string& id) {
  // "显示" always shows. A toggle would do the same only where the menu takes
  // the keyboard focus from the launcher; X11 menus grab the keyboard instead.
  if (id == "show") reveal_launcher(app);
  else if (id == "quit") quit_application(app);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  if (!has_toggle_arg(args)) return reveal_launcher(app);
  Window* w = app.launcher();
  // Where the focus is known (X11, GNOME's XWayland, Windows), a desktop's
  // binding toggles as the shortcut does: a launcher left behind another
  // window comes to the front.
  if (w && w->reports_focus()) return toggle_launcher(app);
  // Elsewhere the binding's key went to the compositor, and the launcher may
  // be shown without the focus: shown is enough to hide it.
  const auto visible = w ? w->is_visible() : Result<bool>(false);
  if (visible.ok() && visible.value()) (void)w->hide();
  else reveal_launcher(app);
}

void quit_application(App& app) {
  if (app.platform.shell.request_exit(0)) return;
  app.platform.shell.cleanup();
  app.platform.shell.exit_now(0);
}

}  // namespace tidemark
