/* Loads the clipboard as a hostile Windows program would.
 *   clip_load huge BYTES   one CF_UNICODETEXT block of BYTES bytes (letters and
 *                          a closing NUL); prints "ok" once it is on the
 *                          clipboard
 *   clip_load flood N      N copies in a row, each a new text ("flood <i>"),
 *                          as fast as the clipboard can be opened; prints
 *                          "start" before the first, "done <N> <seconds>" after
 *                          the last
 *   clip_load copy TEXT    TEXT on the clipboard, opened for a window of its
 *                          own that stays the owner; prints "ok", then waits
 *                          (a minute at most) until another program copies
 * Exit status: 0 done, 1 failed, 2 usage.
 * Build: x86_64-w64-mingw32-gcc -municode -O1 -o clip_load.exe clip_load.c -luser32 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Opened for a window of ours: Wine lets one opener with no window take the
 * clipboard from another between their calls. Another reader (the program
 * under test) may hold it a moment. */
static int open_clipboard(void) {
  static HWND owner;
  if (!owner) owner = CreateWindowExW(0, L"STATIC", L"clip_load", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
  for (int i = 0; i < 5000; i++) {
    if (OpenClipboard(owner)) return 1;
    Sleep(i < 100 ? 0 : 1);
  }
  fprintf(stderr, "clip_load: OpenClipboard failed: %lu\n", GetLastError());
  return 0;
}

static int put_text(HGLOBAL block) {
  if (!block || !open_clipboard()) return 0;
  EmptyClipboard();
  const int ok = SetClipboardData(CF_UNICODETEXT, block) != NULL;
  if (!ok) {
    fprintf(stderr, "clip_load: SetClipboardData failed: %lu\n", GetLastError());
    GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

static int huge(SIZE_T bytes) {
  const SIZE_T units = bytes / sizeof(wchar_t);
  if (units < 1) return 2;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units * sizeof(wchar_t));
  if (!block) {
    fprintf(stderr, "clip_load: GlobalAlloc of %llu bytes failed\n", (unsigned long long)bytes);
    return 1;
  }
  wchar_t *text = GlobalLock(block);
  wmemset(text, L'a', units - 1);
  text[units - 1] = 0;
  GlobalUnlock(block);
  if (!put_text(block)) return 1;
  puts("ok");
  return 0;
}

static int flood(long n) {
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  puts("start");
  fflush(stdout);
  QueryPerformanceCounter(&t0);
  for (long i = 0; i < n; i++) {
    wchar_t text[32];
    const int len = swprintf(text, 32, L"flood %ld", i);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (len + 1) * sizeof(wchar_t));
    if (block) {
      memcpy(GlobalLock(block), text, (len + 1) * sizeof(wchar_t));
      GlobalUnlock(block);
    }
    if (!put_text(block)) return 1;
  }
  QueryPerformanceCounter(&t1);
  printf("done %ld %.3f\n", n, (double)(t1.QuadPart - t0.QuadPart) / (double)freq.QuadPart);
  return 0;
}

static int copy(const wchar_t *text) {
  const size_t len = wcslen(text);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (len + 1) * sizeof(wchar_t));
  if (!block) return 1;
  memcpy(GlobalLock(block), text, (len + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  if (!put_text(block)) return 1;
  puts("ok");
  fflush(stdout);
  /* The owner is asked after the copy is announced: its window lives on
   * until another program takes the clipboard (a minute at most). */
  HWND self = GetClipboardOwner();
  for (int i = 0; i < 600 && GetClipboardOwner() == self; i++) Sleep(100);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  int code = 2;
  if (argc == 3 && !wcscmp(argv[1], L"huge")) code = huge((SIZE_T)_wcstoui64(argv[2], NULL, 10));
  else if (argc == 3 && !wcscmp(argv[1], L"flood")) code = flood(wcstol(argv[2], NULL, 10));
  else if (argc == 3 && !wcscmp(argv[1], L"copy")) code = copy(argv[2]);
  if (code == 2) fputs("usage: clip_load huge BYTES | flood N | copy TEXT\n", stderr);
  fflush(stdout);
  return code;
}
