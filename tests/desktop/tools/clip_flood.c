/* Copies as fast as a client can: takes the CLIPBOARD selection N times in a
 * row, each time with a new text ("flood <i>"), answering every request as it
 * goes; then keeps the last text until it is killed.
 *   clip_flood N
 * On standard output: "start" before the first copy, "done <N> <seconds>" once
 * the N copies are made. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom utf8, targets_atom, clipboard;
static char text[64];

static void answer(Display *dpy, XSelectionRequestEvent *req) {
  XSelectionEvent ev = {0};
  ev.type = SelectionNotify;
  ev.requestor = req->requestor;
  ev.selection = req->selection;
  ev.target = req->target;
  ev.time = req->time;
  ev.property = req->property ? req->property : req->target;
  if (req->target == targets_atom) {
    Atom offered[2] = {targets_atom, utf8};
    XChangeProperty(dpy, req->requestor, ev.property, XA_ATOM, 32, PropModeReplace, (unsigned char *)offered, 2);
  } else if (req->target == utf8) {
    XChangeProperty(dpy, req->requestor, ev.property, utf8, 8, PropModeReplace, (unsigned char *)text,
                    (int)strlen(text));
  } else {
    ev.property = None;
  }
  XSendEvent(dpy, req->requestor, False, 0, (XEvent *)&ev);
}

static void serve_pending(Display *dpy) {
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionRequest) answer(dpy, &ev.xselectionrequest);
  }
}

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 10000;
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "clip_flood: cannot open display\n");
    return 2;
  }
  utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  targets_atom = XInternAtom(dpy, "TARGETS", False);
  clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  struct timespec t0, t1;
  puts("start");
  fflush(stdout);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long i = 0; i < n; i++) {
    snprintf(text, sizeof text, "flood %ld", i);
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    XFlush(dpy);
    serve_pending(dpy);
  }
  XSync(dpy, False);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("done %ld %.3f\n", n, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionRequest) answer(dpy, &ev.xselectionrequest);
  }
}
