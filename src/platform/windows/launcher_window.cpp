/*
 * Runs a frameless popup on the event-loop thread and answers its messages there. create() makes
 * the owner and the window, then points the window procedure at the object; from then on
 * window_proc hands messages to handle, which reports size, scale, activation and close events
 * through deliver. Calls that change the window go through with_window to the loop thread, while
 * the plain queries read the atomic handle on the caller's thread. WM_NCDESTROY clears that
 * handle, and later calls answer with the error from gone(). Logical sizes become physical ones by
 * the content scale when one is set, else by the window's DPI.
 */
#include "platform/windows/launcher_window.h"

#include <windowsx.h>

#include <cmath>

#include "platform/windows/text.h"

namespace tidemark::windows {

namespace {

constexpr const wchar_t* CLASS_NAME = L"tidemark.launcher";
constexpr const wchar_t* OWNER_CLASS_NAME = L"tidemark.launcher-owner";
constexpr const wchar_t* TITLE = L"剪贴板管理器";
constexpr int WIDTH = 360, HEIGHT = 600;          // logical pixels at creation
// Enforced in WM_GETMINMAXINFO at the scale then in force: at 1.5 the smallest size is 54 by 330
// physical pixels.
constexpr int MIN_WIDTH = 36, MIN_HEIGHT = 220;   // logical pixels
constexpr int RESIZE_BORDER = 5;                  // logical pixels of each edge that resize
// WS_THICKFRAME and the box styles are there for the system's resizing and maximising; the frame
// they would draw is taken away in WM_NCCALCSIZE. Without WS_VISIBLE the window starts hidden.
constexpr DWORD STYLE = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD EX_STYLE = WS_EX_TOOLWINDOW;

// GetDpiForWindow answers 0 for an invalid handle; the default of 96 then stands in, so a scale
// worked out from this is never zero.
UINT dpi_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

double dpi_scale(HWND hwnd) { return static_cast<double>(dpi_of(hwnd)) / USER_DEFAULT_SCREEN_DPI; }

Error gone() { return Error{"the launcher window no longer exists"}; }

// Call it straight after the failing function: any API call in between may overwrite the thread's
// last-error code.
Error last_error(const char* what) {
  const DWORD code = GetLastError();
  return Error{std::string(what) + ": " + system_message(code) + " (os error " + std::to_string(code) + ")"};
}

// The static is initialised once, so both classes are registered for the first window and the
// answer, a failure included, holds for the rest of the process.
bool register_class() {
  static const bool registered = [] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it exists
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClassExW(&wc)) return false;
    WNDCLASSEXW owner{};
    owner.cbSize = sizeof(owner);
    owner.lpfnWndProc = DefWindowProcW;
    owner.hInstance = instance;
    owner.lpszClassName = OWNER_CLASS_NAME;
    return RegisterClassExW(&owner) != 0;
  }();
  return registered;
}

}  // namespace

WinLauncherWindow::WinLauncherWindow(EventLoop& loop, std::function<void(bool)> focus_changed)
    : loop_(loop), focus_changed_(std::move(focus_changed)) {}

Result<std::unique_ptr<WinLauncherWindow>> WinLauncherWindow::create(EventLoop& loop,
                                                                      std::function<void(bool)> focus_changed,
                                                                      HWND parent) {
  // The object has to exist before the window does, because its address is stored in the window's
  // user data below.
  std::unique_ptr<WinLauncherWindow> window(new WinLauncherWindow(loop, std::move(focus_changed)));
  Result<void> made = success();
  loop.run_on_loop([&] {
    if (!register_class()) {
      made = last_error("cannot register the launcher's window class");
      return;
    }
    // A window with an owner never gets a taskbar button, whatever the
    // taskbar makes of WS_EX_TOOLWINDOW (Wine's shows tool windows too).
    // The owner stays hidden and goes with the launcher.
    HWND owner = parent ? parent
                        : CreateWindowExW(WS_EX_TOOLWINDOW, OWNER_CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!owner) {
      made = last_error("cannot create the launcher window");
      return;
    }
    HWND hwnd = CreateWindowExW(EX_STYLE, CLASS_NAME, TITLE, STYLE, 0, 0, WIDTH, HEIGHT, owner, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
      made = last_error("cannot create the launcher window");
      // The error text is already built, so this call cannot disturb the code it reports. A parent
      // passed in belongs to the caller and is left alone.
      if (!parent) DestroyWindow(owner);
      return;
    }
    // Only an owner made here is remembered, so destroy() does not touch a caller's parent.
    if (!parent) window->owner_ = owner;
    // The pointer goes in before the procedure is swapped, so window_proc finds its object from
    // the first message on. Messages sent during CreateWindowExW went to the class's
    // DefWindowProcW and never reach handle.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));
    // The frame is all client area: WM_NCCALCSIZE has to be asked again.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Sized for the DPI of the monitor it was created on, centred on the
    // primary monitor's work area; from then on the system keeps its place.
    const double scale = static_cast<double>(dpi_of(hwnd)) / USER_DEFAULT_SCREEN_DPI;
    // At 144 DPI the scale is 1.5, so 360 by 600 becomes 540 by 900. On a work area of 1920 by
    // 1040 starting at 0,0 that puts the window at x = 690, y = 70.
    const int w = physical(WIDTH, scale), h = physical(HEIGHT, scale);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& work = mi.rcWork;
    const int x = work.left + ((work.right - work.left) - w) / 2;
    const int y = work.top + ((work.bottom - work.top) - h) / 2;
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r{};
    GetWindowRect(hwnd, &r);
    // The starting size for WM_SIZE to compare with, so a message that repeats it raises no
    // Resized event.
    window->last_width_ = r.right - r.left;
    window->last_height_ = r.bottom - r.top;
    // Set last: handle already received messages during the setup above, while hwnd_ was still
    // null, so it must work from the handle passed to it.
    window->hwnd_ = hwnd;
  });
  if (!made) return Error{made.error()};
  return window;
}

WinLauncherWindow::~WinLauncherWindow() { destroy(); }

// DestroyWindow works only on the thread that created the window, hence the trip to the loop.
// hwnd_ is cleared by WM_NCDESTROY while DestroyWindow runs, so a second call, such as the
// destructor's after an explicit one, finds both handles null and does nothing.
void WinLauncherWindow::destroy() {
  loop_.run_on_loop([&] {
    if (HWND hwnd = hwnd_.load()) DestroyWindow(hwnd);
    if (owner_) DestroyWindow(owner_);
    owner_ = nullptr;
  });
}

// The user data is null again once WM_NCDESTROY has been handled; anything after that gets the
// default treatment instead of following a pointer to an object that may be gone.
LRESULT CALLBACK WinLauncherWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WinLauncherWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->handle(hwnd, msg, wparam, lparam);
}

// A case that returns has consumed the message; one that breaks also lets DefWindowProcW see it,
// which activation, closing and destruction depend on.
LRESULT WinLauncherWindow::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCALCSIZE:
      // With wparam set, the first rectangle comes in as the proposed window rectangle and goes
      // out as the client area. Returning 0 with it untouched makes the two equal, which is what
      // removes the frame.
      if (wparam) {
        // No frame: the client is the whole window. Maximised, it keeps to
        // the work area even where the system placed the window past it.
        if (IsZoomed(hwnd)) {
          MONITORINFO mi{};
          mi.cbSize = sizeof(mi);
          if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi))
            reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] = mi.rcWork;
        }
        return 0;
      }
      break;
    case WM_NCHITTEST: {
      // A maximised window has no edges to drag, so even its outermost pixels belong to the
      // content.
      if (IsZoomed(hwnd)) return HTCLIENT;
      // Screen coordinates, and signed: they are negative on a monitor left of or above the
      // primary one, which LOWORD and HIWORD would turn into large positive numbers.
      const POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      RECT r{};
      GetWindowRect(hwnd, &r);
      const int b = physical(RESIZE_BORDER, dpi_scale(hwnd));
      // A RECT's right and bottom lie just outside the window. With b = 5 and a window from 100 to
      // 460, the left zone is 100 to 104 and the right zone 455 to 459.
      const bool left = pt.x < r.left + b, right = pt.x >= r.right - b;
      const bool top = pt.y < r.top + b, bottom = pt.y >= r.bottom - b;
      // Corners come before edges: a corner point lies in two zones, and testing a single edge
      // first would leave the diagonal sizes unreachable.
      if (top && left) return HTTOPLEFT;
      if (top && right) return HTTOPRIGHT;
      if (bottom && left) return HTBOTTOMLEFT;
      if (bottom && right) return HTBOTTOMRIGHT;
      if (left) return HTLEFT;
      if (right) return HTRIGHT;
      if (top) return HTTOP;
      if (bottom) return HTBOTTOM;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      const double scale = content_scale_.load() > 0 ? content_scale_.load() : dpi_scale(hwnd);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = physical(MIN_WIDTH, scale);
      info->ptMinTrackSize.y = physical(MIN_HEIGHT, scale);
      // Maximised, it fills the work area of its monitor, not the monitor
      // plus the frame's overhang.
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        // The position is relative to the monitor, not the desktop: a work area starting at
        // 1920,40 on a monitor at 1920,0 gives 0,40.
        info->ptMaxPosition = {mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
        info->ptMaxSize = {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggested rectangle keeps the window's logical size.
      const RECT* r = reinterpret_cast<const RECT*>(lparam);
      // A change of size sends WM_SIZE from inside this call, so the handler hears Resized before
      // ScaleFactorChanged.
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      deliver(WindowEventKind::ScaleFactorChanged);
      return 0;
    }
    case WM_SIZE: {
      // A minimised size is not recorded, so coming back to the earlier size raises no Resized
      // event.
      if (wparam == SIZE_MINIMIZED) break;
      RECT r{};
      GetWindowRect(hwnd, &r);
      const int w = r.right - r.left, h = r.bottom - r.top;
      if (w != last_width_ || h != last_height_) {
        last_width_ = w;
        last_height_ = h;
        deliver(WindowEventKind::Resized);
      }
      break;
    }
    // The system uses the low four bits of wparam itself, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
      // Alt released inside the web view asks for the window menu, which
      // would then eat the next key (the digit that pastes). The launcher
      // has no menu to offer.
      if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_ACTIVATE:
      // The low word holds the activation state and the high word the minimised flag, so only the
      // low one is compared. Activation by click and by other means both count as focus.
      if (focus_changed_) focus_changed_(LOWORD(wparam) != WA_INACTIVE);
      deliver(WindowEventKind::Other);
      break;
    case WM_CLOSE: {
      bool prevent = false;
      // The handler can veto the close, and the message then ends here. Otherwise DefWindowProcW
      // destroys the window, which leads to WM_NCDESTROY.
      deliver(WindowEventKind::CloseRequested, &prevent);
      if (prevent) return 0;
      break;
    }
    case WM_NCDESTROY:
      // This is the last message a window gets. From here alive() is false, and the cleared user
      // data cuts the link to the object, which may be deleted as soon as DestroyWindow returns.
      hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Calls the handler directly on the loop thread, so its answer in prevent_close is ready on
// return. With no handler set, a close goes ahead.
void WinLauncherWindow::deliver(WindowEventKind kind, bool* prevent) {
  WindowEvent e{kind, false};
  if (handler_) handler_(e);
  if (prevent) *prevent = e.prevent_close;
}

// The handle is read on the loop thread, where the window is also destroyed, so it cannot vanish
// between the check and fn. The result starts as the error and is replaced only when fn has run.
Result<void> WinLauncherWindow::with_window(const std::function<Result<void>(HWND)>& fn) {
  Result<void> r = gone();
  loop_.run_on_loop([&] {
    if (HWND hwnd = hwnd_.load()) r = fn(hwnd);
  });
  return r;
}

Result<bool> WinLauncherWindow::is_visible() {
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  // Should the window go after the load above, this answers false rather than the error.
  return IsWindowVisible(hwnd) != FALSE;
}

Result<bool> WinLauncherWindow::is_focused() {
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  // The foreground window is a top-level one, so this stays true while the keyboard focus sits in
  // a child window.
  return GetForegroundWindow() == hwnd;
}

Result<void> WinLauncherWindow::show() {
  return with_window([](HWND hwnd) -> Result<void> {
    // SW_SHOW would leave a minimised window minimised.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    return success();
  });
}

Result<void> WinLauncherWindow::hide() {
  return with_window([](HWND hwnd) -> Result<void> {
    ShowWindow(hwnd, SW_HIDE);
    return success();
  });
}

Result<void> WinLauncherWindow::set_focus() {
  return with_window([](HWND hwnd) -> Result<void> {
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    if (!SetForegroundWindow(hwnd)) {
      // Refused by the foreground lock (a double tap of Ctrl gives this
      // process no right to it): share the input state of the window in
      // front for the moment of the switch, as the paste does for its target.
      const DWORD self = GetCurrentThreadId();
      HWND front = GetForegroundWindow();
      const DWORD front_thread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
      // A thread cannot be attached to itself, so the launcher's own thread is ruled out. The
      // result is kept so that only an attachment made here is undone.
      const bool attached = front_thread && front_thread != self && AttachThreadInput(self, front_thread, TRUE);
      BringWindowToTop(hwnd);
      SetForegroundWindow(hwnd);
      // Threads left attached share their input processing, and a stalled program in front could
      // then hold up the event loop.
      if (attached) AttachThreadInput(self, front_thread, FALSE);
    }
    SetFocus(hwnd);
    return success();
  });
}

Result<bool> WinLauncherWindow::is_always_on_top() {
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

Result<void> WinLauncherWindow::set_always_on_top(bool on) {
  return with_window([on](HWND hwnd) -> Result<void> {
    // The topmost state changes through the insert-after handle; the zero position and size are
    // ignored because of the flags.
    if (!SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
      return last_error("cannot change the launcher's always-on-top state");
    return success();
  });
}

Result<WindowHandle> WinLauncherWindow::native_handle() {
  // No trip to the loop thread: asked while the state's lock is held.
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
}

Result<PhysicalSize> WinLauncherWindow::outer_size() {
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return last_error("cannot read the launcher's size");
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

Result<double> WinLauncherWindow::scale_factor() {
  HWND hwnd = hwnd_.load();
  if (!hwnd) return gone();
  const double content = content_scale_.load();
  // The content scale replaces the DPI scale and is not multiplied by it: at 144 DPI with text at
  // 120 percent it is already 1.8.
  return content > 0 ? content : dpi_scale(hwnd);
}

void WinLauncherWindow::set_content_scale(double scale) {
  loop_.run_on_loop([&] {
    HWND hwnd = hwnd_.load();
    if (!hwnd) return;
    // Dereferencing needs a live window. The handle was just checked and the window is destroyed
    // on this same thread, so scale_factor() cannot answer with the error here.
    const double before = *scale_factor();
    content_scale_ = scale > 0 ? scale : 0;
    const double after = *scale_factor();
    // An unchanged scale causes neither a resize nor an event.
    if (after == before) return;
    // The same logical size at the new scale; the corners follow the size.
    RECT r{};
    GetWindowRect(hwnd, &r);
    // From 1.5 to 1.8 the ratio is 1.2, and 540 by 900 becomes 648 by 1080. A maximised window
    // keeps its size but still gets the event.
    const double ratio = after / before;
    if (!IsZoomed(hwnd))
      SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(std::lround((r.right - r.left) * ratio)),
                   static_cast<int>(std::lround((r.bottom - r.top) * ratio)),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    deliver(WindowEventKind::ScaleFactorChanged);
  });
}

Result<void> WinLauncherWindow::set_size_logical(double width, double height) {
  return with_window([this, width, height](HWND hwnd) -> Result<void> {
    const double scale = *scale_factor();
    if (!SetWindowPos(hwnd, nullptr, 0, 0, physical(width, scale), physical(height, scale),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      return last_error("cannot resize the launcher");
    return success();
  });
}

// All three values are physical pixels, measured from the window's top left corner. ellipse is the
// full width and height of the corner's ellipse, so 16 rounds with a radius of 8.
Result<void> WinLauncherWindow::set_rounded_region(int right, int bottom, int ellipse) {
  return with_window([=](HWND hwnd) -> Result<void> {
    HRGN region = CreateRoundRectRgn(0, 0, right, bottom, ellipse, ellipse);
    if (!region) return Error{"cannot create the launcher's rounded region"};
    // The window owns the region once SetWindowRgn took it.
    if (!SetWindowRgn(hwnd, region, TRUE)) {
      DeleteObject(region);
      return Error{"cannot give the launcher its rounded region"};
    }
    return success();
  });
}

void WinLauncherWindow::on_event(std::function<void(WindowEvent&)> handler) {
  // Replaced on the thread where deliver reads it, so the handler needs no lock.
  loop_.run_on_loop([&] { handler_ = std::move(handler); });
}

// The hit code picks the system's loop: HTCAPTION moves the window, an edge or corner code resizes
// it. Mouse capture belongs to a thread, so it has to be released on the loop thread, or the
// system's loop would not get the mouse.
Result<void> WinLauncherWindow::start_system_drag(WPARAM hit) {
  return with_window([hit](HWND hwnd) -> Result<void> {
    POINT pt{};
    GetCursorPos(&pt);
    // The system's own move or size loop, as if the press had been on the
    // frame; posted, so the caller's answer does not wait for the drag's end.
    ReleaseCapture();
    PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(static_cast<SHORT>(pt.x), static_cast<SHORT>(pt.y)));
    return success();
  });
}

Result<void> WinLauncherWindow::start_move_drag() { return start_system_drag(HTCAPTION); }

Result<void> WinLauncherWindow::start_resize_drag(ResizeEdge edge) {
  // Also the answer for a value that matches none of the cases.
  WPARAM hit = HTBOTTOMRIGHT;
  switch (edge) {
    case ResizeEdge::North: hit = HTTOP; break;
    case ResizeEdge::South: hit = HTBOTTOM; break;
    case ResizeEdge::East: hit = HTRIGHT; break;
    case ResizeEdge::West: hit = HTLEFT; break;
    case ResizeEdge::NorthEast: hit = HTTOPRIGHT; break;
    case ResizeEdge::NorthWest: hit = HTTOPLEFT; break;
    case ResizeEdge::SouthEast: hit = HTBOTTOMRIGHT; break;
    case ResizeEdge::SouthWest: hit = HTBOTTOMLEFT; break;
  }
  return start_system_drag(hit);
}

Result<void> WinLauncherWindow::toggle_maximize() {
  return with_window([](HWND hwnd) -> Result<void> {
    // The state is asked of the window each time, so maximising by other means cannot put the
    // toggle out of step.
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return success();
  });
}

}  // namespace tidemark::windows
