/*
 * Plays the WebView2 environment, controller, view and settings in memory, so host code can be
 * driven without a browser. Calls from the host leave text lines in a shared Calls log, and
 * completions that WebView2 delivers later are queued in a shared Pending list instead of running
 * at once. Test-side methods such as navigate_to, post_from and fail build event arguments, invoke
 * the handler the host registered and pass back what it decided. Closing the last open controller
 * queues the browser's exit. The `modern` flag picks between the full list of interface IDs and
 * the base one alone.
 */
#include "webview_double.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tidemark::testing::webview2 {

// COM hands out strings that the caller frees with CoTaskMemFree, so they must come from
// CoTaskMemAlloc. The extra element holds the terminator: "abc" takes four wchar_t, 8 bytes on
// Windows.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// Answers the index of the first logged line that starts with the prefix, or -1. Indexes follow
// the order of the calls, so two results can be compared to see which came first. "settings dev"
// finds "settings dev-tools 0".
int Calls::find(const std::string& prefix) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

// Compares whole lines, unlike find: "memory" doesn't match "memory low".
bool Calls::has(const std::string& line) const {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

namespace {

// Carries the handler's verdict back to navigate_to. It starts as not cancelled, so a handler that
// does nothing lets the navigation go on.
class NavigationArgs : public Com<webview2_stubs::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Com({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // A BOOL is an int in which every nonzero value means true, hence the comparison with FALSE
    // and not with TRUE.
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

// A request the handler doesn't touch stays unhandled, which in WebView2 means that the browser
// opens a window of its own.
class NewWindowArgs : public Com<webview2_stubs::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : Com({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL done) override {
    handled = done != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

// Source and text are set separately, so a test can send the same message under the address of
// another page.
class MessageArgs : public Com<webview2_stubs::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : Com({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

// The second interface, the one with the reason and exit code, is listed only for a modern
// runtime. An older one gives the host nothing but the failure kind.
class FailedArgs : public Com<webview2_stubs::ICoreWebView2ProcessFailedEventArgs2> {
 public:
  FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason, bool modern)
      : Com(modern ? std::vector<const IID*>{&IID_ICoreWebView2ProcessFailedEventArgs,
                                             &IID_ICoreWebView2ProcessFailedEventArgs2}
                   : std::vector<const IID*>{&IID_ICoreWebView2ProcessFailedEventArgs}),
        kind_(kind),
        reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  // As the reference has it: these kinds always give these reasons.
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    *reason = kind_ == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED
              : kind_ == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                  ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                  : reason_;
    return S_OK;
  }
  // An unresponsive renderer is still running, so it has no exit code yet and reports
  // STILL_ACTIVE. Every other kind reports 1.
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    *code = kind_ == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? STILL_ACTIVE : 1;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class ExitedArgs : public Com<webview2_stubs::ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitedArgs(UINT32 pid) : Com({&IID_ICoreWebView2BrowserProcessExitedEventArgs}), pid_(pid) {}
  // The exit is reported as normal whatever came before it; only the process id varies.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    *pid = pid_;
    return S_OK;
  }

 private:
  UINT32 pid_;
};

class Request : public Com<webview2_stubs::ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : Com({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Status, headers and body are public so that FakeWebView::request can read them back once the
// handler has returned.
class Response : public Com<webview2_stubs::ICoreWebView2WebResourceResponse> {
 public:
  Response(int status_code, std::wstring header_text, std::string content)
      : Com({&IID_ICoreWebView2WebResourceResponse}),
        status(status_code),
        headers(std::move(header_text)),
        body(std::move(content)) {}
  int status;
  std::wstring headers;
  std::string body;
};

// The request exists from the start, while the response stays null until the handler puts one. A
// null response is how request() sees that the address went unanswered.
class ResourceArgs : public Com<webview2_stubs::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : Com({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give(request_, request);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The ComPtr takes its own reference, so the response outlives the handler's release of it.
    response_ = response;
    return S_OK;
  }
  // The downcast holds as long as the response was made by
  // FakeEnvironment::CreateWebResourceResponse, which builds a Response. The pointer is borrowed
  // and is good only while these arguments live.
  Response* response() const { return static_cast<Response*>(response_.Get()); }

 private:
  ComPtr<Request> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

const char* on_off(BOOL on) { return on ? "1" : "0"; }

}  // namespace

// An old runtime lists just the base settings interface, so the host has to cope without the later
// ones, such as those with the accelerator-key and reputation switches.
FakeSettings::FakeSettings(Calls& calls, bool modern)
    : Com(modern ? std::vector<const IID*>{&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                           &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                           &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                                           &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8}
                 : std::vector<const IID*>{&IID_ICoreWebView2Settings}),
      calls_(calls) {}

// Each setter logs one line made of a fixed name and 1 or 0, so FALSE here gives "settings
// context-menus 0". Lookups in the log depend on this exact wording.
HRESULT FakeSettings::put_AreDefaultContextMenusEnabled(BOOL on) {
  calls_.add(std::string("settings context-menus ") + on_off(on));
  return S_OK;
}
HRESULT FakeSettings::put_AreDevToolsEnabled(BOOL on) {
  calls_.add(std::string("settings dev-tools ") + on_off(on));
  return S_OK;
}
HRESULT FakeSettings::put_IsStatusBarEnabled(BOOL on) {
  calls_.add(std::string("settings status-bar ") + on_off(on));
  return S_OK;
}
HRESULT FakeSettings::put_IsZoomControlEnabled(BOOL on) {
  calls_.add(std::string("settings zoom-control ") + on_off(on));
  return S_OK;
}
// This switch belongs to ICoreWebView2Settings3, not to the base interface.
HRESULT FakeSettings::put_AreBrowserAcceleratorKeysEnabled(BOOL on) {
  calls_.add(std::string("settings accelerator-keys ") + on_off(on));
  return S_OK;
}
// This one belongs to ICoreWebView2Settings8.
HRESULT FakeSettings::put_IsReputationCheckingRequired(BOOL on) {
  calls_.add(std::string("settings reputation-checking ") + on_off(on));
  return S_OK;
}

namespace {
// The base interface must stay first in the array: an old runtime gets the range from all to all +
// 1, which is that single entry, while a modern one gets all 19.
std::vector<const IID*> webview_iids(bool modern) {
  static const IID* const all[] = {&IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,
                                   &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
                                   &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,
                                   &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                                   &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                                   &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                                   &IID_ICoreWebView2_19};
  return std::vector<const IID*>(all, modern ? all + std::size(all) : all + 1);
}
}  // namespace

// The settings object is made once, so repeated get_Settings calls lead to the same one.
FakeWebView::FakeWebView(Calls& calls, Pending& pending, bool modern)
    : Com(webview_iids(modern)),
      calls_(calls),
      pending_(pending),
      modern_(modern),
      settings_(make<FakeSettings>(calls, modern)) {}

HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** settings) { return give(settings_, settings); }

// Only the log changes. NavigationStarting isn't raised from here; navigate_to does that.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  calls_.add("navigate " + to_utf8(uri));
  return S_OK;
}

// The script text is stored and "script added" logged at once, but "script completed" and the
// callback wait in the queue. A test can thus tell whether the host holds back its navigation
// until the script is in place.
HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR text, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  script = text;
  calls_.add("script added");
  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
  // The lambda uses a plain `this`, so `keep` holds the view until the step has run, and `done`
  // does the same for the handler.
  pending_.work.push_back([this, done, keep = ComPtr<FakeWebView>(this)] {
    calls_.add("script completed");
    done->Invoke(S_OK, L"script-1");
  });
  return S_OK;
}

// There is one slot for each event, so a second registration replaces the first. The tokens are
// fixed numbers, different for each event.
HRESULT FakeWebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                            EventRegistrationToken* token) {
  navigation_starting_ = handler;
  token->value = 1;
  return S_OK;
}
HRESULT FakeWebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                            EventRegistrationToken* token) {
  new_window_requested_ = handler;
  token->value = 2;
  return S_OK;
}
HRESULT FakeWebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                            EventRegistrationToken* token) {
  web_message_received_ = handler;
  token->value = 3;
  return S_OK;
}
HRESULT FakeWebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
  process_failed_ = handler;
  token->value = 4;
  return S_OK;
}
HRESULT FakeWebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
  web_resource_requested_ = handler;
  token->value = 5;
  return S_OK;
}

// The filter is logged but not applied: request() raises the event for any address, whether or not
// a filter covers it.
HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  calls_.add("filter " + to_utf8(uri) + (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
  return S_OK;
}

// Messages to the page go into their own list in UTF-8 and don't show up in the call log.
HRESULT FakeWebView::PostWebMessageAsJson(LPCWSTR json) {
  posted.push_back(to_utf8(json));
  return S_OK;
}

// Every access kind other than DENY is logged as "allow", including the one that denies only
// cross-origin use.
HRESULT FakeWebView::SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                       COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) {
  calls_.add("map " + to_utf8(host) + " " + to_utf8(folder) +
             (kind == COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY ? " deny" : " allow"));
  return S_OK;
}

HRESULT FakeWebView::put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
  calls_.add(level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "memory low" : "memory normal");
  return S_OK;
}

// 3 is the token add_WebMessageReceived gave out. Any other is refused and leaves the handler in
// place. After a removal post_from still answers S_OK, but nothing is delivered.
HRESULT FakeWebView::remove_WebMessageReceived(EventRegistrationToken token) {
  if (token.value != 3) return E_INVALIDARG;
  web_message_received_.Reset();
  calls_.add("web messages removed");
  return S_OK;
}

HRESULT FakeWebView::get_BrowserProcessId(UINT32* pid) {
  *pid = browser_pid;
  return S_OK;
}

// Answers true when the navigation may go on, which is also the result when no handler is
// registered.
bool FakeWebView::navigate_to(const std::wstring& uri) {
  auto args = make<NavigationArgs>(uri);
  if (navigation_starting_) navigation_starting_->Invoke(this, args.Get());
  return !args->cancelled;
}

// Answers whether the host took over the request; without a handler it is false.
bool FakeWebView::open_window(const std::wstring& uri) {
  auto args = make<NewWindowArgs>(uri);
  if (new_window_requested_) new_window_requested_->Invoke(this, args.Get());
  return args->handled;
}

HRESULT FakeWebView::post_from(const std::wstring& source, const std::string& message) {
  auto args = make<MessageArgs>(source, windows::to_wide(message));
  // A handler may unregister itself while it runs, which resets the member. This copy keeps it
  // alive until Invoke returns.
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> handler = web_message_received_;
  return handler ? handler->Invoke(this, args.Get()) : S_OK;
}

// Passes on the view's own age, so an old view's failure arguments list no reason interface
// either.
void FakeWebView::fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  auto args = make<FailedArgs>(kind, reason, modern_);
  ComPtr<ICoreWebView2ProcessFailedEventHandler> handler = process_failed_;
  if (handler) handler->Invoke(this, args.Get());
}

// Answers the status and body the host supplied, or -1 and an empty body when there was no handler
// or it set no response. In that case `headers` is left as it was.
std::pair<int, std::string> FakeWebView::request(const std::wstring& uri, std::wstring* headers) {
  auto args = make<ResourceArgs>(uri);
  if (web_resource_requested_) web_resource_requested_->Invoke(this, args.Get());
  Response* response = args->response();
  if (!response) return {-1, {}};
  if (headers) *headers = response->headers;
  return {response->status, response->body};
}

// closed_fn is how the environment learns of a close; it may be empty.
FakeController::FakeController(Calls& calls, ComPtr<FakeWebView> webview, bool modern, std::function<void()> closed_fn)
    : Com(modern ? std::vector<const IID*>{&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                           &IID_ICoreWebView2Controller3}
                 : std::vector<const IID*>{&IID_ICoreWebView2Controller}),
      calls_(calls),
      webview_(std::move(webview)),
      closed_fn_(std::move(closed_fn)) {}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** webview) { return give(webview_, webview); }

HRESULT FakeController::put_IsVisible(BOOL visible) {
  calls_.add(std::string("visible ") + on_off(visible));
  return S_OK;
}

HRESULT FakeController::put_Bounds(RECT b) {
  // Four 32-bit values of up to 11 characters, three commas, the 7 characters of "bounds " and the
  // terminator come to 55, so 64 is enough.
  char line[64];
  std::snprintf(line, sizeof line, "bounds %ld,%ld,%ld,%ld", b.left, b.top, b.right, b.bottom);
  calls_.add(line);
  return S_OK;
}

HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  calls_.add(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "focus programmatic" : "focus other");
  return S_OK;
}

HRESULT FakeController::NotifyParentWindowPositionChanged() {
  calls_.add("parent moved");
  return S_OK;
}

// Only the first close counts: a repeated one succeeds without a log line and without telling the
// environment again.
HRESULT FakeController::Close() {
  if (closed) return S_OK;
  // Must be set before closed_fn_ runs, because view_closed looks at this flag on each controller.
  // Set later, the last view would still count as open and the browser would never exit.
  closed = true;
  // Close releases every event handler.
  scale_changed_.Reset();
  calls_.add("close");
  if (closed_fn_) closed_fn_();
  return S_OK;
}

HRESULT FakeController::get_RasterizationScale(double* out) {
  *out = scale;
  return S_OK;
}

HRESULT FakeController::add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                      EventRegistrationToken* token) {
  scale_changed_ = handler;
  token->value = 6;
  return S_OK;
}

void FakeController::change_scale(double next) {
  // Stored before the event is raised, so a handler that asks for the scale reads the new one. The
  // event itself brings no arguments.
  scale = next;
  ComPtr<ICoreWebView2RasterizationScaleChangedEventHandler> handler = scale_changed_;
  if (handler) handler->Invoke(this, nullptr);
}

// Alpha is logged first: opaque red reads "background 255,255,0,0".
HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) {
  char line[64];
  std::snprintf(line, sizeof line, "background %u,%u,%u,%u", c.A, c.R, c.G, c.B);
  calls_.add(line);
  return S_OK;
}

FakeEnvironment::FakeEnvironment(Calls& calls, Pending& pending, bool modern)
    : Com(modern ? std::vector<const IID*>{&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                                           &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                           &IID_ICoreWebView2Environment5}
                 : std::vector<const IID*>{&IID_ICoreWebView2Environment}),
      calls_(calls),
      pending_(pending),
      modern_(modern) {}

// The request is logged at once, the outcome comes with the queued step. Until that has run,
// neither a view nor a controller exists.
HRESULT FakeEnvironment::CreateCoreWebView2Controller(HWND parent,
                                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  calls_.add(parent ? "create controller" : "create controller without a window");
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
  pending_.work.push_back([this, done, keep = ComPtr<FakeEnvironment>(this)] {
    HRESULT result = S_OK;
    // Planned results are used up from the front, one for each creation. With E_FAIL and S_OK in
    // the list the first attempt fails with a null controller and the second succeeds; once the
    // list is empty, or if there is none, creation succeeds.
    if (controller_results && !controller_results->empty()) {
      result = controller_results->front();
      controller_results->pop_front();
    }
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
      return;
    }
    auto webview = make<FakeWebView>(calls_, pending_, modern_);
    webview->browser_pid = browser_pid;
    // The callback takes no reference, so the environment must outlive a controller that can still
    // be closed.
    auto controller = make<FakeController>(calls_, webview, modern_, [this] { view_closed(); });
    webviews.push_back(webview);
    controllers.push_back(controller);
    // Both lists are filled before this call, so code reached from the handler already finds the
    // new view and controller there.
    done->Invoke(S_OK, controller.Get());
  });
  return S_OK;
}

HRESULT FakeEnvironment::add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                        EventRegistrationToken* token) {
  new_version_ = handler;
  token->value = 7;
  return S_OK;
}

HRESULT FakeEnvironment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                  EventRegistrationToken* token) {
  exited_.emplace_back(handler);
  // The token is 100 plus the slot's index: the first handler gets 100, the second 101.
  token->value = 100 + static_cast<INT64>(exited_.size()) - 1;
  calls_.add("browser exit awaited");
  return S_OK;
}

HRESULT FakeEnvironment::remove_BrowserProcessExited(EventRegistrationToken token) {
  const INT64 i = token.value - 100;
  if (i < 0 || i >= static_cast<INT64>(exited_.size())) return E_INVALIDARG;
  // The slot is emptied, not erased. Erasing it would shift the later handlers and make their
  // tokens point to the wrong ones.
  exited_[static_cast<std::size_t>(i)].Reset();
  return S_OK;
}

void FakeEnvironment::announce_new_version() {
  ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler> handler = new_version_;
  if (handler) handler->Invoke(this, nullptr);
}

// Runs on each controller's first close and goes on only when no controller is open. The exit is
// queued, so a host that reuses the data folder has to wait for the event and can't rely on Close
// alone.
void FakeEnvironment::view_closed() {
  for (const auto& c : controllers)
    if (!c->closed) return;
  // The browser ends with its last view, later, once the folder is free.
  pending_.work.push_back([this, keep = ComPtr<FakeEnvironment>(this)] {
    calls_.add("browser exited");
    auto args = make<ExitedArgs>(browser_pid);
    // Each handler is copied, so it stays alive if it removes itself during the call. Emptied
    // slots are skipped.
    for (auto handler : exited_)
      if (handler) handler->Invoke(this, args.Get());
  });
}

// The body is copied out of the stream, from its current position, when the response is made. A
// null stream gives an empty body and null headers an empty string; the reason phrase is ignored.
HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** response) {
  std::string body;
  if (content) {
    // A body of 10000 bytes arrives as 4096, 4096 and 1808; the next read gets 0 and ends the
    // loop, as a failed read does.
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
  }
  auto out = make<Response>(status, headers ? headers : L"", std::move(body));
  *response = out.Detach();
  return S_OK;
}

}  // namespace tidemark::testing::webview2
