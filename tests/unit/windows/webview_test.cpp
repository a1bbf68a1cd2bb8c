// The WebView2 host's wiring, against a WebView2 of our own (no runtime
// here): what it asks of the view, the page it loads, what it lets through.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../fixture.h"
#include "lib/launcher.h"
#include "lib/page_bridge.h"
#include "platform/windows/launcher_window.h"
#include "platform/windows/log.h"
#include "platform/windows/web_view.h"
#include "platform/windows/web_view_runtime.h"
#include "webview_double.h"

namespace tidemark::testing {
namespace {

using namespace webview2;
using windows::WinWebView;

// Serves both as the source of messages the host accepts and as an address it lets through, so it
// has to match, letter for letter, the address the host navigates to.
constexpr const wchar_t* PAGE = L"https://tidemark.invalid/index.html";
// SetUp writes this to index.html, and the older-runtime test compares it whole with the body the
// host answers.
constexpr const char* INDEX_HTML = "<!doctype html><title>launcher</title>";

// What the code under test writes on std::cerr while it lives. (gtest's own
// capture needs a temporary file named through the ANSI code page, which a
// profile such as 张三's cannot spell.)
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  // The destructor's body runs before text_ is destroyed, so std::cerr is off the buffer by the
  // time the buffer goes. Captures that overlap must end in reverse order, or an old buffer is put
  // back too early.
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  // Declared before old_ because members are initialised in declaration order: the constructor
  // hands text_'s buffer to std::cerr while it initialises old_, so text_ must already exist.
  std::ostringstream text_;
  std::streambuf* old_;
};

// An event loop turned by hand: posted work waits in the queue until drain(), which lets a test
// look at the state between the runtime's event and the host's reaction to it. Work given to
// run_on_loop runs at once, on the calling thread.
class QueuedLoop : public windows::EventLoop {
 public:
  HWND message_window() const override { return nullptr; }
  bool on_loop_thread() const override { return std::this_thread::get_id() == thread_; }
  void run_on_loop(std::function<void()> fn) override { fn(); }
  // Locked because a test emits a bridge event from a second thread, and the host then posts from
  // there.
  void post_to_loop(std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back(std::move(fn));
  }
  void add_message_handler(MessageHandler) override {}
  // Takes one task at a time and lets go of the lock before running it, so a task may itself post.
  // What it posts runs in the same drain, which returns only once the queue is empty.
  void drain() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> g(m_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }

 private:
  // The loop's thread is the one that constructs the fixture, which is the test's own. Calls from
  // any other thread see on_loop_thread() answer false.
  std::thread::id thread_ = std::this_thread::get_id();
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

// The launcher for these tests: a message-only window, which needs no
// display. Its showing and hiding are told as the system tells a top-level
// window, through WM_WINDOWPOSCHANGED.
HWND make_launcher() {
  static const wchar_t* const CLASS = L"tidemark-webview-test";
  static bool registered = false;
  // A window class can be registered once per process, while SetUp makes a launcher for each test.
  // If registration fails the flag stays false, no window is created, and SetUp's assertion
  // reports it.
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS;
    registered = RegisterClassW(&wc) != 0;
  }
  // A popup without a border has no frame, so the client area is the full 360 by 600 that the
  // tests expect as the view's bounds.
  return CreateWindowExW(0, CLASS, L"launcher", WS_POPUP, 100, 100, 360, 600, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Sends only the message; the window's real visibility does not change. SendMessageW returns after
// the message is handled, so what the host did in direct response is already in the calls.
void tell_shown(HWND launcher, bool shown) {
  WINDOWPOS pos{};
  pos.hwnd = launcher;
  pos.flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  SendMessageW(launcher, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Puts a WinWebView on a message-only launcher with everything around it under the test's control:
// the factory passed by begin() makes fake environments, completions wait in pending, posted work
// waits in loop, and timers and time are plain fields. A test acts through page(), tell_shown() or
// fire(), runs settle() where work is queued, then reads calls, failures and timers.
struct WinWebViewTest : AppFixture {
  Calls calls;
  Pending pending;
  QueuedLoop loop;
  HWND launcher = nullptr;
  fs::path ui;
  // Read by the factory at each creation, so an environment made in a later rebuild is as old or
  // new as the one begin() asked for.
  bool modern = true;
  // Counts requests for an environment, failed ones included, so it also counts the attempts.
  int environments = 0;
  std::wstring user_data_folder;
  // The latest environment that was created successfully. A rebuild replaces it, so a test that
  // wants to examine an earlier view must hold its own reference first.
  ComPtr<FakeEnvironment> environment;
  std::unique_ptr<WinWebView> host;
  // How the next environment and controller creations end (S_OK once used up).
  std::deque<HRESULT> environment_results, controller_results;
  // Copied into each environment as it is made, so a test has to set it before start().
  UINT32 browser_pid = 0;
  // The host's timers as started (id, delay), and the clock it reads.
  std::map<UINT_PTR, std::chrono::milliseconds> timers;
  // The full history of starts, where the map above holds only what is running now: starting an id
  // again overwrites its entry there but adds another one here.
  std::vector<std::pair<UINT_PTR, std::chrono::milliseconds>> timers_started;
  // Moves only when a test adds to it, so the host's time windows can be crossed without waiting.
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  std::vector<windows::WebViewFailure> failures;
  std::vector<double> scales;
  std::function<void(double)> on_scale;
  // The made-up command "__throw" raises a real exception instead of returning an error result,
  // which gives the handler test something to catch. Other commands go to the app as usual.
  PageBridge bridge{[this](const std::string& c, const json& a) -> Result<json> {
                      if (c == "__throw") throw std::runtime_error("thrown by a command");
                      return dispatch(app, c, a);
                    },
                    [this](const std::string& m) {
                      // There is no host before begin() has assigned it or after a reset, and
                      // messages sent at such a time are dropped.
                      if (host) host->deliver(m);
                    }};

  void SetUp() override {
    load();
    ui = tmp.path() / "ui";
    fs::create_directories(ui / "assets");
    write_bytes(ui / "index.html", INDEX_HTML);
    write_bytes(ui / "assets" / "app.css", "body{}");
    // Sits one level above the page folder, so a request that climbed out through "../" would find
    // a real file. Without it a 404 would prove nothing about staying inside.
    write_bytes(tmp.path() / "secret.txt", "not the page's");
    launcher = make_launcher();
    ASSERT_NE(launcher, nullptr);
  }
  void TearDown() override {
    // The host goes before its window. It also uses the bridge and, through its hooks, the timers;
    // these fields are declared after it and would otherwise be destroyed first.
    host.reset();
    DestroyWindow(launcher);
  }

  // The hooks refer to the fixture, so the host must not outlive it. No system timer is started
  // here: a delay is only written down, and fire() plays the timer's part.
  windows::WebViewHooks hooks() {
    windows::WebViewHooks h;
    h.start_timer = [this](UINT_PTR id, std::chrono::milliseconds delay) {
      timers[id] = delay;
      timers_started.emplace_back(id, delay);
    };
    h.stop_timer = [this](UINT_PTR id) { timers.erase(id); };
    h.now = [this] { return clock; };
    h.failed = [this](const windows::WebViewFailure& f) { failures.push_back(f); };
    h.scale_changed = [this](double scale) {
      scales.push_back(scale);
      if (on_scale) on_scale(scale);
    };
    return h;
  }

  // The host on the launcher (parent), with the runtime's work done.
  void begin(bool modern_runtime = true, HWND parent = nullptr) {
    modern = modern_runtime;
    // Before a second begin() in one test, call host.reset(): the assignment builds the new host
    // first and destroys the old one afterwards, so for a time both would sit on the same
    // launcher.
    host = std::make_unique<WinWebView>(
        loop, parent ? parent : launcher, bridge, ui, tmp.path() / "webview",
        [this](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
          ++environments;
          user_data_folder = folder;
          // Takes a counted reference, because the handler is invoked from the pending work, after
          // this call has returned.
          ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(completed);
          // Each creation uses up one result and an empty queue means success. With {E_FAIL}, the
          // first environment fails and the second is created.
          const HRESULT result = environment_results.empty() ? S_OK : environment_results.front();
          if (!environment_results.empty()) environment_results.pop_front();
          if (FAILED(result)) {
            // The failure comes through the completion handler while the call itself answers S_OK,
            // so the host meets it asynchronously, as it does a success.
            pending.work.push_back([done, result] { done->Invoke(result, nullptr); });
            return S_OK;
          }
          environment = make<FakeEnvironment>(calls, pending, modern);
          // The queue belongs to the fixture and is shared by successive environments, so three
          // controller failures can be spread over three of them.
          environment->controller_results = &controller_results;
          environment->browser_pid = browser_pid;
          // The captured reference keeps this environment alive until its completion has run, even
          // if the fixture's field has moved on to a newer one.
          pending.work.push_back([done, env = environment] { done->Invoke(S_OK, env.Get()); });
          return S_OK;
        },
        hooks());
    settle();
  }
  void start(bool modern_runtime = true, HWND parent = nullptr) {
    begin(modern_runtime, parent);
    // A fatal assertion in a helper leaves only the helper: the test is marked failed but carries
    // on after start().
    ASSERT_TRUE(host->has_view());
  }
  // The runtime's work and the loop's, until neither has any.
  void settle() {
    // Runtime work can post to the loop and loop work can start more runtime work, so the two take
    // turns. The fixed number of rounds ends the exchange even if they keep feeding each other.
    for (int i = 0; i < 20; ++i) {
      pending.run();
      loop.drain();
    }
  }
  // A timer the host started fires, as the system fires it.
  void fire(UINT_PTR id) {
    // Firing does not remove the timer from the map; only the host's stop_timer does. A later
    // check that the timer is gone therefore shows that the host stopped it.
    ASSERT_TRUE(timers.count(id)) << "timer " << id << " not running";
    SendMessageW(launcher, WM_TIMER, id, 0);
    settle();
  }
  // The newest view of the newest environment, looked up on each call, so after a rebuild it means
  // the new view. At least one view must have been created.
  FakeWebView& page() { return *environment->webviews.back().Get(); }
  void page_says(const json& call) { page().post_from(PAGE, call.dump()); }
  std::vector<json> posted() {
    std::vector<json> out;
    for (const auto& p : page().posted) out.push_back(json::parse(p));
    return out;
  }
  static json event(const char* name) { return json{{"event", name}, {"payload", nullptr}}; }
  // Counts whole lines that are equal, unlike Calls::find, which accepts any line that begins with
  // the text.
  int count(const std::string& line) { return static_cast<int>(std::count(calls.lines.begin(), calls.lines.end(), line)); }
};

TEST_F(WinWebViewTest, TheViewFillsTheLauncherTransparentAndIsNoBrowser) {
  start();
  EXPECT_EQ(fs::path(user_data_folder), tmp.path() / "webview");
  EXPECT_EQ(environment->controllers.size(), 1u);
  // The background is written as alpha, red, green, blue: 255,250,248,255 is the opaque RGB(250,
  // 248, 255) that the surface colour test expects to be painted.
  for (const char* line : {"create controller", "background 255,250,248,255", "bounds 0,0,360,600",
                           "settings context-menus 0", "settings dev-tools 0", "settings status-bar 0",
                           "settings zoom-control 0", "settings accelerator-keys 0", "settings reputation-checking 0"})
    EXPECT_TRUE(calls.has(line)) << line;
  // Served from the folder under a host no real site has, never the network.
  EXPECT_TRUE(calls.has("map tidemark.invalid " + to_utf8(ui.wstring()) + " deny"));
  // Answering filtered requests is the way for runtimes without folder mapping, so no filter may
  // be set here.
  EXPECT_EQ(calls.find("filter"), -1);
}

TEST_F(WinWebViewTest, TheBridgeScriptIsInPlaceBeforeThePageLoads) {
  start();
  const int added = calls.find("script added"), taken = calls.find("script completed");
  const int navigated = calls.find("navigate ");
  // A missing line gives -1, so only the first position needs its own check: once added is 0 or
  // more, a missing completion or navigation fails one of the two comparisons.
  ASSERT_GE(added, 0);
  EXPECT_LT(added, taken);
  EXPECT_LT(taken, navigated);
  EXPECT_EQ(calls.lines[navigated], "navigate https://tidemark.invalid/index.html");
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 1);

  const std::string script = to_utf8(page().script);
  EXPECT_EQ(script, bridge_script("const post = (text) => { window.chrome.webview.postMessage(text); };\n"
                                  "window.chrome.webview.addEventListener('message', (e) => receive(e.data));"));
}

TEST_F(WinWebViewTest, NavigationNeverLeavesThePageAndNewWindowsNeverOpen) {
  start();
  // The address tidemark.invalid.example.com begins with the page's host name, so it catches a
  // check that compares only a prefix. The scheme counts too, while a query on the page itself is
  // let through.
  const std::pair<const wchar_t*, bool> cases[] = {
      {PAGE, true},
      {L"https://tidemark.invalid/index.html?view=favorites", true},
      {L"https://example.com/", false},
      {L"https://tidemark.invalid.example.com/index.html", false},
      {L"http://tidemark.invalid/index.html", false},
      {L"file:///C:/Windows/win.ini", false},
      {L"about:blank", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(page().navigate_to(uri), allowed) << to_utf8(uri);

  // Handled means that the runtime opens nothing, so the answer is true even for the page's own
  // address.
  EXPECT_TRUE(page().open_window(L"https://example.com/")) << "the request must be handled, with no window";
  EXPECT_TRUE(page().open_window(PAGE));
  EXPECT_EQ(environment->controllers.size(), 1u);
}

TEST_F(WinWebViewTest, CallsRoundTripOnlyFromThePagesOwnOrigin) {
  start();
  // The Chinese text also checks the conversion between the runtime's wide strings and UTF-8, in a
  // command whose effect can be read back from the app.
  const json add = {{"id", 1}, {"cmd", "add_favorite_text"}, {"args", {{"name", "greeting"}, {"text", "你好"}}}};
  for (const wchar_t* stranger : {L"https://example.com/", L"https://tidemark.invalid.example.com/index.html",
                                  L"http://tidemark.invalid/index.html", L""})
    page().post_from(stranger, add.dump());
  // Both checks are needed: no answer was posted, and the app's list is still empty, so the
  // command was not carried out silently either.
  EXPECT_TRUE(page().posted.empty());
  EXPECT_TRUE(call("get_favorite_texts")->empty());

  page_says(add);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0], (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  const json favorites = *call("get_favorite_texts");
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0]["text"], "你好");

  // The id may be a string as well as a number.
  page_says({{"id", "x"}, {"cmd", "get_app_info"}});
  EXPECT_EQ(posted().back()["value"]["identifier"], "com.ferngate.app");
}

TEST_F(WinWebViewTest, EventsWaitUntilThePageListensAndEachNewDocumentListensAfresh) {
  start();
  bridge.emit("no-shortcut");
  EXPECT_TRUE(page().posted.empty());

  page_says({{"id", 5}, {"cmd", "__page.listen"}, {"args", {{"event", "no-shortcut"}}}});
  // The event held back is delivered before the answer to the listen call that released it.
  EXPECT_EQ(posted(), (std::vector<json>{event("no-shortcut"), {{"id", 5}, {"ok", true}, {"value", nullptr}}}));

  // Delivered from another thread: through the event loop.
  std::thread([&] { bridge.emit("no-shortcut"); }).join();
  // Still two: the host may not touch the view from a foreign thread, so the third message sits in
  // the queue until the drain. The join guarantees that it has been posted by now.
  EXPECT_EQ(posted().size(), 2u);
  loop.drain();
  EXPECT_EQ(posted().back(), event("no-shortcut"));

  // The page loads again: nothing listens until it says so.
  ASSERT_TRUE(page().navigate_to(PAGE));
  // Navigating forgets the earlier listener, so the count stays at 3. The listen call that follows
  // releases the event as the fourth message, index 3.
  bridge.emit("no-shortcut");
  EXPECT_EQ(posted().size(), 3u);
  page_says({{"id", 6}, {"cmd", "__page.listen"}, {"args", {{"event", "no-shortcut"}}}});
  EXPECT_EQ(posted()[3], event("no-shortcut"));
}

TEST_F(WinWebViewTest, TheViewFollowsItsLauncherShownHiddenAndResized) {
  start();
  EXPECT_TRUE(calls.has("visible 0")) << "the launcher is created hidden";
  calls.clear();

  tell_shown(launcher, true);
  // The whole list is compared, so the order counts: memory goes back to normal before the view is
  // shown, and the focus moves only once it is visible.
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"memory normal", "visible 1", "focus programmatic"}));
  calls.clear();
  tell_shown(launcher, false);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"visible 0"}));
  calls.clear();
  SetWindowPos(launcher, nullptr, 0, 0, 360, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(calls.has("bounds 0,0,360,480"));
  calls.clear();
  // The launcher itself takes no keys: its focus goes on to the page.
  SendMessageW(launcher, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(calls.lines, std::vector<std::string>{"focus programmatic"});
}

TEST_F(WinWebViewTest, AnOlderRuntimeGetsThePageFromAnsweredRequests) {
  start(false);
  for (const char* newer : {"map ", "background ", "memory ", "settings accelerator-keys", "settings reputation-checking"})
    EXPECT_EQ(calls.find(newer), -1) << newer;
  EXPECT_TRUE(calls.has("filter https://tidemark.invalid/* all"));
  EXPECT_TRUE(calls.has("navigate https://tidemark.invalid/index.html"));

  std::wstring headers;
  EXPECT_EQ(page().request(PAGE, &headers), (std::pair<int, std::string>{200, INDEX_HTML}));
  EXPECT_NE(headers.find(L"Content-Type: text/html"), std::wstring::npos);
  EXPECT_EQ(page().request(L"https://tidemark.invalid/"), (std::pair<int, std::string>{200, INDEX_HTML}));
  EXPECT_EQ(page().request(L"https://tidemark.invalid/assets/app.css?v=2", &headers),
            (std::pair<int, std::string>{200, "body{}"}));
  EXPECT_NE(headers.find(L"Content-Type: text/css"), std::wstring::npos);
  // An unanswered request would give -1, so 404 means the host did refuse. The first name decodes
  // to a file that exists outside the folder, and the last is a folder, which is not a file to
  // serve.
  for (const wchar_t* refused : {L"https://tidemark.invalid/..%2Fsecret.txt", L"https://tidemark.invalid/missing.js",
                                 L"https://tidemark.invalid/assets"})
    EXPECT_EQ(page().request(refused).first, 404) << to_utf8(refused);

  calls.clear();
  tell_shown(launcher, true);
  tell_shown(launcher, false);
  // No memory lines: the older view does not offer that interface.
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"visible 1", "focus programmatic", "visible 0"}));
}

TEST_F(WinWebViewTest, AFailedBrowserProcessGetsANewViewAndAFailedPageLoadsAgain) {
  start();
  page_says({{"id", 1}, {"cmd", "__page.listen"}, {"args", {{"event", "first-run"}}}});
  // Held by a reference of the test's own, because the rebuild replaces the environment whose list
  // owns this controller.
  ComPtr<FakeController> first = environment->controllers.back();

  {
    CerrCapture said;
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // The failure event only queues the rebuild. The drain starts it and asks for a new
    // environment, and the pending work then completes the creation.
    loop.drain();
    pending.run();
    EXPECT_NE(said.text().find("WebView2 browser process exited"), std::string::npos);
  }
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(environments, 2);
  ASSERT_TRUE(host->has_view());
  EXPECT_EQ(count("script added"), 2);
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 2);
  // The new page has not listened yet: its events wait.
  bridge.emit("first-run");
  EXPECT_TRUE(page().posted.empty());

  {
    CerrCapture said;
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    loop.drain();
    pending.run();
    EXPECT_NE(said.text().find("WebView2 page process exited"), std::string::npos);
  }
  // Losing the page process leaves the view usable, so the host loads the page again in it: the
  // environments stay at 2 while the navigations go from 2 to 3.
  EXPECT_EQ(environments, 2);
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 3);

  // Processes the runtime starts again itself change nothing here.
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  loop.drain();
  pending.run();
  EXPECT_EQ(environments, 2);
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 3);
}

TEST_F(WinWebViewTest, AFailedCreationIsTriedAgainFromANewEnvironmentAndThenTold) {
  using std::chrono::milliseconds;
  // The environment fails, then the controller: each retry starts from a new
  // environment, later each time; the fourth failure is told, once.
  environment_results = {E_FAIL};
  // The first attempt uses up the environment's failure and the next three use these, which makes
  // four environments in all. The retries between them wait 1000, 2000 and 4000 ms.
  controller_results = {E_FAIL, E_FAIL, E_FAIL};
  begin();
  EXPECT_FALSE(host->has_view());
  for (int attempt = 1; attempt <= windows::WinWebView::CREATION_RETRIES; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(environments, attempt);
    ASSERT_EQ(timers_started.size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(timers_started.back(), std::make_pair(WinWebView::RETRY_TIMER, milliseconds(1000 << (attempt - 1))));
    EXPECT_TRUE(failures.empty());
    fire(WinWebView::RETRY_TIMER);
  }
  EXPECT_EQ(environments, 4);
  EXPECT_FALSE(host->has_view());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].missing_runtime);
  EXPECT_NE(failures[0].text.find(L"0x80004005"), std::wstring::npos) << to_utf8(failures[0].text);
  EXPECT_FALSE(timers.count(WinWebView::RETRY_TIMER));

  // A success in between starts the count again.
  failures.clear();
  timers_started.clear();
  controller_results = {E_FAIL};
  host.reset();
  environments = 0;
  begin();
  fire(WinWebView::RETRY_TIMER);
  EXPECT_TRUE(host->has_view());
  EXPECT_TRUE(failures.empty());
}

TEST_F(WinWebViewTest, FailuresThatRetryingCannotMendAreToldAtOnce) {
  // HRESULT_FROM_WIN32 puts the system's error code in the low half of 0x80070000:
  // ERROR_FILE_EXISTS is 80, or 0x50, hence 0x80070050. An abort, which means our own window has
  // gone, is neither retried nor told.
  const struct {
    const char* what;
    HRESULT environment, controller;
    bool told, missing_runtime;
    const wchar_t* says;
  } cases[] = {
      {"options differ from the running browser's", S_OK, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), true, false,
       L"0x8007139F"},
      {"data folder refused", E_ACCESSDENIED, S_OK, true, false, L"0x80070005"},
      {"a file where the folder goes", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), S_OK, true, false, L"0x80070050"},
      {"no runtime", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, true, true, L""},
      {"runtime uninstalled", HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), S_OK, true, true, L""},
      {"our own window destroyed", S_OK, E_ABORT, false, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.reset();
    failures.clear();
    timers.clear();
    environments = 0;
    // Both queues are set afresh for each case, because a case whose environment fails leaves its
    // controller result unused.
    environment_results = {c.environment};
    controller_results = {c.controller};
    begin();
    EXPECT_FALSE(host->has_view());
    EXPECT_EQ(environments, 1);
    EXPECT_FALSE(timers.count(WinWebView::RETRY_TIMER)) << "never retried";
    ASSERT_EQ(failures.size(), c.told ? 1u : 0u);
    if (!c.told) continue;
    EXPECT_EQ(failures[0].missing_runtime, c.missing_runtime);
    EXPECT_NE(failures[0].text.find(c.says), std::wstring::npos) << to_utf8(failures[0].text);
  }
}

TEST_F(WinWebViewTest, ProcessFailuresAreMendedAFewTimesInAWindowThenTold) {
  start();
  // Three rebuilds in the window; the next failure is told instead.
  for (int i = 0; i < WinWebView::RECOVERIES; ++i) {
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    settle();
    // The failures fall at 0, 30 and 60 seconds and the one after the loop at 90, so all four lie
    // within one window. Three of them add an environment each to the first, giving 4.
    clock += std::chrono::seconds(30);
  }
  EXPECT_EQ(environments, 4);
  EXPECT_TRUE(failures.empty());
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  settle();
  EXPECT_EQ(environments, 4);
  EXPECT_FALSE(host->has_view());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].missing_runtime);

  // Past the window, a failure is mended again.
  host.reset();
  failures.clear();
  calls.clear();
  environments = 0;
  start();
  for (int i = 0; i < WinWebView::RECOVERIES; ++i) {
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    settle();
  }
  // The reloads above all happened at one instant, so moving on by exactly the window's length is
  // enough for them to stop counting.
  clock += WinWebView::RECOVERY_WINDOW;
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  settle();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 1 + WinWebView::RECOVERIES + 1);
}

TEST_F(WinWebViewTest, APageProcessThatCannotStartIsNotRetriedAndItsReloadWaitsForTheLoop) {
  start();
  // The reload runs from the loop, not inside the runtime's event.
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
  // Still one: the event has returned, but the reload is only queued.
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 1);
  loop.drain();
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 2);

  // A process that cannot be launched, or whose profile is deleted, would fail again on a reload,
  // so the failure is told at once and the page is not loaded a second time.
  for (auto reason : {COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED, COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED}) {
    SCOPED_TRACE(reason);
    host.reset();
    failures.clear();
    calls.clear();
    start();
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, reason);
    settle();
    EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 1);
    EXPECT_EQ(failures.size(), 1u);
  }
}

TEST_F(WinWebViewTest, APageThatStaysUnresponsiveGetsANewView) {
  start();
  // Starts at 1 to stop one report short of the limit: the view must survive these, and the next
  // report replaces it.
  for (int i = 1; i < WinWebView::UNRESPONSIVE_REPORTS; ++i) {
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    settle();
    clock += std::chrono::seconds(5);
  }
  EXPECT_EQ(environments, 1);
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  settle();
  EXPECT_EQ(environments, 2);
  EXPECT_TRUE(host->has_view());

  // Reports far apart are a page that recovered in between.
  for (int i = 0; i < WinWebView::UNRESPONSIVE_REPORTS; ++i) {
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    settle();
    clock += std::chrono::minutes(2);
  }
  EXPECT_EQ(environments, 2);
}

TEST_F(WinWebViewTest, ShuttingDownAwaitsTheBrowsersExitAfterThePageIsHeardNoMore) {
  start();
  bool done = false;
  host->shut_down([&] { done = true; });
  // The page's messages are cut off before the view closes, so no command from the page can arrive
  // while the host is being taken down.
  EXPECT_LT(calls.find("web messages removed"), calls.find("close"));
  EXPECT_GE(calls.find("browser exit awaited"), 0);
  EXPECT_FALSE(done) << "the browser still holds the data folder";
  EXPECT_FALSE(host->has_view());
  // Runs the pending work, in which the browser's exit is reported. Only that report lets the
  // callback run, and the timer that limits the wait is stopped as well.
  settle();
  EXPECT_LT(calls.find("close"), calls.find("browser exited"));
  EXPECT_TRUE(done);
  EXPECT_FALSE(timers.count(WinWebView::SHUT_DOWN_TIMER));

  // The fall-back when the new program does not start: a new view.
  host->start_again();
  settle();
  EXPECT_TRUE(host->has_view());
  EXPECT_EQ(environments, 2);
}

TEST_F(WinWebViewTest, OnAnOlderRuntimeShuttingDownAwaitsTheBrowserProcessItself) {
  // A stand-in browser process: this program, started suspended.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION browser{};
  // The path is quoted because it may contain spaces, and the string is a variable because
  // CreateProcessW needs a buffer it may write to. Suspended, the process runs none of its code
  // and stays alive until it is terminated.
  std::wstring command = L"\"" + windows::own_program_path() + L"\" --gtest_list_tests";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &browser));
  browser_pid = browser.dwProcessId;
  start(false);
  bool done = false;
  host->shut_down([&] { done = true; });
  settle();
  // This wait is on a real process, which the test's clock does not govern, so real time has to
  // pass to show that the callback does not come early.
  Sleep(200);
  settle();
  EXPECT_FALSE(done) << "the browser process is still running";
  TerminateProcess(browser.hProcess, 0);
  // Allows up to ten seconds, 200 rounds of 50 ms, for the exit to be noticed, and stops as soon
  // as it is.
  for (int i = 0; i < 200 && !done; ++i) {
    Sleep(50);
    settle();
  }
  EXPECT_TRUE(done);
  CloseHandle(browser.hThread);
  CloseHandle(browser.hProcess);

  // A browser that never ends is waited for only so long.
  host->start_again();
  settle();
  // The test's own process cannot end while the test runs, so only the time limit can finish this
  // wait. The id is set on the view because the view already exists and is what the host asks.
  environment->webviews.back()->browser_pid = GetCurrentProcessId();
  done = false;
  host->shut_down([&] { done = true; });
  settle();
  EXPECT_FALSE(done);
  EXPECT_EQ(timers[WinWebView::SHUT_DOWN_TIMER], WinWebView::SHUT_DOWN_WAIT);
  fire(WinWebView::SHUT_DOWN_TIMER);
  EXPECT_TRUE(done);
}

TEST_F(WinWebViewTest, HeightAndCornersFollowTheRasterizationScale) {
  auto made = windows::WinLauncherWindow::create(loop, nullptr, HWND_MESSAGE);
  ASSERT_TRUE(made) << made.error();
  auto window = std::move(*made);
  window->on_event([&](WindowEvent& e) { on_launcher_window_event(*window, e); });
  // Closes the loop between view and window: the controller's new scale reaches the host, its hook
  // calls on_scale, and the window resizes itself.
  on_scale = [&](double scale) { window->set_content_scale(scale); };
  auto size = [&] {
    RECT r{};
    GetWindowRect(window->hwnd(), &r);
    return std::make_pair(r.right - r.left, r.bottom - r.top);
  };
  auto region = [&] {
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into a region that must already exist, hence the empty one. A window
    // without a region leaves the box at zero.
    RECT box{};
    if (GetWindowRgn(window->hwnd(), rgn) != ERROR) GetRgnBox(rgn, &box);
    DeleteObject(rgn);
    return std::make_pair(box.right, box.bottom);
  };
  start(true, window->hwnd());
  ASSERT_TRUE(window->set_size_logical(360, 400));
  EXPECT_EQ(size(), std::make_pair(360L, 400L));

  // 150 % text size: the page is drawn larger, and the window keeps its
  // logical size around it.
  environment->controllers.back()->change_scale(1.5);
  EXPECT_EQ(scales.back(), 1.5);
  EXPECT_EQ(*window->scale_factor(), 1.5);
  // 360 by 400 logical pixels at 1.5 are 540 by 600 real ones. The height of 300 set below becomes
  // 450 in the same way.
  EXPECT_EQ(size(), std::make_pair(540L, 600L));
  const auto [right, bottom] = region();
  EXPECT_NEAR(right, 540, 1);
  EXPECT_NEAR(bottom, 600, 1);
  ASSERT_TRUE(window->set_size_logical(360, 300));
  EXPECT_EQ(size(), std::make_pair(540L, 450L));
  EXPECT_NEAR(region().second, 450, 1);
  // The host goes first, since its view sits on this window and its scale hook calls into it.
  host.reset();
  window.reset();
}

TEST_F(WinWebViewTest, AnOlderRuntimeLeavesTheScaleToTheMonitor) {
  start(false);
  EXPECT_TRUE(scales.empty());
}

TEST_F(WinWebViewTest, AltGivesTheLauncherNoWindowMenu) {
  auto made = windows::WinLauncherWindow::create(loop, nullptr, HWND_MESSAGE);
  ASSERT_TRUE(made) << made.error();
  auto window = std::move(*made);
  // Whatever would open a menu is seen here, and the menu ended at once.
  static std::vector<UINT> seen;
  // The hook procedure must be a plain function, so its lambda can capture nothing and the list
  // has to be static. Clearing it keeps an earlier run in the same process from counting.
  seen.clear();
  HHOOK hook = SetWindowsHookExW(
      WH_CALLWNDPROC,
      [](int code, WPARAM w, LPARAM l) -> LRESULT {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(l);
        if (code == HC_ACTION && (m->message == WM_ENTERMENULOOP || m->message == WM_INITMENU)) {
          seen.push_back(m->message);
          // Without this, an opened menu would run its own message loop inside SendMessageW and
          // the test would hang instead of failing.
          EndMenu();
        }
        return CallNextHookEx(nullptr, code, w, l);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  // What releasing Alt inside the web view sends the launcher.
  SendMessageW(window->hwnd(), WM_SYSCOMMAND, SC_KEYMENU, 0);
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(seen.empty());
}

TEST_F(WinWebViewTest, ActivationMovesTheFocusIntoThePage) {
  start();
  // The keyboard focus is already the launcher's (the system then sends no
  // WM_SETFOCUS on activation), as when the web view's own window had it.
  SetFocus(launcher);
  ASSERT_EQ(GetFocus(), launcher);
  // Taking the focus may itself have been passed on to the page, so the record is emptied to leave
  // only what activation causes.
  calls.clear();
  SendMessageW(launcher, WM_ACTIVATE, WA_CLICKACTIVE, 0);
  EXPECT_EQ(calls.lines, std::vector<std::string>{"focus programmatic"});
  calls.clear();
  SendMessageW(launcher, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_TRUE(calls.lines.empty());
}

TEST_F(WinWebViewTest, BehindThePageIsThePagesOwnSurfaceColour) {
  start();
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context, since a new memory context holds a one-pixel monochrome bitmap
  // and a bitmap compatible with that would have no colours. At 400 by 640 it is larger than the
  // launcher, so both sampled points lie on it.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 400, 640);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const struct {
    std::optional<std::string> theme;
    const char* background;
    COLORREF painted;
  } cases[] = {
      {"dark", "background 255,15,23,42", RGB(15, 23, 42)},
      {"light", "background 255,250,248,255", RGB(250, 248, 255)},
      {"dark", "background 255,15,23,42", RGB(15, 23, 42)},
      {std::nullopt, "background 255,250,248,255", RGB(250, 248, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    calls.clear();
    host->set_theme(c.theme);
    EXPECT_EQ(calls.lines, std::vector<std::string>{c.background});
    SendMessageW(launcher, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    EXPECT_EQ(GetPixel(dc, 10, 10), c.painted);
    EXPECT_EQ(GetPixel(dc, 350, 590), c.painted);
  }
  // A bitmap cannot be deleted properly while it is selected into a context, so the old one is put
  // back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(WinWebViewTest, MemoryGoesLowOnlyAfterAWhileHiddenAndTheViewHidesWhenMinimised) {
  start();
  tell_shown(launcher, true);
  calls.clear();
  tell_shown(launcher, false);
  // Hiding only starts the timer. Showing the launcher again stops it, so a short absence does not
  // touch the memory level.
  EXPECT_EQ(timers[WinWebView::LOW_MEMORY_TIMER], WinWebView::LOW_MEMORY_AFTER);
  EXPECT_EQ(calls.find("memory "), -1);
  // Shown again before then: nothing was paged out.
  tell_shown(launcher, true);
  EXPECT_FALSE(timers.count(WinWebView::LOW_MEMORY_TIMER));
  tell_shown(launcher, false);
  calls.clear();
  fire(WinWebView::LOW_MEMORY_TIMER);
  EXPECT_EQ(calls.lines, std::vector<std::string>{"memory low"});
  calls.clear();
  tell_shown(launcher, true);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"memory normal", "visible 1", "focus programmatic"}));

  calls.clear();
  SendMessageW(launcher, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(calls.lines, std::vector<std::string>{"visible 0"});
  calls.clear();
  SendMessageW(launcher, WM_SIZE, SIZE_RESTORED, MAKELPARAM(360, 600));
  // Coming back from minimised only shows the view: there is no focus line, unlike when the
  // launcher is shown.
  EXPECT_EQ(calls.lines, std::vector<std::string>{"visible 1"});
}

TEST_F(WinWebViewTest, ANewRuntimeVersionIsTakenWhileTheLauncherIsHidden) {
  start();
  tell_shown(launcher, true);
  environment->announce_new_version();
  settle();
  EXPECT_EQ(environments, 1) << "not while the user looks at it";
  calls.clear();
  tell_shown(launcher, false);
  settle();
  EXPECT_LT(calls.find("close"), calls.find("browser exited"));
  // The new view waits for the old browser process to end. A view created on the same data folder
  // before then would join the running browser and stay on its old version.
  EXPECT_LT(calls.find("browser exited"), calls.find("create controller"));
  EXPECT_EQ(environments, 2);
  EXPECT_TRUE(host->has_view());

  // Hidden already: at once.
  environment->announce_new_version();
  settle();
  EXPECT_EQ(environments, 3);
  EXPECT_TRUE(host->has_view());
}

TEST_F(WinWebViewTest, NothingThrownInAHandlerReachesTheRuntime) {
  start();
  CerrCapture said;
  // Starts as a failure, so that S_OK can only have come from the handler. An exception must not
  // pass through a COM call, so the host catches it, logs it and answers success.
  HRESULT answered = E_FAIL;
  EXPECT_NO_THROW(answered = page().post_from(PAGE, json{{"id", 1}, {"cmd", "__throw"}}.dump()));
  EXPECT_EQ(answered, S_OK);
  EXPECT_NE(said.text().find("WebView2 event handler failed: thrown by a command"), std::string::npos) << said.text();
  // The view goes on.
  page_says({{"id", 2}, {"cmd", "get_app_info"}});
  EXPECT_EQ(posted().back()["id"], 2);
}

TEST(WindowsHostLog, LinesGoToAFileThatIsSetAsideWhenFull) {
  TempDir tmp;
  // The folder does not exist yet, so opening the log has to create it, and its name checks that
  // paths go through wide characters.
  const fs::path log = tmp.path() / L"张三" / "tidemark.log";
  const fs::path old = tmp.path() / L"张三" / "tidemark.log.1";
  {
    CerrCapture quiet;
    windows::open_log_file(log, 120);
    windows::log_line("WebView2 environment could not be created: 0x80004005");
    for (int i = 0; i < 5; ++i) windows::log_line("line " + std::to_string(i) + " of the host's own words");
    // Closing releases the file for the reads below and keeps later tests, which share the
    // process-wide log, from writing to it.
    windows::close_log_file();
  }
  auto read = [](const fs::path& p) {
    // Binary mode leaves line ends as they are, so the check for "\r\n" sees what was really
    // written.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(fs::exists(log));
  ASSERT_TRUE(fs::exists(old));
  EXPECT_LE(fs::file_size(log), 120u);
  EXPECT_NE(read(log).find("line 4 of the host's own words\r\n"), std::string::npos);
  // The first line is in neither file, so the log was set aside at least twice and the second time
  // replaced the earlier old file.
  EXPECT_EQ(read(log).find("0x80004005"), std::string::npos);
  // Two files at most: the oldest lines are gone.
  EXPECT_EQ(read(old).find("0x80004005"), std::string::npos);
  EXPECT_NE(read(old).find("line 2"), std::string::npos);
  EXPECT_EQ(windows::default_log_path().filename(), "tidemark.log");
  EXPECT_EQ(windows::default_log_path().parent_path().filename(), "com.ferngate.app");
}

TEST(WindowsPageFiles, RequestsNameFilesInsideThePageFolderOnly) {
  // This folder need not exist: the function works out a path from the address alone, and whether
  // there is a file is a separate question.
  const fs::path folder = L"C:\\Program Files\\tidemark\\ui";
  const std::pair<const wchar_t*, const wchar_t*> inside[] = {
      {L"https://tidemark.invalid/index.html", L"index.html"},
      {L"https://tidemark.invalid/", L"index.html"},
      {L"https://tidemark.invalid/assets/fonts/inter.woff2?v=1#top", L"assets\\fonts\\inter.woff2"},
      {L"https://tidemark.invalid/a%20b.css", L"a b.css"},
      {L"https://tidemark.invalid/%E4%B8%AD%E6%96%87.js", L"中文.js"},
  };
  for (const auto& [uri, file] : inside) EXPECT_EQ(windows::page_file_for(folder, uri), folder / file) << to_utf8(uri);

  // Refused are climbing out, plain or percent-encoded, backslashes, drive letters, NTFS stream
  // names, device names such as CON and nul.txt, which Windows reserves even with an extension,
  // broken escapes, and other origins. The checks must therefore look at the decoded name.
  for (const wchar_t* uri : {
           L"https://tidemark.invalid/../secret.txt",
           L"https://tidemark.invalid/assets/%2E%2E/%2e%2e/secret.txt",
           L"https://tidemark.invalid/..%5Csecret.txt",
           L"https://tidemark.invalid/C:%5CWindows%5Cwin.ini",
           L"https://tidemark.invalid/index.html%3A%3A$DATA",
           L"https://tidemark.invalid/CON",
           L"https://tidemark.invalid/assets/nul.txt",
           L"https://tidemark.invalid/bad%zz",
           L"https://tidemark.invalid/cut%4",
           L"https://example.com/index.html",
           L"http://tidemark.invalid/index.html",
           L"https://tidemark.invalid.example.com/index.html",
       })
    EXPECT_EQ(windows::page_file_for(folder, uri), std::nullopt) << to_utf8(uri);
}

// The real loader, copied beside the tests: Wine has no runtime, a Windows
// machine may.
TEST(WindowsWebViewRuntime, TheLoaderTellsAMissingRuntimeApart) {
  const windows::WebViewRuntime absent = windows::find_webview_runtime(L"C:\\no\\such\\folder\\WebView2Loader.dll");
  EXPECT_FALSE(absent.factory);
  EXPECT_NE(absent.problem.find("WebView2Loader.dll"), std::string::npos) << absent.problem;

  const fs::path loader = windows::webview_loader_path();
  ASSERT_TRUE(fs::exists(loader)) << to_utf8(loader.wstring()) << " is copied beside the tests by the build";
  const windows::WebViewRuntime found = windows::find_webview_runtime(loader);
  // Either outcome passes, depending on the machine: a runtime that was found must have a version,
  // and a missing one must be reported with the system's "file not found" code, 0x80070002.
  if (found.factory) {
    EXPECT_FALSE(found.version.empty());
  } else {
    EXPECT_NE(found.problem.find("the loader finds no runtime (0x80070002"), std::string::npos) << found.problem;
  }

  // The test build runs on without a page instead of ending.
  std::string said;
  windows::RuntimeCheck check;
  {
    CerrCapture capture;
    check = windows::check_webview_runtime(true);
    // Read inside the block, because the captured text goes away with the capture.
    said = capture.text();
  }
  // An empty exit code means that the program carries on. The check must also agree with the
  // direct search above on whether there is a runtime.
  EXPECT_FALSE(check.exit_code);
  EXPECT_EQ(static_cast<bool>(check.factory), static_cast<bool>(found.factory));
  if (!found.factory) {
    EXPECT_NE(said.find("WebView2 runtime missing: "), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace tidemark::testing
