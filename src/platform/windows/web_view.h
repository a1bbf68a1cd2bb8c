#pragma once
// The launcher's page in WebView2: the controller filling the launcher window,
// the page served from its installed folder, the bridge between the page and
// PageBridge. Every call into WebView2 happens on the event-loop thread, whose
// COM apartment is single-threaded (CoInitializeEx(COINIT_APARTMENTTHREADED)).
#include <windows.h>

#include <wrl/client.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "lib/page_bridge.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

// The page's own origin: a host name that no real site can have, mapped to
// the page folder. Navigation never leaves it.
inline constexpr std::wstring_view PAGE_HOST = L"tidemark.invalid";
inline constexpr std::wstring_view PAGE_ORIGIN = L"https://tidemark.invalid/";
inline constexpr std::wstring_view PAGE_URL = L"https://tidemark.invalid/index.html";

// Starts creating a WebView2 environment whose data lives in user_data_folder
// and reports it to completed (later, on the calling thread). The program's
// factory calls the loader; tests hand in their own environment.
using EnvironmentFactory = std::function<HRESULT(
    const std::wstring& user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)>;

// The host gave up on the page: what the user is told, once.
struct WebViewFailure {
  // No runtime to be found: the shell says so as at start and ends.
  bool missing_runtime = false;
  // What failed and what to do, for a message box.
  std::wstring text;
};

// What the host needs from around it; empty members take the system's own
// (SetTimer on the launcher, the steady clock) or do nothing.
struct WebViewHooks {
  // One of the host's timers, started again or stopped; it fires as WM_TIMER
  // with its id on the launcher window.
  std::function<void(UINT_PTR id, std::chrono::milliseconds delay)> start_timer;
  std::function<void(UINT_PTR id)> stop_timer;
  std::function<std::chrono::steady_clock::time_point()> now;
  // On the event-loop thread, never inside one of the runtime's calls.
  std::function<void(const WebViewFailure&)> failed;
  // The scale the page is drawn at (monitor scale times the user's text
  // size), at creation and on every change, where the runtime tells it.
  std::function<void(double)> scale_changed;
};

class WinWebView {
 public:
  static constexpr UINT_PTR RETRY_TIMER = 0x7701;       // the next creation attempt
  static constexpr UINT_PTR LOW_MEMORY_TIMER = 0x7702;  // hidden long enough to give memory back
  static constexpr UINT_PTR SHUT_DOWN_TIMER = 0x7703;   // no longer waiting for the browser to exit
  // Creation is tried this many times again, after 1, 2, 4, ... seconds.
  static constexpr int CREATION_RETRIES = 3;
  static constexpr std::chrono::milliseconds FIRST_RETRY_DELAY{1000};
  // Rebuilds and reloads after process failures: at most this many in the window.
  static constexpr int RECOVERIES = 3;
  static constexpr std::chrono::minutes RECOVERY_WINDOW{5};
  // Reports of an unresponsive page, a few seconds apart, that count as its failure.
  static constexpr int UNRESPONSIVE_REPORTS = 3;
  static constexpr std::chrono::minutes LOW_MEMORY_AFTER{5};
  static constexpr std::chrono::milliseconds SHUT_DOWN_WAIT{5000};

  // parent: the launcher window, which the web view fills and follows (its
  // size, its showing and hiding, its keyboard focus). Starts creating the
  // environment at once; the page loads when the runtime has made the view.
  WinWebView(EventLoop& loop, HWND parent, PageBridge& bridge, std::filesystem::path page_folder,
             std::filesystem::path user_data_folder, EnvironmentFactory factory, WebViewHooks hooks = {});
  ~WinWebView();
  WinWebView(const WinWebView&) = delete;
  WinWebView& operator=(const WinWebView&) = delete;

  // Hands one of the bridge's messages (an answer, an event, a focus change)
  // to the page; dropped while no page is there. Any thread.
  void deliver(const std::string& message);

  // True once the controller exists (tests and diagnostics).
  bool has_view() const { return static_cast<bool>(controller_); }

  // The theme setting as saved ("light", "dark", "system"; nothing is
  // light): the colour behind the page until it draws.
  void set_theme(std::optional<std::string> setting);

  // Closes the view, the page's messages first, and calls done (on the
  // event-loop thread) once its browser process has let the data folder go,
  // or after SHUT_DOWN_WAIT. One browser process per data folder: a new
  // program must not start before.
  void shut_down(std::function<void()> done);
  // A new environment and view after shut_down (a restart that failed).
  void start_again();

 private:
  struct Life;

  void start();
  void creation_failed(const char* stage, HRESULT hr);
  void give_up(WebViewFailure failure);
  bool may_recover();
  void reload();
  void after_timer(UINT_PTR id);
  void start_timer(UINT_PTR id, std::chrono::milliseconds delay);
  void stop_timer(UINT_PTR id);
  void finish_shut_down();
  void apply_background(bool force);
  void apply_visibility();
  void minimised(bool yes);
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void serve_page_folder();
  void subscribe();
  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void renew();
  void close_view();
  // What the launcher window tells the web view.
  void fit_bounds();
  void set_visible(bool visible);
  void move_focus();
  void parent_moved();
  static LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data);

  EventLoop& loop_;
  HWND parent_;
  PageBridge& bridge_;
  std::filesystem::path page_folder_;
  std::filesystem::path user_data_folder_;
  EnvironmentFactory factory_;
  WebViewHooks hooks_;
  // Callbacks still held by the runtime check this before touching the host:
  // it is gone, or they belong to a web view that has been replaced.
  std::shared_ptr<Life> life_;

  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  EventRegistrationToken web_message_token_{};
  bool visible_ = false;
  bool minimised_ = false;
  int creation_retries_ = 0;
  bool gave_up_ = false;
  std::deque<std::chrono::steady_clock::time_point> recoveries_;
  int unresponsive_reports_ = 0;
  std::chrono::steady_clock::time_point last_unresponsive_{};
  // A new browser version waits for the launcher to be hidden.
  bool renew_when_hidden_ = false;
  std::optional<std::string> theme_;
  COLORREF background_ = RGB(0xfa, 0xf8, 0xff);
  // While shutting down: what to call, and what is awaited.
  std::function<void()> shut_down_done_;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment5> exiting_environment_;
  EventRegistrationToken exited_token_{};
  HANDLE browser_process_ = nullptr;
  HANDLE browser_wait_ = nullptr;
  std::unique_ptr<std::function<void()>> exited_callback_;
};

// The page's surface colour for a theme setting; "system" follows the
// system's app mode (dark_system: whether it is dark).
COLORREF surface_colour(const std::optional<std::string>& setting, bool dark_system);
// Whether Windows is set to dark app mode.
bool system_prefers_dark();

// The file of the page folder that a request for uri asks for, or nothing
// when uri is not the page's origin or names anything outside the folder.
std::optional<std::filesystem::path> page_file_for(const std::filesystem::path& page_folder, std::wstring_view uri);

// The web view's data: the local (not roaming) application-data folder's
// com.ferngate.app\webview. Caches do not roam.
std::optional<std::filesystem::path> webview_data_folder();

// The page as installed: the "ui" folder beside the program.
std::filesystem::path installed_page_folder();

}  // namespace tidemark::windows
