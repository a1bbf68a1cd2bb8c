// The WebView2 host's wiring, against a WebView2 of our own (no runtime
// here): what it asks of the view, the page it loads, what it lets through.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../fixture.h"
#include "lib/page_bridge.h"
#include "platform/windows/win_webview.h"
#include "platform/windows/win_webview_runtime.h"
#include "webview_double.h"

namespace tidemark::testing {
namespace {

using namespace webview2;
using windows::WinWebView;

constexpr const wchar_t* PAGE = L"https://tidemark.invalid/index.html";
constexpr const char* INDEX_HTML = "<!doctype html><title>launcher</title>";

// What the code under test writes on std::cerr while it lives. (gtest's own
// capture needs a temporary file named through the ANSI code page, which a
// profile such as 张三's cannot spell.)
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

class QueuedLoop : public windows::EventLoop {
 public:
  HWND message_window() const override { return nullptr; }
  bool on_loop_thread() const override { return std::this_thread::get_id() == thread_; }
  void run_on_loop(std::function<void()> fn) override { fn(); }
  void post_to_loop(std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back(std::move(fn));
  }
  void add_message_handler(MessageHandler) override {}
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
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS;
    registered = RegisterClassW(&wc) != 0;
  }
  return CreateWindowExW(0, CLASS, L"launcher", WS_POPUP, 100, 100, 360, 600, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void tell_shown(HWND launcher, bool shown) {
  WINDOWPOS pos{};
  pos.hwnd = launcher;
  pos.flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  SendMessageW(launcher, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

struct WinWebViewTest : AppFixture {
  Calls calls;
  Pending pending;
  QueuedLoop loop;
  HWND launcher = nullptr;
  fs::path ui;
  bool modern = true;
  int environments = 0;
  std::wstring user_data_folder;
  ComPtr<FakeEnvironment> environment;
  std::unique_ptr<WinWebView> host;
  PageBridge bridge{[this](const std::string& c, const json& a) { return dispatch(app, c, a); },
                    [this](const std::string& m) {
                      if (host) host->deliver(m);
                    }};

  void SetUp() override {
    load();
    ui = tmp.path() / "ui";
    fs::create_directories(ui / "assets");
    write_bytes(ui / "index.html", INDEX_HTML);
    write_bytes(ui / "assets" / "app.css", "body{}");
    write_bytes(tmp.path() / "secret.txt", "not the page's");
    launcher = make_launcher();
    ASSERT_NE(launcher, nullptr);
  }
  void TearDown() override {
    host.reset();
    DestroyWindow(launcher);
  }

  // The host on the launcher, with the runtime's work done.
  void start(bool modern_runtime = true) {
    modern = modern_runtime;
    host = std::make_unique<WinWebView>(
        loop, launcher, bridge, ui, tmp.path() / "webview",
        [this](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
          ++environments;
          user_data_folder = folder;
          environment = make<FakeEnvironment>(calls, pending, modern);
          ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(completed);
          pending.work.push_back([done, env = environment] { done->Invoke(S_OK, env.Get()); });
          return S_OK;
        });
    pending.run();
    ASSERT_TRUE(host->has_view());
  }
  FakeWebView& page() { return *environment->webviews.back().Get(); }
  void page_says(const json& call) { page().post_from(PAGE, call.dump()); }
  std::vector<json> posted() {
    std::vector<json> out;
    for (const auto& p : page().posted) out.push_back(json::parse(p));
    return out;
  }
  static json event(const char* name) { return json{{"event", name}, {"payload", nullptr}}; }
  int count(const std::string& line) { return static_cast<int>(std::count(calls.lines.begin(), calls.lines.end(), line)); }
};

TEST_F(WinWebViewTest, TheViewFillsTheLauncherTransparentAndIsNoBrowser) {
  start();
  EXPECT_EQ(fs::path(user_data_folder), tmp.path() / "webview");
  EXPECT_EQ(environment->controllers.size(), 1u);
  for (const char* line : {"create controller", "background 0,0,0,0", "bounds 0,0,360,600", "settings context-menus 0",
                           "settings dev-tools 0", "settings status-bar 0", "settings zoom-control 0",
                           "settings accelerator-keys 0"})
    EXPECT_TRUE(calls.has(line)) << line;
  // Served from the folder under a host no real site has, never the network.
  EXPECT_TRUE(calls.has("map tidemark.invalid " + to_utf8(ui.wstring()) + " deny"));
  EXPECT_EQ(calls.find("filter"), -1);
}

TEST_F(WinWebViewTest, TheBridgeScriptIsInPlaceBeforeThePageLoads) {
  start();
  const int added = calls.find("script added"), taken = calls.find("script completed");
  const int navigated = calls.find("navigate ");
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

  EXPECT_TRUE(page().open_window(L"https://example.com/")) << "the request must be handled, with no window";
  EXPECT_TRUE(page().open_window(PAGE));
  EXPECT_EQ(environment->controllers.size(), 1u);
}

TEST_F(WinWebViewTest, CallsRoundTripOnlyFromThePagesOwnOrigin) {
  start();
  const json add = {{"id", 1}, {"cmd", "add_favorite_text"}, {"args", {{"name", "greeting"}, {"text", "你好"}}}};
  for (const wchar_t* stranger : {L"https://example.com/", L"https://tidemark.invalid.example.com/index.html",
                                  L"http://tidemark.invalid/index.html", L""})
    page().post_from(stranger, add.dump());
  EXPECT_TRUE(page().posted.empty());
  EXPECT_TRUE(call("get_favorite_texts")->empty());

  page_says(add);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0], (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  const json favorites = *call("get_favorite_texts");
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0]["text"], "你好");

  page_says({{"id", "x"}, {"cmd", "get_app_info"}});
  EXPECT_EQ(posted().back()["value"]["identifier"], "com.ferngate.app");
}

TEST_F(WinWebViewTest, EventsWaitUntilThePageListensAndEachNewDocumentListensAfresh) {
  start();
  bridge.emit("no-shortcut");
  EXPECT_TRUE(page().posted.empty());

  page_says({{"id", 5}, {"cmd", "__page.listen"}, {"args", {{"event", "no-shortcut"}}}});
  EXPECT_EQ(posted(), (std::vector<json>{event("no-shortcut"), {{"id", 5}, {"ok", true}, {"value", nullptr}}}));

  // Delivered from another thread: through the event loop.
  std::thread([&] { bridge.emit("no-shortcut"); }).join();
  EXPECT_EQ(posted().size(), 2u);
  loop.drain();
  EXPECT_EQ(posted().back(), event("no-shortcut"));

  // The page loads again: nothing listens until it says so.
  ASSERT_TRUE(page().navigate_to(PAGE));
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
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"memory normal", "visible 1", "focus programmatic"}));
  calls.clear();
  tell_shown(launcher, false);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"visible 0", "memory low"}));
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
  for (const char* newer : {"map ", "background ", "memory ", "settings accelerator-keys"})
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
  for (const wchar_t* refused : {L"https://tidemark.invalid/..%2Fsecret.txt", L"https://tidemark.invalid/missing.js",
                                 L"https://tidemark.invalid/assets"})
    EXPECT_EQ(page().request(refused).first, 404) << to_utf8(refused);

  calls.clear();
  tell_shown(launcher, true);
  tell_shown(launcher, false);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"visible 1", "focus programmatic", "visible 0"}));
}

TEST_F(WinWebViewTest, AFailedBrowserProcessGetsANewViewAndAFailedPageLoadsAgain) {
  start();
  page_says({{"id", 1}, {"cmd", "__page.listen"}, {"args", {{"event", "first-run"}}}});
  ComPtr<FakeController> first = environment->controllers.back();

  {
    CerrCapture said;
    page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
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
  EXPECT_EQ(environments, 2);
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 3);

  // Processes the runtime starts again itself change nothing here.
  page().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  loop.drain();
  pending.run();
  EXPECT_EQ(environments, 2);
  EXPECT_EQ(count("navigate https://tidemark.invalid/index.html"), 3);
}

TEST(WindowsPageFiles, RequestsNameFilesInsideThePageFolderOnly) {
  const fs::path folder = L"C:\\Program Files\\tidemark\\ui";
  const std::pair<const wchar_t*, const wchar_t*> inside[] = {
      {L"https://tidemark.invalid/index.html", L"index.html"},
      {L"https://tidemark.invalid/", L"index.html"},
      {L"https://tidemark.invalid/assets/fonts/inter.woff2?v=1#top", L"assets\\fonts\\inter.woff2"},
      {L"https://tidemark.invalid/a%20b.css", L"a b.css"},
      {L"https://tidemark.invalid/%E4%B8%AD%E6%96%87.js", L"中文.js"},
  };
  for (const auto& [uri, file] : inside) EXPECT_EQ(windows::page_file_for(folder, uri), folder / file) << to_utf8(uri);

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
    said = capture.text();
  }
  EXPECT_FALSE(check.exit_code);
  EXPECT_EQ(static_cast<bool>(check.factory), static_cast<bool>(found.factory));
  if (!found.factory) {
    EXPECT_NE(said.find("WebView2 runtime missing: "), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace tidemark::testing
