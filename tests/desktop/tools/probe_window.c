/* A plain X client for checking the test desktop itself: one window of one
 * colour that reports on standard output, one line each:
 *   window <id>          once created (decimal id)
 *   mapped | unmapped
 *   focus-in | focus-out
 *   key <keysym name> <modifier state>
 *   button <n> <x> <y>
 *   reparented <parent id>
 * Options: --name TEXT, --class TEXT, --size WxH, --pos X,Y, --color RRGGBB,
 *   --rounded R   bounding shape with corners of radius R
 *   --input R     input shape with corners of radius R as well
 *   --no-input-hint   ask the window manager never to focus the window
 *   --tray        dock into the system tray (XEmbed) instead of mapping as a
 *                 top-level window
 * Ends on WM_DELETE_WINDOW, or when the display goes away.
 * Build: cc -O1 -o probe_window probe_window.c -lX11 -lXext */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* One rectangle per row where the corners bend, one for the middle. */
static int rounded_rects(XRectangle *out, int w, int h, int r) {
  int n = 0;
  if (r * 2 > w) r = w / 2;
  if (r * 2 > h) r = h / 2;
  for (int y = 0; y < r; y++) {
    double dy = r - y - 0.5;
    int inset = (int)ceil(r - sqrt((double)r * r - dy * dy) - 0.5);
    if (inset < 0) inset = 0;
    XRectangle top = {(short)inset, (short)y, (unsigned short)(w - 2 * inset), 1};
    XRectangle bottom = {(short)inset, (short)(h - 1 - y), (unsigned short)(w - 2 * inset), 1};
    out[n++] = top;
    out[n++] = bottom;
  }
  XRectangle middle = {0, (short)r, (unsigned short)w, (unsigned short)(h - 2 * r)};
  out[n++] = middle;
  return n;
}

int main(int argc, char **argv) {
  const char *name = "probe window", *klass = "ProbeWindow";
  int w = 320, h = 200, x = 100, y = 100, radius = 0, input_radius = 0, input_hint = 1, tray = 0;
  unsigned long color = 0x3366cc;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i], *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!strcmp(a, "--no-input-hint")) { input_hint = 0; continue; }
    if (!strcmp(a, "--tray")) { tray = 1; continue; }
    if (!v) { fprintf(stderr, "probe_window: %s needs a value\n", a); return 2; }
    i++;
    if (!strcmp(a, "--name")) name = v;
    else if (!strcmp(a, "--class")) klass = v;
    else if (!strcmp(a, "--size")) sscanf(v, "%dx%d", &w, &h);
    else if (!strcmp(a, "--pos")) sscanf(v, "%d,%d", &x, &y);
    else if (!strcmp(a, "--color")) color = strtoul(v, NULL, 16);
    else if (!strcmp(a, "--rounded")) radius = atoi(v);
    else if (!strcmp(a, "--input")) input_radius = atoi(v);
    else { fprintf(stderr, "probe_window: unknown option %s\n", a); return 2; }
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) { fprintf(stderr, "probe_window: cannot open display\n"); return 2; }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.background_pixel = color;  /* a 24-bit TrueColor screen takes RGB as is */
  attrs.event_mask = KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask | ExposureMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);

  XClassHint ch = {(char *)name, (char *)klass};
  XSizeHints sh = {0};
  sh.flags = USPosition | PPosition;
  sh.x = x;
  sh.y = y;
  if (tray) {
    /* A tray sizes an embedded icon by its minimum size. */
    sh.flags |= PMinSize;
    sh.min_width = w;
    sh.min_height = h;
  }
  XWMHints wh = {0};
  wh.flags = InputHint | StateHint;
  wh.input = input_hint ? True : False;
  wh.initial_state = NormalState;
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

  XRectangle *rects = malloc(sizeof(XRectangle) * (2 * (size_t)(w > h ? w : h) + 1));
  if (radius > 0) {
    int n = rounded_rects(rects, w, h, radius);
    XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, rects, n, ShapeSet, Unsorted);
  }
  if (input_radius > 0) {
    int n = rounded_rects(rects, w, h, input_radius);
    XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0, rects, n, ShapeSet, Unsorted);
  }
  free(rects);

  if (tray) {
    /* The tray maps the icon itself once embedded: XEMBED_MAPPED asks it to. */
    long info[2] = {0, 1};
    Atom xembed_info = XInternAtom(dpy, "_XEMBED_INFO", False);
    XChangeProperty(dpy, win, xembed_info, xembed_info, 32, PropModeReplace, (unsigned char *)info, 2);
    char sel_name[64];
    snprintf(sel_name, sizeof sel_name, "_NET_SYSTEM_TRAY_S%d", screen);
    Window manager = XGetSelectionOwner(dpy, XInternAtom(dpy, sel_name, False));
    if (!manager) {
      fprintf(stderr, "probe_window: no system tray on this screen\n");
      return 1;
    }
    XEvent dock = {0};
    dock.xclient.type = ClientMessage;
    dock.xclient.window = manager;
    dock.xclient.message_type = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    dock.xclient.format = 32;
    dock.xclient.data.l[0] = CurrentTime;
    dock.xclient.data.l[1] = 0; /* SYSTEM_TRAY_REQUEST_DOCK */
    dock.xclient.data.l[2] = (long)win;
    XSendEvent(dpy, manager, False, NoEventMask, &dock);
  } else {
    XMapWindow(dpy, win);
  }
  XFlush(dpy);
  printf("window %lu\n", (unsigned long)win);

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case MapNotify: printf("mapped\n"); break;
      case UnmapNotify: printf("unmapped\n"); break;
      case ReparentNotify: printf("reparented %lu\n", (unsigned long)ev.xreparent.parent); break;
      case FocusIn:
        if (ev.xfocus.detail != NotifyPointer) printf("focus-in\n");
        break;
      case FocusOut:
        if (ev.xfocus.detail != NotifyPointer) printf("focus-out\n");
        break;
      case KeyPress: {
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char *s = XKeysymToString(sym);
        printf("key %s %u\n", s ? s : "NoSymbol", ev.xkey.state);
        break;
      }
      case ButtonPress: printf("button %u %d %d\n", ev.xbutton.button, ev.xbutton.x, ev.xbutton.y); break;
      case ClientMessage:
        if ((Atom)ev.xclient.data.l[0] == del) {
          XCloseDisplay(dpy);
          return 0;
        }
        break;
    }
  }
}
