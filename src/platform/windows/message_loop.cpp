/*
 * Turns a message-only window into a work queue for the thread that constructs the object, which
 * must also be the one to call run(). run_on_loop sends a message and waits until the work has
 * ended, while post_to_loop posts a heap copy and returns at once. handle runs both kinds and
 * offers other messages to the added handlers in turn. After stop(), posted work and work sent
 * from other threads is dropped.
 */
#include "platform/windows/message_loop.h"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace tidemark::windows {

namespace {

constexpr const wchar_t* CLASS_NAME = L"tidemark.event-loop";
// Work sent by run_on_loop (lparam: the caller's call) and posted by post_to_loop.
constexpr UINT WM_RUN = WM_APP + 0x100;
constexpr UINT WM_POSTED = WM_APP + 0x101;

// Lives on the stack of run_on_loop, which waits in SendMessageW while the loop thread uses it.
// error carries an exception back to the calling thread.
struct SentCall {
  std::function<void()>* fn;
  std::exception_ptr error;
};

// Work posted from elsewhere must not unwind through the system's frames.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::cerr << "event loop: work failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "event loop: work failed" << std::endl;
  }
}

}  // namespace

WinEventLoop::WinEventLoop() : thread_id_(GetCurrentThreadId()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = CLASS_NAME;
  RegisterClassExW(&wc);  // fails harmlessly when a second loop registers it again
  hwnd_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!hwnd_) throw std::runtime_error("cannot create the event loop's window (error " + std::to_string(GetLastError()) + ")");
}

WinEventLoop::~WinEventLoop() {
  stop();
  if (hwnd_) DestroyWindow(hwnd_);
}

// Only closes the door to new work; run() itself ends on WM_QUIT.
void WinEventLoop::stop() { stopped_ = true; }

int WinEventLoop::run() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    // GetMessageW answers -1 on an error, which a plain test for non-zero would take for a
    // message.
    if (got == -1) return 1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  stop();
  return static_cast<int>(msg.wParam);
}

void WinEventLoop::run_on_loop(std::function<void()> fn) {
  // On the loop's own thread the work runs directly, even after stop().
  if (on_loop_thread()) {
    fn();
    return;
  }
  if (stopped_) return;
  SentCall call{&fn, nullptr};
  // SendMessage waits while the loop thread runs the call; the loop thread
  // never waits on another thread, so this cannot deadlock.
  if (!SendMessageW(hwnd_, WM_RUN, 0, reinterpret_cast<LPARAM>(&call))) return;
  if (call.error) std::rethrow_exception(call.error);
}

void WinEventLoop::post_to_loop(std::function<void()> fn) {
  if (stopped_) return;
  auto* posted = new std::function<void()>(std::move(fn));
  // Once posted, the copy belongs to the message, and handle deletes it after running it.
  if (!PostMessageW(hwnd_, WM_POSTED, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void WinEventLoop::add_message_handler(MessageHandler handler) {
  run_on_loop([&] { handlers_.push_back(std::move(handler)); });
}

LRESULT CALLBACK WinEventLoop::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinEventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // hwnd_ is assigned only when CreateWindowExW returns, so messages sent during creation get the
  // default treatment.
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->handle(msg, wparam, lparam);
}

LRESULT WinEventLoop::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_RUN) {
    auto* call = reinterpret_cast<SentCall*>(lparam);
    try {
      (*call->fn)();
    } catch (...) {
      call->error = std::current_exception();
    }
    // Non-zero tells run_on_loop that the work ran, since SendMessageW answers 0 when it fails.
    return 1;
  }
  if (msg == WM_POSTED) {
    std::unique_ptr<std::function<void()>> posted(reinterpret_cast<std::function<void()>*>(lparam));
    run_guarded(*posted);
    return 0;
  }
  // By index: a handler may add another while it runs.
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    LRESULT result = 0;
    if (handlers_[i](msg, wparam, lparam, &result)) return result;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace tidemark::windows
