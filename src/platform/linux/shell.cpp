#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "lib/desktop_shell.h"
#include "lib/lifecycle.h"
#include "platform/gnome/facilities.h"
#include "platform/gnome/keybinding_hotkeys.h"
#include "platform/gnome/mutter_keyboard.h"
#include "platform/linux/autostart.h"
#include "platform/linux/facilities.h"
#include "platform/linux/launcher_window.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/own_program.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/tray.h"
#include "platform/linux/web_view.h"
#include "platform/os.h"
#include "platform/portable.h"
#include "platform/wayland/compositor.h"
#include "platform/wayland/facilities.h"
#include "platform/x11/facilities.h"
#include "state/storage.h"

#ifdef TIDEMARK_AUTOMATION
#include "platform/linux/automation.h"
#endif

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

namespace {

// The page and icons sit next to the program in a build tree, and under
// share/tidemark once installed.
fs::path resource_dir() {
  const fs::path exe_dir = own_program_path().parent_path();
  std::error_code ec;
  if (fs::exists(exe_dir / "ui" / "index.html", ec)) return exe_dir;
  return exe_dir.parent_path() / "share" / "tidemark";
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The name of the process serving the Wayland display ("sway",
// "kwin_wayland"), from the socket's peer; empty when it cannot be learnt.
std::string server_process_name(const std::string& display_name) {
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return {};
  ucred peer{};
  socklen_t size = sizeof peer;
  std::string name;
  if (getsockopt(wl_display_get_fd(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::getline(comm, name);
  }
  wl_display_disconnect(display);
  return name;
}

class GtkApplicationShell : public DesktopShell {
 public:
  GtkApplicationShell(int argc, char** argv, PlatformChoice choice, SessionFacts facts)
      : choice_(std::move(choice)), facts_(std::move(facts)), facilities_(make_facilities()) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  }

  // ApplicationBuilder
  void add_autostart_registrar(std::vector<std::string> launch_args) override {
    autostart_ = XdgAutostart(XdgAutostart::default_entry(app_.config.identifier), own_program_path(), launch_args);
  }
  App& app() override { return app_; }
  Result<int> run() override;

  // Shell
  tidemark::Window* find_window(std::string_view label) override {
    return label == "main" && window_ ? window_.get() : nullptr;
  }
  Result<void> emit(std::string_view event) override {
    post_to_main([this, name = std::string(event)] { bridge().emit(name); });
    return success();
  }
  Result<void> create_tray(TrayConfig config) override {
    run_on_main([&] { tray_ = std::make_unique<Tray>(std::move(config), resource_dir() / "icons", !wayland()); });
    return success();
  }
  bool request_exit(int code) override {
    exit_code_ = code;
    post_to_main([] { gtk_main_quit(); });
    return true;
  }
  void cleanup() override {
    run_on_main([&] {
      if (tray_) tray_->remove();
      if (window_) window_->destroy();
    });
  }
  void exit_now(int code) override { std::_Exit(code); }
  Result<void> restart() override;
  std::vector<std::string> arguments() override { return args_; }
  DesktopSupport desktop_support() override;

 private:
  bool wayland() const { return choice_.platform == SessionPlatform::Wayland; }
  // The one place that picks a family.
  std::unique_ptr<Facilities> make_facilities() {
    if (wayland()) return wayland_shell::make_wayland_facilities(*facts_.offers, facts_.wayland_display);
    if (choice_.gnome) {
      bool keys = true;
#ifdef TIDEMARK_AUTOMATION
      // The tests' way to see the copy-only paste on a desktop that has keys.
      keys = std::getenv("TIDEMARK_TEST_NO_KEYS") == nullptr;
#endif
      return gnome_shell::make_gnome_facilities(keys);
    }
    return x11_shell::make_x11_facilities(!facts_.wayland_display.empty());
  }
  std::string compositor() const {
    if (!facts_.offers) return {};
    return compositor_name(server_process_name(facts_.wayland_display), facts_.current_desktop, *facts_.offers);
  }
  void say_platform() const;
  void deliver_to_page(const std::string& message) override {
    if (webview_) webview_->deliver(message);
#ifdef TIDEMARK_AUTOMATION
    if (automation_) automation_->broadcast(message);
#endif
  }
  Result<bool> become_primary();
  static gboolean on_instance_socket(gint fd, GIOCondition condition, gpointer self);

  const PlatformChoice choice_;
  const SessionFacts facts_;
  std::vector<std::string> args_;
  SystemClock clock_;
  DetachedThreads threads_;
  std::unique_ptr<Facilities> facilities_;
  XdgAutostart autostart_{XdgAutostart::default_entry("com.ferngate.app"), own_program_path(), {"--autostart"}};
  Platform platform_{clock_,       threads_,    facilities_->clipboard(), facilities_->desktop(), facilities_->hotkeys(),
                     facilities_->key_observer(), autostart_, *this};
  App app_{platform_};

  std::unique_ptr<LauncherWindow> window_;
  std::unique_ptr<WebView> webview_;
  std::unique_ptr<Tray> tray_;
  std::optional<SingleInstance> instance_;
  int exit_code_ = 0;
#ifdef TIDEMARK_AUTOMATION
  std::unique_ptr<Automation> automation_;
#endif
};

gboolean GtkApplicationShell::on_instance_socket(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<GtkApplicationShell*>(self);
  if (auto message = shell->instance_->accept_one()) shell->second_start(std::move(*message));
  return G_SOURCE_CONTINUE;
}

DesktopSupport GtkApplicationShell::desktop_support() { return facilities_->support(compositor()); }

// Once, by the running program: which platform runs, and why.
void GtkApplicationShell::say_platform() const {
  std::string line = "tidemark: ";
  if (facts_.wayland_display.empty() && !wayland()) {
    line += "X11 session; running the X11 platform";
    if (choice_.why == "no Wayland session") {
      std::cerr << line << std::endl;
      return;
    }
  } else {
    const std::string name = compositor();
    line += "Wayland session" + (name.empty() ? "" : " on " + name) + ": ";
    line += facts_.offers ? facts_.offers->describe() : "no compositor answers";
    line += wayland() ? "; running the Wayland platform" : "; running the X11 platform through XWayland";
    if (const std::string means = facilities_->means(); !means.empty()) line += ", with GNOME's own means: " + means;
  }
  std::cerr << line << " (" << choice_.why << ")" << std::endl;
}

Result<void> GtkApplicationShell::restart() {
  const std::string exe = own_program_path().string();
  // Checked before anything is let go: a restart that cannot start the
  // program again must leave this one running.
  if (exe.empty()) return Error{"cannot restart: the program's own path is unknown"};
  if (::access(exe.c_str(), X_OK) != 0) return Error{"cannot restart " + exe + ": " + os::error_text(errno)};
  cleanup();
  // The new process must find the key free.
  if (instance_) instance_->release();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::cerr << "restart failed: " << (error ? error->message : "unknown error") << std::endl;
    g_clear_error(&error);
    std::_Exit(1);
  }
  std::_Exit(0);
}

// A later start hands its arguments to the running program and ends; what a
// killed instance left behind is taken over.
Result<bool> GtkApplicationShell::become_primary() {
  auto dir = runtime_dir();
  if (!dir) return Error{dir.error()};
  std::string last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto instance = SingleInstance::acquire(*dir, app_.config.identifier);
    if (!instance) return Error{instance.error()};
    if (instance->primary()) {
      instance_.emplace(std::move(*instance));
      return true;
    }
    std::error_code ec;
    const std::string cwd = fs::current_path(ec).string();
    auto handed = instance->hand_over({args_, cwd}, 3000);
    if (handed) return false;
    last_error = handed.error();
  }
  return Error{"the running instance did not take over this start: " + last_error};
}

Result<int> GtkApplicationShell::run() {
  auto primary = become_primary();
  if (!primary) return Error{primary.error()};
  if (!*primary) return 0;

  say_platform();
  // On the X11 platform global keys, the clipboard and synthesised input are
  // X11 facilities, so GTK must be on X11 too (XWayland in a Wayland session).
  gdk_set_allowed_backends(wayland() ? "wayland" : "x11");
  g_set_prgname("tidemark");
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    if (wayland())
      return Error{"cannot open the Wayland display (" +
                   (facts_.wayland_display.empty() ? std::string("WAYLAND_DISPLAY unset")
                                                   : "WAYLAND_DISPLAY=" + facts_.wayland_display) +
                   ")"};
    const char* display = std::getenv("DISPLAY");
    return Error{std::string("cannot open the X display (DISPLAY=") + (display ? display : "unset") +
                 "); tidemark needs an X11 session"};
  }
  set_main_thread();
  const fs::path resources = resource_dir();
  if (!fs::exists(resources / "ui" / "index.html"))
    return Error{"the launcher page is missing: " + (resources / "ui" / "index.html").string()};
  GError* icon_error = nullptr;
  if (!gtk_window_set_default_icon_from_file((resources / "icons" / "tidemark.png").c_str(), &icon_error)) {
    std::string why = icon_error ? icon_error->message : "unknown error";
    g_clear_error(&icon_error);
    return Error{"the application icon cannot be loaded: " + why};
  }

  const fs::path data_dir = app_.data_dir ? *app_.data_dir : default_data_dir();
  os::create_private_dirs(data_dir);
  window_ = std::make_unique<LauncherWindow>([this](bool focused) { bridge().focus_changed(focused); });
  bridge().set_window(window_.get());
  webview_ = std::make_unique<WebView>(window_->widget(), bridge(), resources / "ui", data_dir / "webview");
  // The web process takes longest to come up: it starts before the rest.
  // Bridge calls wait for the main loop, which runs after start-up.
  webview_->load_page();
  if (auto r = start_up(); !r) return Error{r.error()};
  g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_instance_socket, this);
#ifdef TIDEMARK_AUTOMATION
  automation_ = std::make_unique<Automation>(webview_->view(), bridge());
#endif
  gtk_main();
  if (tray_) tray_->remove();
  tray_.reset();
  if (window_) window_->destroy();
  return exit_code_;
}

}  // namespace

}  // namespace tidemark::linux_shell

namespace tidemark {

int run_platform_application(int argc, char** argv) {
  using namespace linux_shell;
  // Decided before the shell is built: the application holds its facilities
  // from construction on.
  SessionFacts facts;
  for (int i = 1; i < argc; ++i) facts.args.emplace_back(argv[i]);
  // Asked by the package's removal for each logged-in user: nothing starts.
  if (std::find(facts.args.begin(), facts.args.end(), "--forget-shortcut") != facts.args.end()) {
    auto forgot = gnome_shell::GnomeKeybindingHotKeys::forget();
    if (!forgot) {
      std::cerr << "tidemark: " << forgot.error() << std::endl;
      std::_Exit(1);
    }
    std::cerr << (*forgot ? "tidemark: removed the GNOME keyboard shortcut" : "tidemark: no GNOME keyboard shortcut to remove")
              << std::endl;
    std::_Exit(0);
  }
  facts.wayland_display = env_text("WAYLAND_DISPLAY");
  facts.current_desktop = env_text("XDG_CURRENT_DESKTOP");
  if (choice_needs_compositor(facts.args, facts.wayland_display))
    facts.offers = wayland_shell::probe_compositor(facts.wayland_display);
  if (!facts.wayland_display.empty() && facts.current_desktop.find("GNOME") == std::string::npos &&
      !(facts.offers && facts.offers->data_control()))
    facts.mutter_on_bus = gnome_shell::MutterKeyboard::available();
  auto choice = choose_platform(facts);
  if (!choice) {
    std::cerr << "tidemark: " << choice.error() << std::endl;
    std::_Exit(2);
  }
  auto shell = std::make_unique<GtkApplicationShell>(argc, argv, std::move(*choice), std::move(facts));
  const int code = run_application(*shell);
  // Background threads are never joined: leave without running destructors
  // that they might still touch.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace tidemark
