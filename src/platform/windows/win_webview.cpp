#include "platform/windows/win_webview.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

#include "lib/page_files.h"
#include "platform/windows/win_text.h"

namespace tidemark::windows {
namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

struct WinWebView::Life {
  WinWebView* host;
};

namespace {

// A COM handler object around a function. mingw-w64 has no WRL Callback, so
// this is the small part of it the host needs: IUnknown, Invoke, a count.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

template <typename Method>
struct HandlerOf;
template <typename Interface, typename... Args>
struct HandlerOf<HRESULT (Interface::*)(Args...)> {
  using type = Handler<Interface, Args...>;
};

// handler<ICoreWebView2XHandler>(IID_ICoreWebView2XHandler, fn): fn takes
// Invoke's arguments.
template <typename Interface, typename Fn>
ComPtr<Interface> handler(const IID& iid, Fn fn) {
  ComPtr<Interface> out;
  out.Attach(new typename HandlerOf<decltype(&Interface::Invoke)>::type(iid, std::move(fn)));
  return out;
}

// Interfaces newer than the first release, asked for as COM wants: an older
// runtime answers nothing and the host goes on without.
template <typename T>
ComPtr<T> query(IUnknown* from, const IID& iid) {
  ComPtr<T> out;
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Strings the runtime hands out belong to the caller.
std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

bool is_page(std::wstring_view uri) { return uri.substr(0, PAGE_ORIGIN.size()) == PAGE_ORIGIN; }

std::string hresult_text(HRESULT hr) {
  const unsigned long win32 = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
  return hresult_code(hr) + " (" + system_message(win32) + ")";
}

void report(const char* what, HRESULT hr) { std::cerr << what << ": " << hresult_text(hr) << std::endl; }

// Answers come back as messages with their call's id, like events.
constexpr std::string_view TRANSPORT_SCRIPT =
    "const post = (text) => { window.chrome.webview.postMessage(text); };\n"
    "window.chrome.webview.addEventListener('message', (e) => receive(e.data));";

constexpr UINT_PTR SUBCLASS_ID = 0x7764;  // one web view per launcher

std::wstring mime_type_for(const fs::path& p) {
  const MimeType mime = tidemark::mime_type_for(to_utf8(p.filename().wstring()));
  return to_wide(std::string(mime.type) + (mime.text ? "; charset=utf-8" : ""));
}

}  // namespace

std::optional<fs::path> page_file_for(const fs::path& page_folder, std::wstring_view uri) {
  auto relative = page_file_path(to_utf8(uri), to_utf8(PAGE_ORIGIN));
  if (!relative) return std::nullopt;
  return page_folder / fs::path(to_wide(*relative)).make_preferred();
}

std::optional<fs::path> webview_data_folder() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) || !local) {
    CoTaskMemFree(local);
    return std::nullopt;
  }
  fs::path folder = fs::path(take(local)) / L"com.ferngate.app" / L"webview";
  return folder;
}

fs::path installed_page_folder() {
  const std::wstring program = own_program_path();
  return program.empty() ? fs::path(L"ui") : fs::path(program).parent_path() / L"ui";
}

WinWebView::WinWebView(EventLoop& loop, HWND parent, PageBridge& bridge, fs::path page_folder,
                       fs::path user_data_folder, EnvironmentFactory factory)
    : loop_(loop),
      parent_(parent),
      bridge_(bridge),
      page_folder_(std::move(page_folder)),
      user_data_folder_(std::move(user_data_folder)),
      factory_(std::move(factory)),
      life_(std::make_shared<Life>(Life{this})) {
  visible_ = IsWindowVisible(parent_) != FALSE;
  // The web view follows its launcher: size, showing, hiding and focus.
  SetWindowSubclass(parent_, parent_proc, SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(this));
  start();
}

WinWebView::~WinWebView() {
  RemoveWindowSubclass(parent_, parent_proc, SUBCLASS_ID);
  life_->host = nullptr;
  close_view();
}

void WinWebView::start() {
  if (!factory_) return;
  auto life = life_;
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [life](HRESULT result, ICoreWebView2Environment* environment) {
        if (life->host) life->host->on_environment(result, environment);
        return S_OK;
      });
  const HRESULT hr = factory_(user_data_folder_.wstring(), completed.Get());
  if (FAILED(hr)) report("WebView2 environment could not be created", hr);
}

void WinWebView::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) return report("WebView2 environment could not be created", result);
  environment_ = environment;
  auto life = life_;
  auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [life](HRESULT result, ICoreWebView2Controller* controller) {
        if (life->host) life->host->on_controller(result, controller);
        return S_OK;
      });
  const HRESULT hr = environment->CreateCoreWebView2Controller(parent_, completed.Get());
  if (FAILED(hr)) report("WebView2 controller could not be created", hr);
}

void WinWebView::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  ComPtr<ICoreWebView2> webview;
  if (SUCCEEDED(result) && controller) result = controller->get_CoreWebView2(&webview);
  if (FAILED(result) || !controller || !webview) {
    if (controller) controller->Close();
    return report("WebView2 controller could not be created", FAILED(result) ? result : E_POINTER);
  }
  controller_ = controller;
  webview_ = webview;

  // Transparent where the page draws nothing: the launcher's rounded
  // corners show what lies behind it.
  if (auto controller2 = query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2))
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  fit_bounds();

  // A launcher, not a browser.
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  serve_page_folder();
  subscribe();
  set_visible(visible_);

  // The bridge is in place before any page script runs: the page loads only
  // once the runtime has taken the script.
  auto life = life_;
  const std::wstring script = to_wide(bridge_script(TRANSPORT_SCRIPT));
  const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [life](HRESULT added, LPCWSTR) {
                            WinWebView* host = life->host;
                            if (!host || !host->webview_) return S_OK;
                            if (FAILED(added)) {
                              report("WebView2 bridge script refused; the page is not loaded", added);
                              return S_OK;
                            }
                            const HRESULT navigated = host->webview_->Navigate(std::wstring(PAGE_URL).c_str());
                            if (FAILED(navigated)) report("WebView2 page could not be loaded", navigated);
                            return S_OK;
                          })
                          .Get());
  if (FAILED(hr)) report("WebView2 bridge script refused; the page is not loaded", hr);
}

void WinWebView::serve_page_folder() {
  // The folder as a virtual host where the runtime has it (ICoreWebView2_3);
  // older runtimes get each request answered from the folder.
  if (auto webview3 = query<ICoreWebView2_3>(webview_.Get(), IID_ICoreWebView2_3)) {
    if (SUCCEEDED(webview3->SetVirtualHostNameToFolderMapping(std::wstring(PAGE_HOST).c_str(),
                                                               page_folder_.wstring().c_str(),
                                                               COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY)))
      return;
  }
  const std::wstring filter = std::wstring(PAGE_ORIGIN) + L"*";
  webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto life = life_;
  EventRegistrationToken token{};
  webview_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [life](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (life->host && args) life->host->on_resource_request(args);
            return S_OK;
          })
          .Get(),
      &token);
}

void WinWebView::subscribe() {
  auto life = life_;
  EventRegistrationToken token{};
  webview_->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       [life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         if (life->host && args) life->host->on_navigation_starting(args);
                                         return S_OK;
                                       })
                                       .Get(),
                                   &token);
  webview_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                         // Handled without a window given: none opens.
                                         if (args) args->put_Handled(TRUE);
                                         return S_OK;
                                       })
                                       .Get(),
                                   &token);
  webview_->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                       IID_ICoreWebView2WebMessageReceivedEventHandler,
                                       [life](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                         if (life->host && args) life->host->on_web_message(args);
                                         return S_OK;
                                       })
                                       .Get(),
                                   &token);
  webview_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  [life](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                    if (life->host && args) life->host->on_process_failed(args);
                                    return S_OK;
                                  })
                                  .Get(),
                              &token);
}

void WinWebView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take(raw) : std::wstring();
  if (!is_page(uri)) {
    args->put_Cancel(TRUE);
    return;
  }
  // A new document: it listens afresh for the events it wants.
  bridge_.page_reset();
}

void WinWebView::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  const std::wstring source = SUCCEEDED(args->get_Source(&raw)) ? take(raw) : std::wstring();
  if (!is_page(source)) return;
  raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    CoTaskMemFree(raw);
    return;
  }
  const std::string answer = bridge_.handle(to_utf8(take(raw)));
  // The call may have replaced or closed the view (a restart, an exit).
  if (webview_) webview_->PostWebMessageAsJson(to_wide(answer).c_str());
}

void WinWebView::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&raw))) return;
  const std::optional<fs::path> file = page_file_for(page_folder_, take(raw));

  int status = 404;
  const wchar_t* reason = L"Not Found";
  std::wstring headers;
  ComPtr<IStream> body;
  std::error_code ec;
  if (file && fs::is_regular_file(*file, ec)) {
    std::ifstream in(*file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in || in.eof()) {
      body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
      if (body) {
        status = 200;
        reason = L"OK";
        headers = L"Content-Type: " + mime_type_for(*file);
      }
    }
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (environment_ &&
      SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), status, reason, headers.c_str(), &response)))
    args->put_Response(response.Get());
}

void WinWebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    std::cerr << "WebView2 browser process exited; starting a new web view" << std::endl;
    // Not from inside the runtime's own event: the view is closed first.
    auto life = life_;
    loop_.post_to_loop([life] {
      if (life->host) life->host->renew();
    });
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    // The runtime put an error page in its place: load the page again.
    std::cerr << "WebView2 page process exited; loading the page again" << std::endl;
    bridge_.page_reset();
    if (webview_) webview_->Navigate(std::wstring(PAGE_URL).c_str());
  }
  // The other processes the runtime starts again by itself.
}

void WinWebView::renew() {
  life_->host = nullptr;
  life_ = std::make_shared<Life>(Life{this});
  close_view();
  // Nothing listens until the new page says so; events wait for it.
  bridge_.page_reset();
  start();
}

void WinWebView::close_view() {
  if (controller_) controller_->Close();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void WinWebView::deliver(const std::string& message) {
  if (!loop_.on_loop_thread()) {
    auto life = life_;
    loop_.post_to_loop([life, message] {
      if (life->host) life->host->deliver(message);
    });
    return;
  }
  if (webview_) webview_->PostWebMessageAsJson(to_wide(message).c_str());
}

void WinWebView::fit_bounds() {
  RECT client{};
  if (controller_ && GetClientRect(parent_, &client)) controller_->put_Bounds(client);
}

void WinWebView::set_visible(bool visible) {
  visible_ = visible;
  if (!controller_) return;
  // A hidden launcher costs little: the runtime may trim the page's memory.
  auto webview19 = query<ICoreWebView2_19>(webview_.Get(), IID_ICoreWebView2_19);
  if (visible) {
    if (webview19) webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    controller_->put_IsVisible(TRUE);
    move_focus();
  } else {
    controller_->put_IsVisible(FALSE);
    if (webview19) webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
  }
}

void WinWebView::move_focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WinWebView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

LRESULT CALLBACK WinWebView::parent_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                         DWORD_PTR data) {
  auto* self = reinterpret_cast<WinWebView*>(data);
  switch (msg) {
    // Every move, resize, show and hide passes here (WM_SIZE and WM_MOVE
    // come from it).
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (!(pos->flags & SWP_NOSIZE)) self->fit_bounds();
      if (!(pos->flags & SWP_NOMOVE)) self->parent_moved();
      if (pos->flags & SWP_SHOWWINDOW) self->set_visible(true);
      if (pos->flags & SWP_HIDEWINDOW) self->set_visible(false);
      break;
    }
    case WM_SETFOCUS:
      // The launcher itself takes no keys: they are the page's.
      self->move_focus();
      break;
    case WM_DESTROY:
      self->close_view();
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, parent_proc, SUBCLASS_ID);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

}  // namespace tidemark::windows
