/* What the Windows desktop tests see of a Wine desktop, asked as a Win32
 * program: Wine's windows are not X windows, so the X tools cannot see them.
 * A command per run (or per line, served), answered by a line of JSON (UTF-8):
 *   probe windows              every top-level window: [{hwnd, class, title,
 *                              visible, iconic, topmost, pid, rect: {left,
 *                              top, right, bottom}}] in Z order, top first
 *   probe children HWND        the window's direct children, as above
 *   probe foreground           the foreground window, as above, or null
 *   probe edit TITLE           the text of the first EDIT control inside the
 *                              top-level window TITLE, or null without one
 *   probe hold CHORD           holds CHORD ("alt+space") with RegisterHotKey:
 *                              prints "ok" or "failed <error>", then "pressed"
 *                              for each press, until stdin closes
 *   probe message-box          the first visible dialog box (#32770): its
 *                              {title, text}, after pressing its OK button;
 *                              null when none shows
 *   probe menu                 the pop-up menu showing (#32768): {hwnd, pid,
 *                              rect, items: [{text, rect}]}, or null
 *   probe copy [FORMAT[=DWORD]]...
 *                              puts stdin (UTF-8) on the clipboard as
 *                              CF_UNICODETEXT, plus each registered FORMAT,
 *                              empty or holding the DWORD; prints "ok"
 *   probe tap KEY COUNT        taps KEY (lctrl, rctrl, lalt, ralt) COUNT times
 *                              with keybd_event, as a program injecting keys
 *                              does, 60 ms apart; prints "ok"
 *   probe say TITLE            shows stdin (UTF-8) in a message box titled
 *                              TITLE; prints the button pressed (1 for OK)
 *   probe serve                the queries above (not hold or copy) read a
 *                              line each from stdin, "edit TITLE", answered
 *                              a line each; "ready" first
 * Titles given on the command line are ASCII (Wine converts arguments with the
 * Unix locale); texts read or written go as UTF-8 through the pipes.
 * Exit status: 0 answered, 1 failed, 2 usage.
 * Build: x86_64-w64-mingw32-gcc -municode -O1 -o probe.exe probe.c -luser32 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "../../drivers/json_string.h"

static void put_json_wide(const wchar_t *s, int n) {
  if (!s) {
    fputs("null", stdout);
    return;
  }
  if (n < 0) n = (int)wcslen(s);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, s, n, NULL, 0, NULL, NULL);
  char *u = malloc((size_t)bytes + 1);
  WideCharToMultiByte(CP_UTF8, 0, s, n, u, bytes, NULL, NULL);
  put_json_string(u, (size_t)bytes);
  free(u);
}

/* A window's text through WM_GETTEXT, which also reads other processes' controls. */
static wchar_t *window_text(HWND hwnd) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len)) return NULL;
  wchar_t *buf = calloc(len + 2, sizeof(wchar_t));
  DWORD_PTR got = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, len + 1, (LPARAM)buf, SMTO_ABORTIFHUNG, 5000, &got);
  buf[got <= len ? got : len] = 0;
  return buf;
}

static void put_window(HWND hwnd) {
  if (!hwnd) {
    fputs("null", stdout);
    return;
  }
  wchar_t cls[256] = L"";
  GetClassNameW(hwnd, cls, 256);
  wchar_t *title = window_text(hwnd);
  RECT r = {0, 0, 0, 0};
  GetWindowRect(hwnd, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  printf("{\"hwnd\":%llu,\"class\":", (unsigned long long)(ULONG_PTR)hwnd);
  put_json_wide(cls, -1);
  fputs(",\"title\":", stdout);
  put_json_wide(title ? title : L"", -1);
  printf(",\"visible\":%s,\"iconic\":%s,\"topmost\":%s,\"pid\":%lu,", IsWindowVisible(hwnd) ? "true" : "false",
         IsIconic(hwnd) ? "true" : "false", (ex & WS_EX_TOPMOST) ? "true" : "false", (unsigned long)pid);
  printf("\"rect\":{\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld}}", r.left, r.top, r.right, r.bottom);
  free(title);
}

static int first_window;
static BOOL CALLBACK list_one(HWND hwnd, LPARAM unused) {
  (void)unused;
  if (!first_window) putchar(',');
  first_window = 0;
  put_window(hwnd);
  return TRUE;
}

static int list_windows(void) {
  first_window = 1;
  putchar('[');
  EnumWindows(list_one, 0);
  puts("]");
  return 0;
}

static int list_children(const wchar_t *parent) {
  HWND hwnd = (HWND)(ULONG_PTR)_wcstoui64(parent, NULL, 10);
  first_window = 1;
  putchar('[');
  for (HWND c = FindWindowExW(hwnd, NULL, NULL, NULL); c; c = FindWindowExW(hwnd, c, NULL, NULL)) list_one(c, 0);
  puts("]");
  return 0;
}

static HWND find_top(const wchar_t *title) {
  HWND found = NULL;
  /* Visible windows first: a program may also own hidden ones of the same title. */
  for (HWND h = FindWindowExW(NULL, NULL, NULL, title); h; h = FindWindowExW(NULL, h, NULL, title)) {
    if (IsWindowVisible(h)) return h;
    if (!found) found = h;
  }
  return found;
}

static HWND find_edit(HWND parent) {
  HWND edit = FindWindowExW(parent, NULL, L"Edit", NULL);
  if (edit) return edit;
  for (HWND child = FindWindowExW(parent, NULL, NULL, NULL); child; child = FindWindowExW(parent, child, NULL, NULL)) {
    if ((edit = find_edit(child))) return edit;
  }
  return NULL;
}

static int edit_text(const wchar_t *title) {
  HWND top = find_top(title);
  HWND edit = top ? find_edit(top) : NULL;
  if (!edit) {
    puts("null");
    return 0;
  }
  wchar_t *text = window_text(edit);
  put_json_wide(text ? text : L"", -1);
  putchar('\n');
  free(text);
  return 0;
}

static int parse_chord(const wchar_t *chord, UINT *mods, UINT *vk) {
  *mods = 0;
  *vk = 0;
  wchar_t buf[64];
  wcsncpy(buf, chord, 63);
  buf[63] = 0;
  wchar_t *save = NULL;
  for (wchar_t *part = wcstok_s(buf, L"+", &save); part; part = wcstok_s(NULL, L"+", &save)) {
    if (!_wcsicmp(part, L"alt")) *mods |= MOD_ALT;
    else if (!_wcsicmp(part, L"ctrl")) *mods |= MOD_CONTROL;
    else if (!_wcsicmp(part, L"shift")) *mods |= MOD_SHIFT;
    else if (!_wcsicmp(part, L"win")) *mods |= MOD_WIN;
    else if (!_wcsicmp(part, L"space")) *vk = VK_SPACE;
    else if (wcslen(part) == 1 && iswalnum(part[0])) *vk = towupper(part[0]);
    else if ((part[0] == 'f' || part[0] == 'F') && _wtoi(part + 1) >= 1 && _wtoi(part + 1) <= 12) *vk = VK_F1 + _wtoi(part + 1) - 1;
    else return 0;
  }
  return *vk != 0;
}

static DWORD WINAPI watch_stdin(LPVOID thread) {
  char buf[256];
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, NULL) && got > 0) {
  }
  PostThreadMessageW((DWORD)(DWORD_PTR)thread, WM_QUIT, 0, 0);
  return 0;
}

static int hold(const wchar_t *chord) {
  UINT mods, vk;
  if (!parse_chord(chord, &mods, &vk)) {
    fprintf(stderr, "probe: cannot read the chord %ls\n", chord);
    return 2;
  }
  MSG msg;
  PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE); /* the thread's queue, for the watcher's WM_QUIT */
  if (!RegisterHotKey(NULL, 1, mods | MOD_NOREPEAT, vk)) {
    printf("failed %lu\n", GetLastError());
    fflush(stdout);
    return 1;
  }
  puts("ok");
  fflush(stdout);
  CreateThread(NULL, 0, watch_stdin, (LPVOID)(DWORD_PTR)GetCurrentThreadId(), 0, NULL);
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    if (msg.message == WM_HOTKEY) {
      puts("pressed");
      fflush(stdout);
    }
  }
  UnregisterHotKey(NULL, 1);
  return 0;
}

struct class_search {
  const wchar_t *cls;
  HWND found;
};

static BOOL CALLBACK find_class(HWND hwnd, LPARAM arg) {
  struct class_search *search = (struct class_search *)arg;
  wchar_t cls[64] = L"";
  GetClassNameW(hwnd, cls, 64);
  if (wcscmp(cls, search->cls) || !IsWindowVisible(hwnd)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

/* The first visible top-level window of a class: "#32770" is a dialog box,
   "#32768" a pop-up menu. */
static HWND visible_window_of_class(const wchar_t *cls) {
  struct class_search search = {cls, NULL};
  EnumWindows(find_class, (LPARAM)&search);
  return search.found;
}

static int message_box(void) {
  HWND dialog = visible_window_of_class(L"#32770");
  if (!dialog) {
    puts("null");
    return 0;
  }
  wchar_t *title = window_text(dialog);
  /* The message is the dialog's static text that is not its icon. */
  wchar_t *text = NULL;
  for (HWND c = FindWindowExW(dialog, NULL, L"Static", NULL); c && !text; c = FindWindowExW(dialog, c, L"Static", NULL)) {
    wchar_t *t = window_text(c);
    if (t && *t) text = t;
    else free(t);
  }
  fputs("{\"title\":", stdout);
  put_json_wide(title ? title : L"", -1);
  fputs(",\"text\":", stdout);
  put_json_wide(text ? text : L"", -1);
  puts("}");
  HWND ok = GetDlgItem(dialog, IDOK);
  if (ok) PostMessageW(ok, BM_CLICK, 0, 0);
  else PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  free(title);
  free(text);
  return 0;
}

static void put_rect(const RECT *r) {
  printf("{\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld}", r->left, r->top, r->right, r->bottom);
}

/* The pop-up menu showing: its window, and each item's text and place. */
static int popup_menu(void) {
  HWND window = visible_window_of_class(L"#32768");
  if (!window) {
    puts("null");
    return 0;
  }
  HMENU menu = (HMENU)SendMessageW(window, MN_GETHMENU, 0, 0);
  RECT r;
  GetWindowRect(window, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  printf("{\"hwnd\":%llu,\"pid\":%lu,\"rect\":", (unsigned long long)(ULONG_PTR)window, (unsigned long)pid);
  put_rect(&r);
  fputs(",\"items\":[", stdout);
  const int count = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count; i++) {
    wchar_t text[256] = L"";
    GetMenuStringW(menu, (UINT)i, text, 256, MF_BYPOSITION);
    RECT item = {0, 0, 0, 0};
    GetMenuItemRect(NULL, menu, (UINT)i, &item);
    fputs(i ? ",{\"text\":" : "{\"text\":", stdout);
    put_json_wide(text, -1);
    fputs(",\"rect\":", stdout);
    put_rect(&item);
    putchar('}');
  }
  puts("]}");
  return 0;
}

static wchar_t *read_stdin_wide(void) {
  size_t cap = 1 << 16, len = 0;
  char *text = malloc(cap);
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), text + len, (DWORD)(cap - len), &got, NULL) && got > 0) {
    len += got;
    if (len == cap) text = realloc(text, cap *= 2);
  }
  int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)len, NULL, 0);
  wchar_t *wide = calloc((size_t)n + 1, sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, text, (int)len, wide, n);
  free(text);
  return wide;
}

/* A message box as any program shows one, for the harness's own test. */
static int say(const wchar_t *title) {
  wchar_t *text = read_stdin_wide();
  printf("%d\n", MessageBoxW(NULL, text, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND));
  free(text);
  return 0;
}

static HGLOBAL global_copy(const void *data, SIZE_T n) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
  if (!g) return NULL;
  void *p = GlobalLock(g);
  if (n) memcpy(p, data, n);
  GlobalUnlock(g);
  return g;
}

static int copy(int argc, wchar_t **argv) {
  wchar_t *wide = read_stdin_wide();
  const int wide_len = (int)wcslen(wide);

  BOOL opened = FALSE;
  for (int i = 0; i < 50 && !(opened = OpenClipboard(NULL)); i++) Sleep(20);
  if (!opened) {
    fprintf(stderr, "probe: OpenClipboard failed: %lu\n", GetLastError());
    return 1;
  }
  EmptyClipboard();
  int ok = SetClipboardData(CF_UNICODETEXT, global_copy(wide, ((SIZE_T)wide_len + 1) * sizeof(wchar_t))) != NULL;
  for (int i = 0; i < argc && ok; i++) {
    wchar_t name[256];
    wcsncpy(name, argv[i], 255);
    name[255] = 0;
    wchar_t *eq = wcschr(name, L'=');
    DWORD value = 0;
    if (eq) {
      *eq = 0;
      value = (DWORD)wcstoul(eq + 1, NULL, 10);
    }
    UINT format = RegisterClipboardFormatW(name);
    ok = format && SetClipboardData(format, eq ? global_copy(&value, sizeof value) : global_copy(NULL, 0)) != NULL;
  }
  if (!ok) fprintf(stderr, "probe: SetClipboardData failed: %lu\n", GetLastError());
  CloseClipboard();
  if (ok) puts("ok");
  return ok ? 0 : 1;
}

static int tap(const wchar_t *key, int count) {
  static const struct {
    const wchar_t *name;
    BYTE vk;
    DWORD extended;
  } keys[] = {{L"lctrl", VK_LCONTROL, 0}, {L"rctrl", VK_RCONTROL, KEYEVENTF_EXTENDEDKEY},
              {L"lalt", VK_LMENU, 0}, {L"ralt", VK_RMENU, KEYEVENTF_EXTENDEDKEY}};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
    if (wcscmp(key, keys[i].name)) continue;
    const BYTE scan = (BYTE)MapVirtualKeyW(keys[i].vk, MAPVK_VK_TO_VSC);
    for (int n = 0; n < count; n++) {
      keybd_event(keys[i].vk, scan, keys[i].extended, 0);
      Sleep(20);
      keybd_event(keys[i].vk, scan, keys[i].extended | KEYEVENTF_KEYUP, 0);
      Sleep(60);
    }
    puts("ok");
    return 0;
  }
  return -1;
}

/* One query; hold and copy read stdin, so they are not served. */
static int query(const wchar_t *cmd, const wchar_t *arg) {
  if (!wcscmp(cmd, L"windows")) return list_windows();
  if (!wcscmp(cmd, L"children") && arg) return list_children(arg);
  if (!wcscmp(cmd, L"foreground")) {
    put_window(GetForegroundWindow());
    putchar('\n');
    return 0;
  }
  if (!wcscmp(cmd, L"edit") && arg) return edit_text(arg);
  if (!wcscmp(cmd, L"message-box")) return message_box();
  if (!wcscmp(cmd, L"menu")) return popup_menu();
  return -1;
}

/* Queries a line each from stdin ("edit TITLE", UTF-8), answered a line each:
 * a Wine process takes a second or two to start, a served query does not. */
static int serve(void) {
  char line[4096];
  size_t len = 0;
  DWORD got;
  char c;
  puts("ready");
  fflush(stdout);
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got == 1) {
    if (c != '\n') {
      if (len + 1 < sizeof line) line[len++] = c;
      continue;
    }
    if (len && line[len - 1] == '\r') len--;
    wchar_t wide[4096];
    int n = MultiByteToWideChar(CP_UTF8, 0, line, (int)len, wide, 4095);
    wide[n] = 0;
    len = 0;
    wchar_t *arg = wcschr(wide, L' ');
    if (arg) *arg++ = 0;
    if (query(wide, arg) < 0) puts("{\"error\":\"unknown query\"}");
    fflush(stdout);
  }
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  int code = -1;
  if (argc >= 2 && !wcscmp(argv[1], L"serve")) code = serve();
  else if (argc >= 3 && !wcscmp(argv[1], L"hold")) code = hold(argv[2]);
  else if (argc >= 2 && !wcscmp(argv[1], L"copy")) code = copy(argc - 2, argv + 2);
  else if (argc >= 4 && !wcscmp(argv[1], L"tap")) code = tap(argv[2], _wtoi(argv[3]));
  else if (argc >= 3 && !wcscmp(argv[1], L"say")) code = say(argv[2]);
  else if (argc >= 2) code = query(argv[1], argc >= 3 ? argv[2] : NULL);
  if (code < 0) {
    fputs("usage: probe windows | children HWND | foreground | edit TITLE | message-box | menu | serve\n"
          "       probe hold CHORD | copy [FORMAT[=DWORD]]... | tap KEY COUNT | say TITLE\n", stderr);
    code = 2;
  }
  fflush(stdout);
  return code;
}
