#include "platform/windows/single_instance.h"

#include <chrono>
#include <thread>

#include "platform/windows/text.h"

namespace tidemark::windows {

namespace {

// Marks our hand-over among WM_COPYDATA messages: "TMK1".
constexpr ULONG_PTR COPYDATA_TAG = 0x544D4B31;
// A second start waits this long for the running program's window: that
// program may still be in its start-up, or ending.
constexpr auto HAND_OVER_DEADLINE = std::chrono::seconds(10);
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(100);
constexpr UINT SEND_TIMEOUT_MS = 5000;

std::string error_with_code(const std::string& what, DWORD code) {
  return what + ": " + system_message(code) + " (os error " + std::to_string(code) + ")";
}

// Sends the message to the running program's window; true when it took it.
bool hand_over(HWND window, const std::string& bytes) {
  COPYDATASTRUCT cds{};
  cds.dwData = COPYDATA_TAG;
  cds.cbData = static_cast<DWORD>(bytes.size());
  cds.lpData = const_cast<char*>(bytes.data());
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             SEND_TIMEOUT_MS, &answer) &&
         answer == TRUE;
}

}  // namespace

WinSingleInstance::WinSingleInstance(std::string key)
    : key_(std::move(key)),
      mutex_name_(L"Local\\" + to_wide(key_)),
      class_name_(to_wide(key_) + L".instance"),
      quit_message_(RegisterWindowMessageW(to_wide(key_ + ".quit").c_str())) {}

WinSingleInstance::~WinSingleInstance() { release(); }

Result<InstanceRole> WinSingleInstance::acquire(const InstanceMessage& message) {
  const std::string bytes = encode_instance_message(message);
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_DEADLINE;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
    const DWORD code = GetLastError();
    if (mutex && code != ERROR_ALREADY_EXISTS) {
      mutex_ = mutex;
      return InstanceRole::Primary;
    }
    // Held by the running program; one running elevated denies us access.
    if (mutex) CloseHandle(mutex);
    else if (code != ERROR_ACCESS_DENIED) return Error{error_with_code("cannot create the single-instance mutex", code)};

    // A message-only window is found only among message-only windows.
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      // This start came from the user, so it may pass the foreground on: the
      // running program shows its launcher in front.
      if (pid) AllowSetForegroundWindow(pid);
      if (hand_over(window, bytes)) return InstanceRole::HandedOver;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{"the running instance did not take over this start"};
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

Result<void> WinSingleInstance::listen(EventLoop& loop, std::function<void(InstanceMessage)> on_second_start,
                                       std::function<void()> on_quit) {
  loop_ = &loop;
  on_second_start_ = std::move(on_second_start);
  on_quit_ = std::move(on_quit);
  return create_window();
}

Result<void> WinSingleInstance::create_window() {
  if (!loop_) return success();
  Result<void> made = success();
  loop_->run_on_loop([&] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name_.c_str();
    RegisterClassExW(&wc);  // registered already after a failed restart: fine
    hwnd_ = CreateWindowExW(0, class_name_.c_str(), class_name_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                            this);
    if (!hwnd_) {
      made = Error{error_with_code("cannot create the instance window", GetLastError())};
      return;
    }
    // A program running elevated still hears a start of the user's and the
    // installer's quit request.
    ChangeWindowMessageFilterEx(hwnd_, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    if (quit_message_) ChangeWindowMessageFilterEx(hwnd_, quit_message_, MSGFLT_ALLOW, nullptr);
  });
  return made;
}

void WinSingleInstance::release() {
  if (loop_) {
    loop_->run_on_loop([&] {
      if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
      }
    });
  }
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

Result<void> WinSingleInstance::reclaim() {
  if (!mutex_) {
    // Taken even when a start in the meantime made one: this program runs on.
    mutex_ = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
    if (!mutex_) return Error{error_with_code("cannot create the single-instance mutex", GetLastError())};
  }
  return create_window();
}

LRESULT CALLBACK WinSingleInstance::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinSingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->handle(hwnd, msg, wparam, lparam);
}

LRESULT WinSingleInstance::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!cds || cds->dwData != COPYDATA_TAG || (cds->cbData && !cds->lpData)) return FALSE;
    auto message = decode_instance_message(std::string_view(static_cast<const char*>(cds->lpData), cds->cbData));
    if (!message) return FALSE;
    // The data lives only while this message is handled, and the sender
    // waits for the answer: react after it has gone.
    if (on_second_start_ && loop_)
      loop_->post_to_loop([handler = on_second_start_, m = std::move(*message)]() mutable { handler(std::move(m)); });
    return TRUE;
  }
  if (quit_message_ && msg == quit_message_) {
    if (on_quit_ && loop_) loop_->post_to_loop(on_quit_);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace tidemark::windows
