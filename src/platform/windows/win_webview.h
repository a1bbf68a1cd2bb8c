#pragma once
// The launcher's page in WebView2: the controller filling the launcher window,
// the page served from its installed folder, the bridge between the page and
// PageBridge. Every call into WebView2 happens on the event-loop thread, whose
// COM apartment is single-threaded (CoInitializeEx(COINIT_APARTMENTTHREADED)).
#include <windows.h>

#include <wrl/client.h>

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

class WinWebView {
 public:
  // parent: the launcher window, which the web view fills and follows (its
  // size, its showing and hiding, its keyboard focus). Starts creating the
  // environment at once; the page loads when the runtime has made the view.
  WinWebView(EventLoop& loop, HWND parent, PageBridge& bridge, std::filesystem::path page_folder,
             std::filesystem::path user_data_folder, EnvironmentFactory factory);
  ~WinWebView();
  WinWebView(const WinWebView&) = delete;
  WinWebView& operator=(const WinWebView&) = delete;

  // Hands one of the bridge's messages (an answer, an event, a focus change)
  // to the page; dropped while no page is there. Any thread.
  void deliver(const std::string& message);

  // True once the controller exists (tests and diagnostics).
  bool has_view() const { return static_cast<bool>(controller_); }

 private:
  struct Life;

  void start();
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
  // Callbacks still held by the runtime check this before touching the host:
  // it is gone, or they belong to a web view that has been replaced.
  std::shared_ptr<Life> life_;

  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  bool visible_ = false;
};

// The file of the page folder that a request for uri asks for, or nothing
// when uri is not the page's origin or names anything outside the folder.
std::optional<std::filesystem::path> page_file_for(const std::filesystem::path& page_folder, std::wstring_view uri);

// The web view's data: the local (not roaming) application-data folder's
// com.ferngate.app\webview. Caches do not roam.
std::optional<std::filesystem::path> webview_data_folder();

// The page as installed: the "ui" folder beside the program.
std::filesystem::path installed_page_folder();

}  // namespace tidemark::windows
