/* A window with a one-line text field, the application a paste goes into.
 * Typed keys are added to the field; Ctrl+V asks the CLIPBOARD owner for
 * UTF8_STRING (as editors do) and adds what comes. On standard output, one
 * line each:
 *   window <id>            once created (decimal id)
 *   mapped
 *   focus-in | focus-out
 *   pasted <JSON string>   the text one Ctrl+V brought
 *   field <JSON string>    the whole field after every change
 * Options: --name TEXT (title), --pos X,Y, --size WxH.
 * Ends on WM_DELETE_WINDOW, or when the display goes away.
 * Build: cc -O1 -o paste_target paste_target.c -lX11 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../drivers/json_string.h"

static char field[1 << 16];
static size_t field_len;

static void print_json(const char *label, const char *s, size_t n) {
  printf("%s ", label);
  put_json_string(s, n);
  putchar('\n');
}

static void add(const char *s, size_t n) {
  if (n > sizeof field - field_len) n = sizeof field - field_len;
  memcpy(field + field_len, s, n);
  field_len += n;
  print_json("field", field, field_len);
}

static void draw(Display *dpy, Window win, GC gc) {
  XClearWindow(dpy, win);
  XDrawRectangle(dpy, win, gc, 10, 10, 300, 24);
  /* The last part that fits; core fonts draw ASCII, which is what the eye needs. */
  size_t from = field_len > 45 ? field_len - 45 : 0;
  XDrawString(dpy, win, gc, 16, 27, field + from, (int)(field_len - from));
  XFlush(dpy);
}

int main(int argc, char **argv) {
  const char *name = "paste target";
  int x = 200, y = 150, w = 320, h = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--name")) name = argv[i + 1];
    else if (!strcmp(argv[i], "--pos")) sscanf(argv[i + 1], "%d,%d", &x, &y);
    else if (!strcmp(argv[i], "--size")) sscanf(argv[i + 1], "%dx%d", &w, &h);
    else { fprintf(stderr, "paste_target: unknown option %s\n", argv[i]); return 2; }
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) { fprintf(stderr, "paste_target: cannot open display\n"); return 2; }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.background_pixel = WhitePixel(dpy, screen);
  attrs.event_mask = KeyPressMask | FocusChangeMask | StructureNotifyMask | ExposureMask | PropertyChangeMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XSizeHints sh = {0};
  sh.flags = USPosition | PPosition;
  sh.x = x;
  sh.y = y;
  XWMHints wh = {0};
  wh.flags = InputHint | StateHint;
  wh.input = True;
  wh.initial_state = NormalState;
  XClassHint ch = {(char *)"paste_target", (char *)"PasteTarget"};
  XSetWMProperties(dpy, win, NULL, NULL, argv, argc, &sh, &wh, &ch);
  XStoreName(dpy, win, name);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  (const unsigned char *)name, (int)strlen(name));
  long pid = getpid();
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char *)&pid, 1);
  Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &del, 1);
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom slot = XInternAtom(dpy, "PASTE_TARGET_SLOT", False);
  GC gc = XCreateGC(dpy, win, 0, NULL);
  XSetForeground(dpy, gc, BlackPixel(dpy, screen));
  XMapWindow(dpy, win);
  XFlush(dpy);
  printf("window %lu\n", (unsigned long)win);

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case MapNotify: printf("mapped\n"); break;
      case Expose: draw(dpy, win, gc); break;
      case FocusIn:
        if (ev.xfocus.detail != NotifyPointer) printf("focus-in\n");
        break;
      case FocusOut:
        if (ev.xfocus.detail != NotifyPointer) printf("focus-out\n");
        break;
      case KeyPress: {
        char buf[32];
        KeySym sym = NoSymbol;
        int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, NULL);
        if ((ev.xkey.state & ControlMask) && (sym == XK_v || sym == XK_V)) {
          XConvertSelection(dpy, clipboard, utf8, slot, win, ev.xkey.time);
        } else if (n > 0 && !(ev.xkey.state & (ControlMask | Mod1Mask)) && (unsigned char)buf[0] >= 0x20) {
          add(buf, (size_t)n);
          draw(dpy, win, gc);
        }
        break;
      }
      case SelectionNotify: {
        if (ev.xselection.property == None) {
          printf("pasted nothing\n");
          break;
        }
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = NULL;
        if (XGetWindowProperty(dpy, win, slot, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success && data) {
          print_json("pasted", (const char *)data, items);
          add((const char *)data, items);
          XFree(data);
          draw(dpy, win, gc);
        }
        break;
      }
      case ClientMessage:
        if ((Atom)ev.xclient.data.l[0] == del) return 0;
        break;
    }
  }
}
