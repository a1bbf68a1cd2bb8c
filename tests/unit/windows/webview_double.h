#pragma once
// A WebView2 of our own for the host's tests: the few COM objects the host
// talks to, answering what it calls and writing it down; every other method
// answers E_NOTIMPL (webview2_stubs.h is generated from the SDK's header).
// "Old" objects answer only the first interfaces, as an older runtime does.
#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/text.h"
#include "webview2_stubs.h"

namespace tidemark::testing::webview2 {

using Microsoft::WRL::ComPtr;

using windows::to_utf8;
LPWSTR co_string(const std::wstring& text);

// What the host asked for, in order, one readable line each.
struct Calls {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  // Position of the first line starting with prefix, or -1.
  int find(const std::string& prefix) const;
  bool has(const std::string& line) const;
  void clear() { lines.clear(); }
};

// The runtime finishes its work later, not inside the call that asked.
struct Pending {
  std::vector<std::function<void()>> work;
  void run() {
    while (!work.empty()) {
      auto next = std::move(work.front());
      work.erase(work.begin());
      next();
    }
  }
};

template <typename Stub>
class Com : public Stub {
 public:
  explicit Com(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  virtual ~Com() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> refs_{0};
};

template <typename T, typename... A>
ComPtr<T> make(A&&... args) {
  return ComPtr<T>(new T(std::forward<A>(args)...));
}

// Hands out a counted reference as one of the object's interfaces.
template <typename Interface, typename T>
HRESULT give(const ComPtr<T>& object, Interface** out) {
  if (!out) return E_POINTER;
  *out = object.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

class FakeSettings : public Com<webview2_stubs::ICoreWebView2Settings8> {
 public:
  FakeSettings(Calls& calls, bool modern);
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override;
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override;
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override;
  HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL on) override;

 private:
  Calls& calls_;
};

class FakeWebView : public Com<webview2_stubs::ICoreWebView2_19> {
 public:
  FakeWebView(Calls& calls, Pending& pending, bool modern);
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) override;
  HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override;

  // What the page would do.
  // Starts a navigation; answers whether the host let it go on.
  bool navigate_to(const std::wstring& uri);
  // A window.open(); answers whether the host handled it (so none opens).
  bool open_window(const std::wstring& uri);
  // What the host's handler answered.
  HRESULT post_from(const std::wstring& source, const std::string& message);
  // A newer runtime also says why (ICoreWebView2ProcessFailedEventArgs2).
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
            COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED);
  // A request for uri, answered by the host: status and body, or -1 when unanswered.
  std::pair<int, std::string> request(const std::wstring& uri, std::wstring* headers = nullptr);

  std::wstring script;
  std::vector<std::string> posted;  // every PostWebMessageAsJson, in order
  UINT32 browser_pid = 0;           // the environment's browser process

 private:
  Calls& calls_;
  Pending& pending_;
  bool modern_;
  ComPtr<FakeSettings> settings_;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
};

class FakeController : public Com<webview2_stubs::ICoreWebView2Controller3> {
 public:
  FakeController(Calls& calls, ComPtr<FakeWebView> webview, bool modern, std::function<void()> closed_fn);
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                          EventRegistrationToken* token) override;

  // The monitor's scale or the user's text size changed (ShouldDetectMonitorScaleChanges is on by default).
  void change_scale(double scale);

  bool closed = false;
  double scale = 1.0;

 private:
  Calls& calls_;
  ComPtr<FakeWebView> webview_;
  std::function<void()> closed_fn_;
  ComPtr<ICoreWebView2RasterizationScaleChangedEventHandler> scale_changed_;
};

class FakeEnvironment : public Com<webview2_stubs::ICoreWebView2Environment5> {
 public:
  FakeEnvironment(Calls& calls, Pending& pending, bool modern);
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;

  // A newer runtime was installed.
  void announce_new_version();

  // How the next controller creations end (S_OK once these are used up; may
  // be shared by the environments of one test); a failure completes with no
  // controller.
  std::deque<HRESULT>* controller_results = nullptr;
  // The browser process's id; BrowserProcessExited follows once every view
  // of the environment is closed.
  UINT32 browser_pid = 0;
  // The views made so far, the latest last.
  std::vector<ComPtr<FakeController>> controllers;
  std::vector<ComPtr<FakeWebView>> webviews;

 private:
  void view_closed();

  Calls& calls_;
  Pending& pending_;
  bool modern_;
  ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
  std::vector<ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>> exited_;
};

}  // namespace tidemark::testing::webview2
