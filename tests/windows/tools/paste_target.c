/* A Win32 window with a one-line EDIT control, the application a paste goes
 * into. On standard output, one line each:
 *   window <hwnd>            once shown
 *   active | inactive        when the window gains or loses activation
 *   field <JSON string>      the control's whole text after every change
 * Options: --title TEXT (ASCII, default "paste-target"), --pos X,Y.
 * The line "minimize" on stdin minimises the window. Ends when its window is
 * closed or stdin closes.
 * Build: x86_64-w64-mingw32-gcc -municode -O1 -o paste_target.exe paste_target.c -luser32 */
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

#define EDIT_ID 100

static HWND edit;

static void print_field(void) {
  int n = GetWindowTextLengthW(edit);
  wchar_t *w = calloc((size_t)n + 1, sizeof(wchar_t));
  GetWindowTextW(edit, w, n + 1);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, w, n, NULL, 0, NULL, NULL);
  char *u = malloc((size_t)bytes + 1);
  WideCharToMultiByte(CP_UTF8, 0, w, n, u, bytes, NULL, NULL);
  fputs("field ", stdout);
  put_json_string(u, (size_t)bytes);
  putchar('\n');
  fflush(stdout);
  free(u);
  free(w);
}

/* The caret at the end, so that each paste adds to what is there. */
static void focus_edit(void) {
  SetFocus(edit);
  const int n = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, n, n);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 360, 28,
                             hwnd, (HMENU)(INT_PTR)EDIT_ID, NULL, NULL);
      return 0;
    case WM_ACTIVATE:
      puts(LOWORD(wp) == WA_INACTIVE ? "inactive" : "active");
      fflush(stdout);
      if (LOWORD(wp) != WA_INACTIVE) focus_edit();
      return 0;
    case WM_SETFOCUS:
      focus_edit();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == EDIT_ID && HIWORD(wp) == EN_CHANGE) print_field();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

/* Lines on stdin: "minimize" minimises the window; the end of stdin closes it. */
static DWORD WINAPI watch_stdin(LPVOID window) {
  char line[64];
  size_t len = 0;
  char c;
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got == 1) {
    if (c != '\n') {
      if (len + 1 < sizeof line) line[len++] = c;
      continue;
    }
    line[len] = 0;
    len = 0;
    if (!strcmp(line, "minimize")) ShowWindowAsync((HWND)window, SW_MINIMIZE);
  }
  PostMessageW((HWND)window, WM_CLOSE, 0, 0);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const wchar_t *title = L"paste-target";
  int x = 60, y = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!wcscmp(argv[i], L"--title")) title = argv[i + 1];
    else if (!wcscmp(argv[i], L"--pos")) swscanf(argv[i + 1], L"%d,%d", &x, &y);
  }
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = L"tidemark.paste-target";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, x, y, 400, 110, NULL, NULL,
                              wc.hInstance, NULL);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  printf("window %llu\n", (unsigned long long)(ULONG_PTR)hwnd);
  fflush(stdout);
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE) CreateThread(NULL, 0, watch_stdin, hwnd, 0, NULL);
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
