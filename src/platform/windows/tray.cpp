/*
 * Puts an icon with a popup menu into the notification area and turns its mouse messages into
 * config callbacks. Creation and removal run on the event loop's thread, because a window gets its
 * messages, and can be destroyed, on the thread that made it. Messages go from window_proc, which
 * finds the object through the window's user data, to handle and on to icon_message, which calls
 * on_icon_event and then opens the menu on a left or right release.
 */
#include "platform/windows/tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>
#include <iostream>

#include "platform/windows/text.h"

namespace tidemark::windows {

namespace {

constexpr const wchar_t* CLASS_NAME = L"tidemark.tray";
constexpr UINT WM_TRAY_ICON = WM_APP + 1;
constexpr UINT ICON_ID = 1;

// The code is read before system_message runs, whose own Win32 calls can change the thread's last
// error.
Error last_error(const std::string& what) {
  const DWORD code = GetLastError();
  return Error{what + ": " + system_message(code) + " (os error " + std::to_string(code) + ")"};
}

// Window and id together name the icon to the shell, so adding, versioning and deleting all start
// from this.
NOTIFYICONDATAW icon_data(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = hwnd;
  nid.uID = ICON_ID;
  return nid;
}

}  // namespace

Result<std::unique_ptr<WinTray>> WinTray::create(EventLoop& loop, TrayConfig config) {
  std::unique_ptr<WinTray> tray(new WinTray(loop, std::move(config)));
  Result<void> made = success();
  loop.run_on_loop([&] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    tray->icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!tray->icon_) {
      made = last_error("the application icon cannot be loaded");
      return;
    }
    tray->menu_ = CreatePopupMenu();
    if (!tray->menu_) {
      made = last_error("cannot create the tray menu");
      return;
    }
    // Commands count from 1 because TrackPopupMenu returns 0 when nothing is chosen.
    UINT command = 1;
    for (const TrayMenuEntry& entry : tray->config_.menu) {
      if (!AppendMenuW(tray->menu_, MF_STRING, command++, to_wide(entry.text).c_str())) {
        made = last_error("cannot create the tray menu entry \"" + entry.id + "\"");
        return;
      }
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = CLASS_NAME;
    RegisterClassExW(&wc);  // already registered by an earlier tray: fine
    // The object's pointer travels as the creation parameter. Messages already arrive during this
    // call, while hwnd_ is still null, which is why handle takes the window as an argument.
    tray->hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                  tray.get());
    if (!tray->hwnd_) {
      made = last_error("cannot create the tray's window");
      return;
    }
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated process hears the broadcast only when it lets it through.
    if (tray->taskbar_created_) ChangeWindowMessageFilterEx(tray->hwnd_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    if (!tray->add_icon())
      std::cerr << "The notification area refused the tray icon; it is added when the taskbar starts" << std::endl;
  });
  if (!made) {
    // Frees whatever was made before the failing step. The destructor then runs remove on an
    // object whose handles are all null.
    loop.run_on_loop([&] { tray->destroy_resources(); });
    return Error{made.error()};
  }
  return tray;
}

WinTray::~WinTray() { remove(); }

void WinTray::remove() {
  loop_.run_on_loop([&] {
    if (hwnd_) {
      NOTIFYICONDATAW nid = icon_data(hwnd_);
      Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    destroy_resources();
  });
}

void WinTray::destroy_resources() {
  if (hwnd_) {
    // Cut off first: the messages DestroyWindow sends then go to DefWindowProcW and no longer
    // reach this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  if (menu_) DestroyMenu(menu_);
  menu_ = nullptr;
  if (icon_) DestroyIcon(icon_);
  icon_ = nullptr;
}

bool WinTray::add_icon() {
  NOTIFYICONDATAW nid = icon_data(hwnd_);
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = WM_TRAY_ICON;
  nid.hIcon = icon_;
  const std::wstring tip = to_wide(config_.tooltip);
  // At most 127 of the 128 units are copied; nid starts zeroed, so a longer tooltip is cut and
  // still ends in a null.
  wcsncpy(nid.szTip, tip.c_str(), sizeof(nid.szTip) / sizeof(nid.szTip[0]) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  // Must follow every NIM_ADD: mouse messages then carry the anchor point.
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  return true;
}

LRESULT CALLBACK WinTray::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE has stored the pointer, and others after
  // destroy_resources has cleared it.
  if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->handle(hwnd, msg, wparam, lparam);
}

LRESULT WinTray::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_TRAY_ICON) {
    // Version 4: the event in the low word of lparam, the anchor in wparam.
    icon_message(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    return 0;
  }
  // The test for zero matters: WM_NULL is 0 and open_menu posts it, so a failed registration would
  // otherwise add the icon again after every menu.
  if (taskbar_created_ && msg == taskbar_created_) {
    // Explorer restarted: its notification area knows nothing of us.
    if (hwnd_ && !add_icon()) std::cerr << "The notification area refused the tray icon again" << std::endl;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void WinTray::icon_message(UINT event, POINT anchor) {
  TrayIconEvent e;
  bool menu = false;
  switch (event) {
    case WM_LBUTTONDOWN: e = {TrayEventKind::Click, MouseButton::Left, ButtonState::Down}; break;
    case WM_LBUTTONUP: e = {TrayEventKind::Click, MouseButton::Left, ButtonState::Up}; menu = true; break;
    case WM_RBUTTONDOWN: e = {TrayEventKind::Click, MouseButton::Right, ButtonState::Down}; break;
    case WM_RBUTTONUP: e = {TrayEventKind::Click, MouseButton::Right, ButtonState::Up}; menu = true; break;
    case WM_MBUTTONDOWN: e = {TrayEventKind::Click, MouseButton::Middle, ButtonState::Down}; break;
    case WM_MBUTTONUP: e = {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}; break;
    case WM_LBUTTONDBLCLK: e = {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Down}; break;
    case WM_RBUTTONDBLCLK: e = {TrayEventKind::DoubleClick, MouseButton::Right, ButtonState::Down}; break;
    case WM_MOUSEMOVE: e = {TrayEventKind::Move, MouseButton::Left, ButtonState::Up}; break;
    // NIN_SELECT and WM_CONTEXTMENU repeat a release already handled.
    default: return;
  }
  // Runs before the menu opens, since open_menu does not return until the menu is closed.
  if (config_.on_icon_event) config_.on_icon_event(e);
  // Either button's release opens the menu.
  if (menu) open_menu(anchor);
}

void WinTray::open_menu(POINT anchor) {
  // TrackPopupMenu runs a message loop of its own, so another click can come back in here while
  // the menu is up; menu_open_ turns it away.
  if (!hwnd_ || !menu_ || menu_open_) return;
  menu_open_ = true;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the WM_NULL afterwards lets a second opening work at once.
  SetForegroundWindow(hwnd_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, anchor.x, anchor.y, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  menu_open_ = false;
  // Command n belongs to entry n - 1: a result of 2 reports menu[1], and 0, a dismissed menu,
  // reports nothing.
  if (chosen >= 1 && chosen <= config_.menu.size() && config_.on_menu_event)
    config_.on_menu_event(config_.menu[chosen - 1].id);
}

}  // namespace tidemark::windows
