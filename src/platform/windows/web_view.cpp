/*
 * Shows the program's page in a WebView2 control that fills a parent window, and carries messages
 * between the page and the bridge. Start-up is a chain of callbacks: start asks for an
 * environment, on_environment for a controller, and on_controller sets up the view and loads the
 * page once the bridge script is in. Failures lead to a delayed retry, a reload, a new view or a
 * final report to the user. The parent's messages reach the host through a window subclass, which
 * passes on size, visibility, focus and timers. Callbacks that may arrive late hold a shared Life
 * and check its host pointer first.
 */
#include "platform/windows/web_view.h"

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
#include "platform/windows/log.h"
#include "platform/windows/text.h"

namespace tidemark::windows {
namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

// Callbacks hold this by shared_ptr in place of the host itself. The destructor sets host to null,
// so a late callback finds nothing to do; renew and start_again also swap in a fresh Life, which
// silences callbacks of the old view while the host lives on.
struct WinWebView::Life {
  WinWebView* host;
};

namespace {

// A COM handler object around a function. mingw-w64 has no WRL Callback, so
// this is the small part of it the host needs: IUnknown, Invoke, a count.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  // iid is kept as a reference, so it has to outlive the handler; the callers here pass the SDK's
  // global IID constants.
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
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Nothing thrown may cross into the runtime: it is written down, and the
  // runtime hears success.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (const std::exception& e) {
      log_line(std::string("WebView2 event handler failed: ") + e.what());
    } catch (...) {
      log_line("WebView2 event handler failed");
    }
    return S_OK;
  }

 private:
  const IID& iid_;
  // Starts at 1 for the creator's own reference, which handler() takes over with Attach without
  // counting again.
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// Takes the argument types out of the interface's Invoke signature, so that callers name just the
// interface and the matching Handler follows from it.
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
  // A null text gives an empty string, and CoTaskMemFree accepts null as well. The pointer is dead
  // after this call, so callers that reuse their variable set it to null first.
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// substr shortens itself to what is there, so an address shorter than the origin compares unequal
// and does not throw.
bool is_page(std::wstring_view uri) { return uri.substr(0, PAGE_ORIGIN.size()) == PAGE_ORIGIN; }

std::string hresult_text(HRESULT hr) {
  // An HRESULT that wraps a Win32 error is looked up by the inner code: 0x80070002 has the Win32
  // facility and code 2, so the message is that of error 2. Other values, such as 0x80004003, are
  // looked up whole.
  const unsigned long win32 = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
  return hresult_code(hr) + " (" + system_message(win32) + ")";
}

void report(const char* what, HRESULT hr) { log_line(std::string(what) + ": " + hresult_text(hr)); }

// Empty when there is no log file, so the messages that end with it simply lose their last
// paragraph.
std::wstring log_hint() {
  const fs::path log = log_file_path();
  return log.empty() ? std::wstring() : L"\n\n日志文件：" + log.wstring();
}

std::wstring code_of(HRESULT hr) { return to_wide(hresult_code(hr)); }

const char* kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "page process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "page process unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return "GPU process exited";
    default: return "helper process exited";
  }
}

const char* reason_name(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE: return "unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED: return "terminated";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED: return "crashed";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED: return "launch failed";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY: return "out of memory";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED: return "profile deleted";
    default: return "unexpected";
  }
}

// An unresponsive page reports every few seconds; a pause this long means it recovered.
constexpr std::chrono::seconds UNRESPONSIVE_PAUSE{30};

// Answers come back as messages with their call's id, like events.
constexpr std::string_view TRANSPORT_SCRIPT =
    "const post = (text) => { window.chrome.webview.postMessage(text); };\n"
    "window.chrome.webview.addEventListener('message', (e) => receive(e.data));";

// Windows tells subclasses apart by procedure and id together, so installing and removing must use
// this same pair. A second install with the pair on one window would replace the first one's data
// pointer.
constexpr UINT_PTR SUBCLASS_ID = 0x7764;  // one web view per launcher

std::wstring mime_type_for(const fs::path& p) {
  // The qualified name is needed: a std::string converts to fs::path, so a plain call would come
  // back to this function.
  const MimeType mime = tidemark::mime_type_for(to_utf8(p.filename().wstring()));
  return to_wide(std::string(mime.type) + (mime.text ? "; charset=utf-8" : ""));
}

}  // namespace

// Maps a page address to a file below page_folder. Nothing comes back when page_file_path finds no
// path in the address; whether the file exists is left to the caller.
std::optional<fs::path> page_file_for(const fs::path& page_folder, std::wstring_view uri) {
  auto relative = page_file_path(to_utf8(uri), to_utf8(PAGE_ORIGIN));
  if (!relative) return std::nullopt;
  return page_folder / fs::path(to_wide(*relative)).make_preferred();
}

std::optional<fs::path> webview_data_folder() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) || !local) {
    // The shell wants its pointer freed even when the call fails; on success take does it.
    CoTaskMemFree(local);
    return std::nullopt;
  }
  fs::path folder = fs::path(take(local)) / L"com.ferngate.app" / L"webview";
  return folder;
}

fs::path installed_page_folder() {
  const std::wstring program = own_program_path();
  // Without a program path the folder is relative and so depends on the current directory.
  return program.empty() ? fs::path(L"ui") : fs::path(program).parent_path() / L"ui";
}

COLORREF surface_colour(const std::optional<std::string>& setting, bool dark_system) {
  // The page's --surface in each theme (ui/style.css).
  const bool dark = setting == "dark" || (setting == "system" && dark_system);
  return dark ? RGB(0x0f, 0x17, 0x2a) : RGB(0xfa, 0xf8, 0xff);
}

bool system_prefers_dark() {
  // A missing or unreadable value counts as light. A stored 0 means that apps should be dark.
  DWORD light = 1, size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return false;
  return light == 0;
}

WinWebView::WinWebView(EventLoop& loop, HWND parent, PageBridge& bridge, fs::path page_folder,
                       fs::path user_data_folder, EnvironmentFactory factory, WebViewHooks hooks)
    : loop_(loop),
      parent_(parent),
      bridge_(bridge),
      page_folder_(std::move(page_folder)),
      user_data_folder_(std::move(user_data_folder)),
      factory_(std::move(factory)),
      hooks_(std::move(hooks)),
      life_(std::make_shared<Life>(Life{this})) {
  // Read before start, because on_controller gives this state to the new view.
  visible_ = IsWindowVisible(parent_) != FALSE;
  // The web view follows its launcher: size, showing, hiding and focus.
  SetWindowSubclass(parent_, parent_proc, SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(this));
  start();
}

// The entries are closed before anything is freed: first the parent's messages, then callbacks
// through Life, then timers. Clearing shut_down_done_ drops a pending shut-down without calling
// it.
WinWebView::~WinWebView() {
  RemoveWindowSubclass(parent_, parent_proc, SUBCLASS_ID);
  life_->host = nullptr;
  for (UINT_PTR id : {RETRY_TIMER, LOW_MEMORY_TIMER, SHUT_DOWN_TIMER}) stop_timer(id);
  shut_down_done_ = nullptr;
  // INVALID_HANDLE_VALUE makes this wait for a callback that is still running. After it the
  // process handle can be closed and exited_callback_ can go with the object.
  if (browser_wait_) UnregisterWaitEx(browser_wait_, INVALID_HANDLE_VALUE);
  if (browser_process_) CloseHandle(browser_process_);
  close_view();
}

// Begins the chain towards a view and returns before it is there. A failure can show at once in hr
// or later in the callback's result, and both end in creation_failed. Once gave_up_ is set this
// does nothing until start_again clears it.
void WinWebView::start() {
  if (!factory_ || gave_up_) return;
  auto life = life_;
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [life](HRESULT result, ICoreWebView2Environment* environment) {
        if (life->host) life->host->on_environment(result, environment);
        return S_OK;
      });
  const HRESULT hr = factory_(user_data_folder_.wstring(), completed.Get());
  if (FAILED(hr)) creation_failed("environment", hr);
}

// Sorts a failure into those that waiting cannot mend, which go to give_up, and the rest, which
// are tried again. Whatever was half made is closed first, so a retry begins from a new
// environment.
void WinWebView::creation_failed(const char* stage, HRESULT hr) {
  log_line(std::string("WebView2 ") + stage + " could not be created: " + hresult_text(hr));
  close_view();
  const std::wstring folder = user_data_folder_.wstring();
  // These two codes mean that no runtime is installed. The failure then carries true and no text;
  // the other failures carry false and a message for the user.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED))
    return give_up({true, {}});
  // The reference: never retried; the folder is held by a browser with other options.
  if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
    return give_up({false, L"界面无法显示：WebView2 的数据文件夹正被另一个以不同设置运行的程序使用（" + code_of(hr) +
                               L"）。\n\n请退出本程序的其他副本，或重新启动电脑后再打开本程序。\n数据文件夹：" + folder +
                               log_hint()});
  if (hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) ||
      hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL))
    return give_up({false, L"界面无法显示：无法使用 WebView2 的数据文件夹（" + code_of(hr) + L"）。\n\n请检查该文件夹的权限和磁盘空间；"
                                                                                   L"也可以退出本程序、删除该文件夹后重新打开（只会清除界面的缓存）。\n数据文件夹：" +
                               folder + log_hint()});
  if (creation_retries_ >= CREATION_RETRIES)
    return give_up({false, L"界面无法显示：WebView2 多次启动失败（" + code_of(hr) +
                               L"）。\n\n请重新启动本程序；若仍如此，请重新安装 Microsoft Edge WebView2 运行时，并把日志文件发给我们。" +
                               log_hint()});
  // Doubles with every attempt: FIRST_RETRY_DELAY times 1, 2, 4 and so on, until CREATION_RETRIES
  // attempts are used up. A controller that comes up sets the count back to zero.
  const auto delay = FIRST_RETRY_DELAY * (1 << creation_retries_);
  ++creation_retries_;
  log_line("WebView2: trying again from a new environment in " + std::to_string(delay.count()) + " ms");
  start_timer(RETRY_TIMER, delay);
}

// Closes the view on every call but reports just the first time, since gave_up_ stays set. It also
// keeps start from running again, for instance from a retry timer.
void WinWebView::give_up(WebViewFailure failure) {
  close_view();
  if (gave_up_) return;
  gave_up_ = true;
  log_line("WebView2: no page; the user is told");
  // Told from the loop, not from inside the runtime's call.
  auto life = life_;
  loop_.post_to_loop([life, failure = std::move(failure)] {
    if (life->host && life->host->hooks_.failed) life->host->hooks_.failed(failure);
  });
}

void WinWebView::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  // Success without an object is turned into E_POINTER, so creation_failed has a failure code to
  // sort and print.
  if (FAILED(result) || !environment) return creation_failed("environment", FAILED(result) ? result : E_POINTER);
  // Kept beyond this call: on_resource_request builds its responses with it, and shut_down asks it
  // for the exit event.
  environment_ = environment;
  auto life = life_;
  // A tray program runs for weeks: a new runtime is taken while the launcher is hidden.
  EventRegistrationToken version_token{};
  environment_->add_NewBrowserVersionAvailable(
      handler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
          IID_ICoreWebView2NewBrowserVersionAvailableEventHandler,
          [life](ICoreWebView2Environment*, IUnknown*) {
            WinWebView* host = life->host;
            if (!host) return S_OK;
            log_line("WebView2: a new runtime version is installed; the view is rebuilt while hidden");
            if (host->visible_) {
              // set_visible picks this up at the next hide.
              host->renew_when_hidden_ = true;
            } else {
              host->loop_.post_to_loop([life] {
                // A new runtime is taken up after the old browser process has ended, hence
                // shut_down before start_again. The raw host pointer is sound here because the
                // function is stored in the host's own shut_down_done_, which the destructor
                // clears.
                if (life->host) life->host->shut_down([host = life->host] { host->start_again(); });
              });
            }
            return S_OK;
          })
          .Get(),
      &version_token);
  auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [life](HRESULT result, ICoreWebView2Controller* controller) {
        if (life->host) life->host->on_controller(result, controller);
        return S_OK;
      });
  const HRESULT hr = environment->CreateCoreWebView2Controller(parent_, completed.Get());
  if (FAILED(hr)) creation_failed("controller", hr);
}

void WinWebView::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  // Our own window went away while the view was being made: nothing to mend.
  if (result == E_ABORT) return log_line("WebView2 controller creation ended with its window");
  ComPtr<ICoreWebView2> webview;
  if (SUCCEEDED(result) && controller) result = controller->get_CoreWebView2(&webview);
  if (FAILED(result) || !controller || !webview) {
    // controller_ is not set yet, so close_view would miss this controller; it is closed here.
    if (controller) controller->Close();
    return creation_failed("controller", FAILED(result) ? result : E_POINTER);
  }
  creation_retries_ = 0;
  controller_ = controller;
  webview_ = webview;

  // Opaque in the page's own surface colour until the page draws: no white
  // flash when shown. The window's region rounds the corners.
  apply_background(true);
  auto life = life_;
  if (auto controller3 = query<ICoreWebView2Controller3>(controller_.Get(), IID_ICoreWebView2Controller3)) {
    double scale = 0;
    // The scale is reported once now, as the event tells of later changes and not of the value at
    // the start.
    if (SUCCEEDED(controller3->get_RasterizationScale(&scale)) && scale > 0 && hooks_.scale_changed)
      hooks_.scale_changed(scale);
    EventRegistrationToken token{};
    controller3->add_RasterizationScaleChanged(
        handler<ICoreWebView2RasterizationScaleChangedEventHandler>(
            IID_ICoreWebView2RasterizationScaleChangedEventHandler,
            [life](ICoreWebView2Controller* sender, IUnknown*) {
              WinWebView* host = life->host;
              auto changed = query<ICoreWebView2Controller3>(sender, IID_ICoreWebView2Controller3);
              double scale = 0;
              if (host && changed && SUCCEEDED(changed->get_RasterizationScale(&scale)) && scale > 0 &&
                  host->hooks_.scale_changed)
                host->hooks_.scale_changed(scale);
              return S_OK;
            })
            .Get(),
        &token);
  }
  // The view may have been made long after the parent's last resize, so it cannot wait for the
  // next one to get its size.
  fit_bounds();

  // A launcher, not a browser.
  ComPtr<ICoreWebView2Settings> settings;
  // Settings take effect at the next navigation, so they are put in place before the page is
  // loaded below.
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    // Our own page from our own folder: nothing for SmartScreen to judge.
    if (auto settings8 = query<ICoreWebView2Settings8>(settings.Get(), IID_ICoreWebView2Settings8))
      settings8->put_IsReputationCheckingRequired(FALSE);
  }
  // Files and event handlers come before the first Navigate, so that this navigation too finds its
  // files and passes on_navigation_starting.
  serve_page_folder();
  subscribe();
  // Runs the whole show or hide path again for the new controller: changes that came while there
  // was none were just remembered in visible_.
  set_visible(visible_);

  // The bridge is in place before any page script runs: the page loads only
  // once the runtime has taken the script.
  const std::wstring script = to_wide(bridge_script(TRANSPORT_SCRIPT));
  const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [life](HRESULT added, LPCWSTR) {
                            WinWebView* host = life->host;
                            // The view may have been closed, or replaced by renew, between the
                            // request and this answer.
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

// Tries the folder mapping first and falls through to the request handler when the interface is
// missing or the mapping call fails.
void WinWebView::serve_page_folder() {
  // The folder as a virtual host where the runtime has it (ICoreWebView2_3);
  // older runtimes get each request answered from the folder.
  if (auto webview3 = query<ICoreWebView2_3>(webview_.Get(), IID_ICoreWebView2_3)) {
    // DENY keeps pages of other origins from reading the folder through this host name.
    if (SUCCEEDED(webview3->SetVirtualHostNameToFolderMapping(std::wstring(PAGE_HOST).c_str(),
                                                               page_folder_.wstring().c_str(),
                                                               COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY)))
      return;
  }
  const std::wstring filter = std::wstring(PAGE_ORIGIN) + L"*";
  // The event is raised for addresses that match a filter, so without this line the handler below
  // would get no requests.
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

// Hooks up the four events the host reacts to. The shared token is overwritten by one call after
// another because those handlers stay for the life of the view; the web message token is kept, as
// shut_down takes that handler off early.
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
                                   &web_message_token_);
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
  // An address that cannot be read becomes an empty string and goes through the same check as any
  // other.
  const std::wstring uri = SUCCEEDED(args->get_Uri(&raw)) ? take(raw) : std::wstring();
  if (!is_page(uri)) {
    // The old document stays in place, so the bridge is not reset on this path.
    args->put_Cancel(TRUE);
    return;
  }
  // A new document: it listens afresh for the events it wants.
  bridge_.page_reset();
}

// Passes one call from the page to the bridge and posts the answer back as JSON. The sender's
// address is checked before the message is read, and messages that are not strings are dropped.
void WinWebView::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  const std::wstring source = SUCCEEDED(args->get_Source(&raw)) ? take(raw) : std::wstring();
  if (!is_page(source)) return;
  // take has already freed the source string, and the failure branch frees raw again, so it must
  // not keep the old pointer.
  raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    CoTaskMemFree(raw);
    return;
  }
  const std::string answer = bridge_.handle(to_utf8(take(raw)));
  // The call may have replaced or closed the view (a restart, an exit).
  if (webview_) webview_->PostWebMessageAsJson(to_wide(answer).c_str());
}

// Answers a request from the page folder. The response starts as a 404 and becomes a 200 only when
// the file exists, could be opened and its stream was made.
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
  // The overload with an error code gives false for a path that cannot be examined, where the
  // other would throw.
  if (file && fs::is_regular_file(*file, ec)) {
    std::ifstream in(*file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed and not at its end, so the 404
    // stands.
    if (in || in.eof()) {
      // The stream takes a copy of the bytes, so it may outlive this block's string.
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

// Logs the failure, then picks the answer by process: a new view for a lost browser process or a
// page that stays stuck, a reload for a lost page process, nothing for the helpers. The cures are
// posted to the loop and spend one of the tries that may_recover grants.
void WinWebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  // Why, where the runtime says.
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  int exit_code = 0;
  if (auto args2 = query<ICoreWebView2ProcessFailedEventArgs2>(args, IID_ICoreWebView2ProcessFailedEventArgs2)) {
    args2->get_Reason(&reason);
    args2->get_ExitCode(&exit_code);
  }
  log_line(std::string("WebView2 ") + kind_name(kind) + " (" + reason_name(reason) + ", exit code " +
           std::to_string(exit_code) + ")");
  // Trying again cannot mend these.
  const bool hopeless = reason == COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED ||
                        reason == COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED;
  auto failed_for_good = [&] {
    give_up({false, std::wstring(L"界面进程") + (hopeless ? L"无法启动" : L"反复崩溃") + L"（" + to_wide(reason_name(reason)) +
                        L"）。\n\n请重新启动本程序；若仍如此，请重新安装 Microsoft Edge WebView2 运行时，并把日志文件发给我们。" +
                        log_hint()});
  };
  auto life = life_;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // hopeless is tested first, so a failure that cannot be mended does not use up a recovery.
      if (hopeless || !may_recover()) return failed_for_good();
      log_line("WebView2 browser process exited; starting a new web view");
      // Not from inside the runtime's own event: the view is closed first.
      loop_.post_to_loop([life] {
        if (life->host) life->host->renew();
      });
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      if (hopeless || !may_recover()) return failed_for_good();
      // The runtime put an error page in its place: load the page again.
      log_line("WebView2 page process exited; loading the page again");
      loop_.post_to_loop([life] {
        if (life->host) life->host->reload();
      });
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      const auto now = hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
      // Starts the count afresh after a long gap. With reports at 0, 5 and 45 seconds, the last
      // gap is 40, more than 30, so the third report counts as the first of a new series.
      if (unresponsive_reports_ > 0 && now - last_unresponsive_ > UNRESPONSIVE_PAUSE) unresponsive_reports_ = 0;
      last_unresponsive_ = now;
      // Short hangs are waited out: nothing is done until UNRESPONSIVE_REPORTS reports have come
      // without a long pause between them.
      if (++unresponsive_reports_ < UNRESPONSIVE_REPORTS) return;
      unresponsive_reports_ = 0;
      if (!may_recover()) return failed_for_good();
      log_line("WebView2 page stays unresponsive; starting a new web view");
      loop_.post_to_loop([life] {
        if (life->host) life->host->renew();
      });
      return;
    }
    default:
      // The other processes the runtime starts again by itself.
      return;
  }
}

// Limits recoveries to RECOVERIES within any RECOVERY_WINDOW, whichever kind of failure asked.
// recoveries_ holds the times of granted tries, oldest first, and expired ones are dropped before
// counting. A yes is recorded at once, so ask once per failure and act on the answer; a refusal is
// not recorded.
bool WinWebView::may_recover() {
  const auto now = hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
  while (!recoveries_.empty() && now - recoveries_.front() >= RECOVERY_WINDOW) recoveries_.pop_front();
  if (static_cast<int>(recoveries_.size()) >= RECOVERIES) return false;
  recoveries_.push_back(now);
  return true;
}

// Keeps the view and its handlers and loads the page anew, which is enough when the browser
// process itself still runs.
void WinWebView::reload() {
  bridge_.page_reset();
  if (webview_) webview_->Navigate(std::wstring(PAGE_URL).c_str());
}

// Replaces the view at once, without waiting for the old browser process to end as shut_down does.
// The retry count and the recovery times are kept, so repeated failures still reach their limits.
void WinWebView::renew() {
  // The old Life is cut off before the view is closed, so callbacks that closing sets off do not
  // reach the host. The new one must be in place before start copies it.
  life_->host = nullptr;
  life_ = std::make_shared<Life>(Life{this});
  close_view();
  unresponsive_reports_ = 0;
  // Nothing listens until the new page says so; events wait for it.
  bridge_.page_reset();
  start();
}

// Closes the view and calls done once the browser process has ended, or after SHUT_DOWN_WAIT at
// the latest. The end is learnt from the environment's exit event, on older runtimes from a wait
// on the process handle; with neither, done is posted without waiting. The process id and the
// environment have to be fetched before close_view lets go of both objects.
void WinWebView::shut_down(std::function<void()> done) {
  shut_down_done_ = std::move(done);
  // The page is heard no more: nothing it asks from now on is answered.
  UINT32 pid = 0;
  if (webview_) {
    webview_->remove_WebMessageReceived(web_message_token_);
    webview_->get_BrowserProcessId(&pid);
  }
  auto life = life_;
  // This second reference keeps the environment, and with it the exit event, alive after
  // close_view has dropped environment_.
  exiting_environment_ = query<ICoreWebView2Environment5>(environment_.Get(), IID_ICoreWebView2Environment5);
  if (exiting_environment_) {
    // After every process of the browser has ended and the folder is free.
    exiting_environment_->add_BrowserProcessExited(
        handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [life](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
              if (WinWebView* host = life->host)
                host->loop_.post_to_loop([life] {
                  if (life->host) life->host->finish_shut_down();
                });
              return S_OK;
            })
            .Get(),
        &exited_token_);
  } else if (pid && (browser_process_ = OpenProcess(SYNCHRONIZE, FALSE, pid))) {
    // An older runtime: the browser process itself.
    exited_callback_ = std::make_unique<std::function<void()>>([this, life] {
      loop_.post_to_loop([life] {
        if (life->host) life->host->finish_shut_down();
      });
    });
    if (!RegisterWaitForSingleObject(
            &browser_wait_, browser_process_,
            [](PVOID callback, BOOLEAN) { (*static_cast<std::function<void()>*>(callback))(); }, exited_callback_.get(),
            INFINITE, WT_EXECUTEONLYONCE))
      browser_wait_ = nullptr;
  }
  const bool awaiting = exiting_environment_ || browser_wait_;
  close_view();
  bridge_.page_reset();
  if (awaiting) {
    start_timer(SHUT_DOWN_TIMER, SHUT_DOWN_WAIT);
  } else {
    loop_.post_to_loop([life] {
      if (life->host) life->host->finish_shut_down();
    });
  }
}

// Can be reached from the exit notice and from the timer. The first to come clears
// shut_down_done_, and a later one returns at the top.
void WinWebView::finish_shut_down() {
  if (!shut_down_done_) return;
  stop_timer(SHUT_DOWN_TIMER);
  if (exiting_environment_) {
    exiting_environment_->remove_BrowserProcessExited(exited_token_);
    exiting_environment_.Reset();
  }
  if (browser_wait_) {
    // Waits for a running callback, so the handle and exited_callback_ are released after their
    // last use.
    UnregisterWaitEx(browser_wait_, INVALID_HANDLE_VALUE);
    browser_wait_ = nullptr;
  }
  if (browser_process_) {
    CloseHandle(browser_process_);
    browser_process_ = nullptr;
  }
  exited_callback_.reset();
  // Moved out first because done may start a new view, begin another shut-down or end the host; no
  // member is touched after the call.
  auto done = std::move(shut_down_done_);
  shut_down_done_ = nullptr;
  done();
}

// Like renew, but also lifts gave_up_ and clears the retry count, so it can bring back a view
// after a final failure.
void WinWebView::start_again() {
  life_->host = nullptr;
  life_ = std::make_shared<Life>(Life{this});
  close_view();
  gave_up_ = false;
  creation_retries_ = 0;
  bridge_.page_reset();
  start();
}

// Can be called in any state and more than once: the pointers are null afterwards, and other
// methods take a null webview_ or controller_ as having no view. Close comes before the references
// are dropped, as it is what ends the view.
void WinWebView::close_view() {
  if (controller_) controller_->Close();
  webview_.Reset();
  controller_.Reset();
  environment_.Reset();
}

// Off the loop's thread it posts a copy of the message to itself, since the view may be used on
// its own thread alone. A message that finds no view is dropped.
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
  // The client area starts at 0,0 and the bounds are relative to the parent's client area, so the
  // rectangle fits as it is.
  if (controller_ && GetClientRect(parent_, &client)) controller_->put_Bounds(client);
}

void WinWebView::set_theme(std::optional<std::string> setting) {
  if (!loop_.on_loop_thread()) {
    auto life = life_;
    loop_.post_to_loop([life, setting] {
      if (life->host) life->host->set_theme(setting);
    });
    return;
  }
  theme_ = std::move(setting);
  apply_background(false);
}

void WinWebView::apply_background(bool force) {
  // The registry is read just for the "system" theme; for other settings the && stops before it.
  const COLORREF colour = surface_colour(theme_, theme_ == "system" && system_prefers_dark());
  if (!force && colour == background_) return;
  background_ = colour;
  if (auto controller2 = query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2))
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
  // Erasing brings WM_ERASEBKGND to parent_proc, which paints with the new background_.
  InvalidateRect(parent_, nullptr, TRUE);
}

// Remembers the state even when there is no view yet, as on_controller applies it later. A hide
// starts the memory timer and a show stops it, so the timer runs out only after an unbroken hidden
// stretch.
void WinWebView::set_visible(bool visible) {
  visible_ = visible;
  if (visible) {
    stop_timer(LOW_MEMORY_TIMER);
  } else {
    // Paging the page out at every hide would slow the next show: only a
    // launcher left hidden for a while gives its memory back.
    start_timer(LOW_MEMORY_TIMER, LOW_MEMORY_AFTER);
  }
  if (!controller_) return;
  if (visible) {
    // A "system" theme may have turned while hidden.
    apply_background(false);
    if (auto webview19 = query<ICoreWebView2_19>(webview_.Get(), IID_ICoreWebView2_19))
      webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    apply_visibility();
    move_focus();
  } else {
    apply_visibility();
    if (renew_when_hidden_) {
      // Cleared before posting, so one new runtime version leads to one rebuild however often the
      // launcher is hidden.
      renew_when_hidden_ = false;
      auto life = life_;
      loop_.post_to_loop([life] {
        if (life->host) life->host->shut_down([host = life->host] { host->start_again(); });
      });
    }
  }
}

void WinWebView::apply_visibility() {
  // visible_ and minimised_ are kept apart, so restoring a minimised window does not show a view
  // that was hidden meanwhile.
  if (controller_) controller_->put_IsVisible(visible_ && !minimised_ ? TRUE : FALSE);
}

void WinWebView::minimised(bool yes) {
  if (minimised_ == yes) return;
  minimised_ = yes;
  apply_visibility();
}

void WinWebView::start_timer(UINT_PTR id, std::chrono::milliseconds delay) {
  if (hooks_.start_timer) return hooks_.start_timer(id, delay);
  // With no window procedure given, the timer arrives as WM_TIMER at the parent. Setting an id
  // that is already running starts its delay over.
  SetTimer(parent_, id, static_cast<UINT>(delay.count()), nullptr);
}

void WinWebView::stop_timer(UINT_PTR id) {
  if (hooks_.stop_timer) return hooks_.stop_timer(id);
  KillTimer(parent_, id);
}

void WinWebView::after_timer(UINT_PTR id) {
  // Windows timers repeat until killed.
  stop_timer(id);  // each fires once
  switch (id) {
    case RETRY_TIMER:
      start();
      break;
    case LOW_MEMORY_TIMER:
      // KillTimer leaves a WM_TIMER that is already queued, so one may still arrive after the
      // launcher was shown again.
      if (visible_) break;
      if (auto webview19 = query<ICoreWebView2_19>(webview_.Get(), IID_ICoreWebView2_19))
        webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
      break;
    case SHUT_DOWN_TIMER:
      log_line("WebView2 browser process still running; going on without it");
      finish_shut_down();
      break;
    default:
      break;
  }
}

void WinWebView::move_focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WinWebView::parent_moved() {
  // The runtime does not see the parent move by itself; it needs the notice to place its own
  // popups.
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

// Sees the parent's messages before its own procedure and passes on all but the erase and the
// host's timers. Exceptions are caught because they must not travel through Windows' calling code;
// the message then still goes to DefSubclassProc.
LRESULT CALLBACK WinWebView::parent_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                         DWORD_PTR data) {
  auto* self = reinterpret_cast<WinWebView*>(data);
  try {
    switch (msg) {
      // Every move, resize, show and hide passes here (WM_SIZE and WM_MOVE
      // come from it).
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
        // The flags name what did not change, so a pure move skips the resize and a pure resize
        // skips the move notice.
        if (!(pos->flags & SWP_NOSIZE)) self->fit_bounds();
        if (!(pos->flags & SWP_NOMOVE)) self->parent_moved();
        if (pos->flags & SWP_SHOWWINDOW) self->set_visible(true);
        if (pos->flags & SWP_HIDEWINDOW) self->set_visible(false);
        break;
      }
      case WM_SIZE:
        // Minimised, the view draws for nobody.
        if (wparam == SIZE_MINIMIZED) self->minimised(true);
        if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) self->minimised(false);
        break;
      case WM_SETFOCUS:
        // The launcher itself takes no keys: they are the page's.
        self->move_focus();
        break;
      case WM_ACTIVATE:
        // Activated without the keyboard focus moving (a click on the frame,
        // a switch back to it): the keys still go to the page.
        if (LOWORD(wparam) != WA_INACTIVE) self->move_focus();
        break;
      case WM_ERASEBKGND: {
        // Whatever shows before the page draws is the page's own colour.
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(self->background_);
        FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        DeleteObject(brush);
        // Tells Windows that the background is done. Passing the message on would let the window
        // class paint over it.
        return 1;
      }
      case WM_TIMER:
        // Other ids belong to the launcher's own timers and go on to its procedure.
        if (wparam == RETRY_TIMER || wparam == LOW_MEMORY_TIMER || wparam == SHUT_DOWN_TIMER) {
          self->after_timer(wparam);
          return 0;
        }
        break;
      case WM_DESTROY:
        // Closed while the parent window still exists, as the controller lives inside it.
        self->close_view();
        break;
      case WM_NCDESTROY:
        // A subclass has to be taken off before its window is gone, and this is the window's last
        // message.
        RemoveWindowSubclass(hwnd, parent_proc, SUBCLASS_ID);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    log_line(std::string("launcher message failed in the web view host: ") + e.what());
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

}  // namespace tidemark::windows
