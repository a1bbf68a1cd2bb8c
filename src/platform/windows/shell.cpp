// The Windows window shell: the process's arguments, the single-instance
// guard, the hidden launcher, start-up, the message loop, the tray, the exit
// and the restart.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>

#include "lib/desktop_shell.h"
#include "lib/lifecycle.h"
#include "platform/os.h"
#include "platform/portable.h"
#include "platform/windows/autostart.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/desktop.h"
#include "platform/windows/message_loop.h"
#include "platform/windows/hotkeys.h"
#include "platform/windows/key_observer.h"
#include "platform/windows/launcher_window.h"
#include "platform/windows/log.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/web_view.h"
#include "platform/windows/web_view_runtime.h"
#include "platform/windows/text.h"
#include "platform/windows/tray.h"

#ifdef TIDEMARK_AUTOMATION
#include "platform/windows/automation.h"
#endif

namespace tidemark::windows {
namespace fs = std::filesystem;

namespace {

#ifdef TIDEMARK_AUTOMATION
constexpr bool AUTOMATION_BUILD = true;
#else
constexpr bool AUTOMATION_BUILD = false;
#endif

// The arguments as the system holds them, in UTF-16: the ANSI argv would
// lose whatever the code page cannot spell. The program path is left out.
std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(argv[i]));
  LocalFree(argv);
  return args;
}

// The registrations the back end holds, remembered so that a restart can let
// them go before the new program starts and take them back if it does not.
class HeldHotKeys : public HotKeys {
 public:
  explicit HeldHotKeys(HotKeys& inner) : inner_(inner) {}
  Result<void> register_chord(const KeyChord& chord, Handler handler) override {
    auto r = inner_.register_chord(chord, handler);
    if (r) {
      std::lock_guard<std::mutex> g(mutex_);
      held_.push_back({chord, std::move(handler)});
    }
    return r;
  }
  Result<void> unregister_chord(const KeyChord& chord) override {
    auto r = inner_.unregister_chord(chord);
    std::lock_guard<std::mutex> g(mutex_);
    std::erase_if(held_, [&](const auto& h) { return h.first == chord; });
    return r;
  }
  void let_go() {
    for (const auto& [chord, handler] : snapshot()) (void)inner_.unregister_chord(chord);
  }
  void take_back() {
    for (const auto& [chord, handler] : snapshot()) (void)inner_.register_chord(chord, handler);
  }

 private:
  std::vector<std::pair<KeyChord, Handler>> snapshot() {
    std::lock_guard<std::mutex> g(mutex_);
    return held_;
  }
  HotKeys& inner_;
  std::mutex mutex_;
  std::vector<std::pair<KeyChord, Handler>> held_;
};

class HeldKeyObserver : public KeyObserver {
 public:
  explicit HeldKeyObserver(KeyObserver& inner) : inner_(inner) {}
  bool install(Callback callback) override {
    if (!inner_.install(callback)) return false;
    std::lock_guard<std::mutex> g(mutex_);
    callback_ = std::move(callback);
    return true;
  }
  void uninstall() override {
    inner_.uninstall();
    std::lock_guard<std::mutex> g(mutex_);
    callback_ = nullptr;
  }
  void let_go() {
    if (installed()) inner_.uninstall();
  }
  void take_back() {
    Callback callback;
    {
      std::lock_guard<std::mutex> g(mutex_);
      callback = callback_;
    }
    if (callback) (void)inner_.install(callback);
  }

 private:
  bool installed() {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<bool>(callback_);
  }
  KeyObserver& inner_;
  std::mutex mutex_;
  Callback callback_;
};

class WinApplicationShell : public DesktopShell {
 public:
  WinApplicationShell() : args_(process_arguments()) {}

  // ApplicationBuilder
  void add_autostart_registrar(std::vector<std::string> launch_args) override {
    autostart_ = WinAutostart(WinAutostart::own_program(), std::move(launch_args));
  }
  App& app() override { return app_; }
  Result<int> run() override;

  // Shell
  tidemark::Window* find_window(std::string_view label) override {
    return label == app_.config.window_label && window_ && window_->alive() ? window_.get() : nullptr;
  }
  Result<void> emit(std::string_view event) override {
    loop_.post_to_loop([this, name = std::string(event)] { bridge().emit(name); });
    return success();
  }
  Result<void> create_tray(TrayConfig config) override {
    auto tray = WinTray::create(loop_, std::move(config));
    if (!tray) return Error{tray.error()};
    loop_.run_on_loop([&] { tray_ = std::move(*tray); });
    return success();
  }
  bool request_exit(int code) override {
    loop_.post_to_loop([code] { PostQuitMessage(code); });
    return true;
  }
  void cleanup() override {
    loop_.run_on_loop([&] {
      if (tray_) tray_->remove();
      webview_.reset();  // before the window it lives in
      if (window_) window_->destroy();
    });
  }
  void exit_now(int code) override {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(code);
  }
  Result<void> restart() override;
  std::vector<std::string> arguments() override { return args_; }
  DesktopSupport desktop_support() override { return {.session = "Windows"}; }

 private:
  void deliver_to_page(const std::string& message) override;
  void command_answered(const std::string& name, bool ok) override;
  void tell_theme();
  void show_failure(const WebViewFailure& failure);
  void restart_after_page();

  std::vector<std::string> args_;
  // The loop first: the facilities below take it, and it is made on the
  // thread that runs it.
  WinEventLoop loop_;
  SystemClock clock_;
  DetachedThreads threads_;
  WinClipboard clipboard_{&loop_};
  WinDesktop desktop_{&loop_};
  WinHotKeys hotkeys_{loop_};
  WinKeyObserver key_observer_{loop_};
  HeldHotKeys held_hotkeys_{hotkeys_};
  HeldKeyObserver held_key_observer_{key_observer_};
  WinAutostart autostart_{WinAutostart::own_program(), {"--autostart"}};
  Platform platform_{clock_, threads_, clipboard_, desktop_, held_hotkeys_, held_key_observer_, autostart_, *this};
  App app_{platform_};

  WinSingleInstance instance_{app_.config.identifier};
  std::unique_ptr<WinLauncherWindow> window_;
  std::unique_ptr<WinWebView> webview_;
  std::unique_ptr<WinTray> tray_;
#ifdef TIDEMARK_AUTOMATION
  std::unique_ptr<WinAutomation> automation_;
#endif
};

// The page in the launcher, and in the test build also the automation channel.
void WinApplicationShell::deliver_to_page(const std::string& message) {
  if (webview_) webview_->deliver(message);
#ifdef TIDEMARK_AUTOMATION
  if (automation_) automation_->broadcast(message);
#endif
}

// The page reads its theme at load and saves it when switched: the colour
// behind the page follows the saved setting.
void WinApplicationShell::command_answered(const std::string& name, bool ok) {
  if (ok && (name == "get_settings" || name == "save_settings")) tell_theme();
}

// Called with the state's lock free (after a command or start-up).
void WinApplicationShell::tell_theme() {
  if (!webview_) return;
  auto lock = app_.lock_state();
  if (!lock) return;
  std::optional<std::string> theme = (*lock)->settings.theme;
  webview_->set_theme(std::move(theme));
}

void WinApplicationShell::show_failure(const WebViewFailure& failure) {
  if (failure.missing_runtime) {
    log_line("WebView2 runtime missing; ending");
    if (!AUTOMATION_BUILD)
      MessageBoxW(nullptr, MISSING_RUNTIME_TEXT, MISSING_RUNTIME_TITLE, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    request_exit(2);
    return;
  }
  // The tray, the history and the shortcut go on; only the page is missing.
  if (!AUTOMATION_BUILD)
    MessageBoxW(nullptr, failure.text.c_str(), MISSING_RUNTIME_TITLE, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

Result<void> WinApplicationShell::restart() {
  const std::wstring exe = WinAutostart::own_program();
  // Checked before anything is let go: a restart that cannot start the
  // program again must leave this one running.
  if (exe.empty()) return Error{"cannot restart: the program's own path is unknown"};
  if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES)
    return Error{"cannot restart " + to_utf8(exe) + ": " + os::error_text(static_cast<int>(GetLastError()))};
  // Out of the page's call first: its view is closed before the new program
  // starts, and one data folder has one browser process at a time.
  loop_.post_to_loop([this] {
    if (!webview_) return restart_after_page();
    webview_->shut_down([this] { restart_after_page(); });
  });
  return success();
}

void WinApplicationShell::restart_after_page() {
  const std::wstring exe = WinAutostart::own_program();
  // Quoted as the log-on entry quotes it, so the new program reads the same arguments.
  std::wstring command_line = WinAutostart::run_command(exe, args_);

  // The new program must become the running one, not hand over to this one,
  // and must find the chord and the hook free.
  instance_.release();
  held_hotkeys_.let_go();
  held_key_observer_.let_go();

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // The diagnostic streams go on where this program's went.
  BOOL inherit = FALSE;
  HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  for (HANDLE h : streams) {
    if (h && h != INVALID_HANDLE_VALUE && SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) inherit = TRUE;
  }
  if (inherit) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup,
                      &process)) {
    const DWORD code = GetLastError();
    (void)instance_.reclaim();
    held_hotkeys_.take_back();
    held_key_observer_.take_back();
    if (webview_) webview_->start_again();
    const std::string error = "cannot restart " + to_utf8(exe) + ": " + os::error_text(static_cast<int>(code));
    log_line(error);
    if (!AUTOMATION_BUILD)
      MessageBoxW(nullptr, (L"无法重新启动本程序：" + to_wide(error)).c_str(), MISSING_RUNTIME_TITLE,
                  MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    return;
  }
  // The new program shows its launcher at start: let it come to the front.
  AllowSetForegroundWindow(process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  cleanup();
  exit_now(0);
}

Result<int> WinApplicationShell::run() {
  // The web view is a COM client of the event-loop thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Error{"COM could not be set up on the event-loop thread: " + system_message(com)};
  // What the host says goes to a file the user can send as well.
  if (const fs::path log = default_log_path(); !log.empty()) open_log_file(log);
  // Before anything else: a machine without the runtime gets a clear word,
  // and nothing of the user's data is touched.
  auto runtime = check_webview_runtime(AUTOMATION_BUILD);
  if (runtime.exit_code) return *runtime.exit_code;

  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  auto role = instance_.acquire({args_, to_utf8(cwd.wstring())});
  if (!role) return Error{role.error()};
  if (*role == InstanceRole::HandedOver) return 0;

  auto window = WinLauncherWindow::create(loop_, [this](bool focused) { bridge().focus_changed(focused); });
  if (!window) return Error{window.error()};
  window_ = std::move(*window);
  bridge().set_window(window_.get());
  if (runtime.factory) {
    auto data = webview_data_folder();
    if (!data) return Error{"the local application-data folder for the web view is unknown"};
    WebViewHooks hooks;
    hooks.failed = [this](const WebViewFailure& failure) { show_failure(failure); };
    hooks.scale_changed = [this](double scale) {
      if (window_) window_->set_content_scale(scale);
    };
    webview_ = std::make_unique<WinWebView>(loop_, window_->hwnd(), bridge(), installed_page_folder(), *data,
                                            runtime.factory, std::move(hooks));
  }

  if (auto r = start_up(); !r) return Error{r.error()};
  tell_theme();
  // Only now: a later start is served once start-up has returned.
  auto listening = instance_.listen(
      loop_,
      [this](InstanceMessage m) { second_start(std::move(m)); },
      [this] { quit_application(app_); });
  if (!listening) return Error{listening.error()};

#ifdef TIDEMARK_AUTOMATION
  wchar_t dir[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableW(L"TIDEMARK_AUTOMATION_DIR", dir, static_cast<DWORD>(std::size(dir)));
  if (n == 0 || n >= std::size(dir)) {
    std::cerr << "automation channel unavailable: TIDEMARK_AUTOMATION_DIR is not set" << std::endl;
  } else if (auto channel = WinAutomation::start(loop_, bridge(), fs::path(std::wstring(dir, n))); !channel) {
    std::cerr << "automation channel unavailable: " << channel.error() << std::endl;
  } else {
    automation_ = std::move(*channel);
    std::cerr << "automation channel: 127.0.0.1:" << automation_->port() << std::endl;
  }
#endif

  const int code = loop_.run();
  cleanup();
  return code;  // what request_exit gave PostQuitMessage
}

}  // namespace

}  // namespace tidemark::windows

namespace tidemark {

// argc and argv are the ANSI form of the arguments: the shell reads the
// system's UTF-16 command line instead.
int run_platform_application(int, char**) {
  // One "\n" ends a diagnostic line, as everywhere else.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int code = 1;
  try {
    auto shell = std::make_unique<windows::WinApplicationShell>();
    code = run_application(*shell);
    // Background threads are never joined: leave without running destructors
    // that they might still touch.
    (void)shell.release();
  } catch (const std::exception& e) {
    std::cerr << "error while running tidemark application: " << e.what() << std::endl;
  }
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace tidemark
