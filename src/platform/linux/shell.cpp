#include <X11/Xlib.h>
#include <gdk/gdkx.h>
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
#include "platform/gnome/desktop.h"
#include "platform/gnome/keybinding_hotkeys.h"
#include "platform/gnome/mutter_keyboard.h"
#include "lib/lifecycle.h"
#include "platform/linux/launcher_window.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/own_program.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/tray.h"
#include "platform/linux/autostart.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/desktop.h"
#include "platform/linux/hotkeys.h"
#include "platform/linux/key_observer.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/web_view.h"
#include "platform/os.h"
#include "platform/portable.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/desktop.h"
#include "platform/wayland/compositor.h"
#include "platform/wayland/no_global_keys.h"
#include "platform/wayland/portal_hotkeys.h"
#include "platform/wayland/portal_keyboard.h"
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

// The facilities that differ between the X11 and the Wayland platform.
class Facilities {
 public:
  virtual ~Facilities() = default;
  virtual Clipboard& clipboard() = 0;
  virtual Desktop& desktop() = 0;
  virtual HotKeys& hotkeys() = 0;
  virtual KeyObserver& key_observer() = 0;
};

class X11Facilities final : public Facilities {
 public:
  // In a Wayland session (XWayland) the clipboard's X owner may stand for a
  // Wayland program: no program is named there.
  explicit X11Facilities(bool wayland_session) : clipboard_(!wayland_session) {}
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }

 private:
  X11Clipboard clipboard_;
  X11Desktop desktop_;
  X11HotKeys hotkeys_;
  X11KeyObserver key_observer_;
};

class WaylandFacilities final : public Facilities {
 public:
  WaylandFacilities(const wayland_shell::CompositorOffers& offers, const std::string& display_name)
      : clipboard_(display_name), desktop_(offers, display_name, portal_keys(offers)) {
    // The desktop's shortcut service where it has one; otherwise every chord
    // is refused with the way to bind one in the compositor.
    if (wayland_shell::PortalHotKeys::available()) {
      hotkeys_ = std::make_unique<wayland_shell::PortalHotKeys>();
      portal_ = true;
    } else {
      hotkeys_ = std::make_unique<wayland_shell::NoPortalHotKeys>();
    }
  }
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return *hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }
  // Whether the desktop's shortcut service grants the global shortcuts.
  bool portal_shortcuts() const { return portal_; }
  DesktopAbility paste_ability() const { return desktop_.paste_ability(); }

 private:
  // The desktop's RemoteDesktop portal where the compositor gives this
  // program no keys of its own (KWin without the desktop entry's grant).
  // Opened now: a dialog the desktop shows for it comes at start, not in the
  // middle of the first paste.
  static std::unique_ptr<wayland_shell::PortalKeyboard> portal_keys(const wayland_shell::CompositorOffers& offers) {
    if (offers.virtual_keyboard || offers.kde_fake_input || !wayland_shell::PortalKeyboard::available()) return nullptr;
    auto keys = std::make_unique<wayland_shell::PortalKeyboard>(std::string{}, wayland_shell::PortalKeyboard::Limits{},
                                                             wayland_shell::PortalKeyboard::default_token_file());
    keys->open_soon();
    return keys;
  }

  wayland_shell::WaylandClipboard clipboard_;
  wayland_shell::WaylandDesktop desktop_;
  std::unique_ptr<HotKeys> hotkeys_;
  bool portal_ = false;
  wayland_shell::NoKeyObserver key_observer_;
};

// A GNOME Wayland session: the X11 platform through XWayland (mutter bridges
// the clipboard and places X11 windows where asked), with GNOME's own means
// for what XWayland cannot reach: the shortcut and the keys.
class GnomeFacilities final : public Facilities {
 public:
  struct KeyRoads {
    std::unique_ptr<gnome_shell::MutterKeyboard> mutter;
    std::unique_ptr<wayland_shell::PortalKeyboard> portal;
  };
  GnomeFacilities() : GnomeFacilities(key_roads()) {}
  explicit GnomeFacilities(KeyRoads roads) : desktop_(std::move(roads.mutter), std::move(roads.portal), keys_up) {
    // The shortcut service where GNOME has one (48 and later); else a
    // custom keybinding of GNOME's; else an X11 grab, which fires only while
    // an X11 window has the focus.
    if (wayland_shell::PortalHotKeys::available()) {
      hotkeys_ = std::make_unique<wayland_shell::PortalHotKeys>();
      shortcut_ = {true, "portal"};
    } else if (gnome_shell::GnomeKeybindingHotKeys::available()) {
      const std::string program = own_program_path().string();
      gchar* quoted = g_shell_quote(program.c_str());
      hotkeys_ = std::make_unique<gnome_shell::GnomeKeybindingHotKeys>(std::string(quoted) + " --toggle");
      g_free(quoted);
      shortcut_ = {true, "gnome-keybinding"};
    } else {
      hotkeys_ = std::make_unique<X11HotKeys>();
      shortcut_ = {true, "xwayland-only"};
    }
  }
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return *hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }
  const DesktopAbility& shortcut() const { return shortcut_; }
  DesktopAbility paste() const { return desktop_.paste_ability(); }

  // For the start line: how the shortcut and the keys go here.
  std::string means() const {
    std::string s = shortcut_.reason == "portal"             ? "the shortcut through the desktop's shortcut service"
                    : shortcut_.reason == "gnome-keybinding" ? "the shortcut as a GNOME custom keybinding running --toggle"
                                                             : "the shortcut only while an X11 window has the focus";
    const auto paste = desktop_.paste_ability();
    s += paste.reason == "mutter-remote-desktop"   ? "; keys through mutter's remote desktop"
         : paste.reason == "remote-desktop-portal" ? "; keys through the RemoteDesktop portal"
                                                   : "; no way to type keys: a paste leaves the entry on the clipboard";
    return s;
  }

 private:
  // Mutter's own door first; the portal is asked only where that is closed,
  // and opened now, so that its dialog comes at start, not in the middle of
  // the first paste.
  static KeyRoads key_roads() {
    KeyRoads roads;
#ifdef TIDEMARK_AUTOMATION
    // The tests' way to see the copy-only paste on a desktop that has keys.
    if (std::getenv("TIDEMARK_TEST_NO_KEYS")) return roads;
#endif
    if (gnome_shell::MutterKeyboard::available()) {
      roads.mutter = std::make_unique<gnome_shell::MutterKeyboard>();
    } else if (wayland_shell::PortalKeyboard::available()) {
      roads.portal = std::make_unique<wayland_shell::PortalKeyboard>(std::string{}, wayland_shell::PortalKeyboard::Limits{},
                                                                     wayland_shell::PortalKeyboard::default_token_file());
      roads.portal->open_soon();
    }
    return roads;
  }
  // XWayland sees the keyboard only while one of its windows has the focus,
  // which the launcher has until it hides; after that it reports every key up.
  static bool keys_up() {
    static std::mutex mutex;
    static Display* display = XOpenDisplay(nullptr);
    std::lock_guard lock(mutex);
    if (!display) return true;
    char keys[32];
    XQueryKeymap(display, keys);
    for (char k : keys)
      if (k) return false;
    return true;
  }

  X11Clipboard clipboard_{false};
  gnome_shell::GnomeDesktop desktop_;
  std::unique_ptr<HotKeys> hotkeys_;
  DesktopAbility shortcut_;
  wayland_shell::NoKeyObserver key_observer_;
};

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
    run_on_main([&] { tray_ = std::make_unique<Tray>(std::move(config), resource_dir() / "icons"); });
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
  std::unique_ptr<Facilities> make_facilities() {
    if (wayland()) return std::make_unique<WaylandFacilities>(*facts_.offers, facts_.wayland_display);
    if (choice_.gnome) return std::make_unique<GnomeFacilities>();
    return std::make_unique<X11Facilities>(!facts_.wayland_display.empty());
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

DesktopSupport GtkApplicationShell::desktop_support() {
  if (choice_.gnome) {
    const auto& gnome = static_cast<const GnomeFacilities&>(*facilities_);
    std::string name = compositor();
    return gnome_desktop_support(name.empty() ? "GNOME Shell" : name, gnome.shortcut(), gnome.paste());
  }
  if (!wayland()) {
    DesktopSupport s;
    s.session = "X11";
    return s;
  }
  const auto& facilities = static_cast<const WaylandFacilities&>(*facilities_);
  return wayland_desktop_support(*facts_.offers, compositor(), facilities.portal_shortcuts(),
                                 facilities.paste_ability());
}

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
    if (choice_.gnome) line += ", with GNOME's own means: " + static_cast<const GnomeFacilities&>(*facilities_).means();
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
