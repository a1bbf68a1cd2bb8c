/* Watches the X server for the latency benchmark and prints, one line each,
 * what happened and when. Two times, in wall-clock milliseconds as Date.now()
 * and performance.timeOrigin + performance.now() count them: <t> is the X
 * server's own time of the event where the event carries one (keys, owner
 * changes, properties; 1 ms steps), else the time it reached us; <recv> is
 * always the time it reached us.
 *   ready <t> <recv>                               once everything is selected
 *   key|keyup <t> <recv> <keycode> <keysym>        any key, from XInput2 raw events
 *   owner <t> <recv> <window>                      a new CLIPBOARD owner (XFixes)
 *   viewable|unviewable <t> <recv> <window>        a watched window's map state changed
 *   focus|unfocus <t> <recv> <window>              the input focus entered or left it
 *   property <t> <recv> <window> <atom>            a property of it was written
 *   reparent <t> <recv> <window> <parent>          it was put into another window (a frame)
 *   create <t> <recv> <window> <x> <y> <w> <h>     a new child of the root
 *   destroy <t> <recv> <window>                    a child of the root went away
 * Options: --window ID (repeatable, decimal or 0x..).
 * It only listens: it blocks in poll() between events, so it neither slows
 * the program down nor misses an event between two looks, as polling
 * xwininfo would. It asks for a higher scheduling priority (when allowed) so
 * that a busy machine delays its reading of events less.
 * Build: cc -O1 -o x_watch x_watch.c -lX11 -lXi -lXfixes */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#define MAX_WATCHED 8

struct watched {
  Window id;
  int viewable;
  int focused;
};

static struct watched watched[MAX_WATCHED];
static int watched_count;

static double clock_ms(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double now_ms(void) { return clock_ms(CLOCK_REALTIME); }

/* The server stamps events with CLOCK_MONOTONIC in whole milliseconds, cut to
 * 32 bits; the stamp is brought back to the wall clock through the current
 * difference of the two clocks. */
static double server_ms(Time stamp) {
  double mono = clock_ms(CLOCK_MONOTONIC);
  double wall = now_ms();
  unsigned int ago = (unsigned int)((unsigned long long)mono - (unsigned long long)stamp);
  if (ago > 60000) return wall; /* not a monotonic stamp after all */
  /* The stamp is cut to the millisecond: the event came during the next one. */
  return wall - (mono - (double)((unsigned long long)mono - ago)) + 0.5;
}

/* Windows go away under us (frames, the launcher's own children): such an
 * error only means "not there any more". */
static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

static Window parent_of(Display *d, Window w) {
  Window root, parent = None, *children = NULL;
  unsigned int n;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
  if (children) XFree(children);
  return parent;
}

/* The window and every ancestor report their own map and reparent events, so
 * the frame a window manager puts around it is watched as well. */
static void watch_ancestors(Display *d, Window w) {
  Window root = DefaultRootWindow(d);
  for (Window p = parent_of(d, w); p != None && p != root; p = parent_of(d, p))
    XSelectInput(d, p, StructureNotifyMask);
}

static int is_inside(Display *d, Window w, Window top) {
  Window root = DefaultRootWindow(d);
  for (int depth = 0; w != None && w != PointerRoot && w != root && depth < 64; depth++) {
    if (w == top) return 1;
    w = parent_of(d, w);
  }
  return 0;
}

static void update(Display *d, double t) {
  Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  for (int i = 0; i < watched_count; i++) {
    struct watched *w = &watched[i];
    XWindowAttributes a;
    int viewable = XGetWindowAttributes(d, w->id, &a) && a.map_state == IsViewable;
    int focused = is_inside(d, focus, w->id);
    if (viewable != w->viewable) {
      w->viewable = viewable;
      printf("%s %.3f %.3f %lu\n", viewable ? "viewable" : "unviewable", t, t, w->id);
    }
    if (focused != w->focused) {
      w->focused = focused;
      printf("%s %.3f %.3f %lu\n", focused ? "focus" : "unfocus", t, t, w->id);
    }
  }
}

static const char *key_name(Display *d, int code) {
  KeySym sym = XkbKeycodeToKeysym(d, (KeyCode)code, 0, 0);
  const char *name = sym == NoSymbol ? NULL : XKeysymToString(sym);
  return name ? name : "?";
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--window") && i + 1 < argc && watched_count < MAX_WATCHED) {
      watched[watched_count++].id = strtoul(argv[++i], NULL, 0);
    } else {
      fprintf(stderr, "x_watch: usage: x_watch [--window ID]...\n");
      return 2;
    }
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  (void)setpriority(PRIO_PROCESS, 0, -10);
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x_watch: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);

  int xi_opcode, ev, err, major = 2, minor = 1;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &ev, &err) || XIQueryVersion(d, &major, &minor) != Success) {
    fprintf(stderr, "x_watch: no XInput 2.1\n");
    return 2;
  }
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XIEventMask mask = {XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XISelectEvents(d, root, &mask, 1);

  int fixes_event, fixes_error;
  if (!XFixesQueryExtension(d, &fixes_event, &fixes_error)) {
    fprintf(stderr, "x_watch: no XFixes\n");
    return 2;
  }
  XFixesSelectSelectionInput(d, root, XInternAtom(d, "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);

  /* Frames are children of the root: their maps arrive here. */
  XSelectInput(d, root, SubstructureNotifyMask | FocusChangeMask);
  for (int i = 0; i < watched_count; i++) {
    XSelectInput(d, watched[i].id, StructureNotifyMask | FocusChangeMask | PropertyChangeMask);
    watch_ancestors(d, watched[i].id);
  }
  XSync(d, False);
  /* The state at the start, printed as the first transitions. */
  for (int i = 0; i < watched_count; i++) watched[i].viewable = watched[i].focused = -1;
  update(d, now_ms());
  double ready = now_ms();
  printf("ready %.3f %.3f\n", ready, ready);

  struct pollfd pfd = {ConnectionNumber(d), POLLIN, 0};
  for (;;) {
    if (!XPending(d)) {
      if (poll(&pfd, 1, -1) < 0) continue;
      if (pfd.revents & (POLLHUP | POLLERR)) return 0;
    }
    XEvent e;
    XNextEvent(d, &e);
    double t = now_ms();
    if (e.type == GenericEvent && e.xcookie.extension == xi_opcode && XGetEventData(d, &e.xcookie)) {
      const XIRawEvent *raw = e.xcookie.data;
      if (e.xcookie.evtype == XI_RawKeyPress || e.xcookie.evtype == XI_RawKeyRelease)
        printf("%s %.3f %.3f %d %s\n", e.xcookie.evtype == XI_RawKeyPress ? "key" : "keyup", server_ms(raw->time), t,
               raw->detail, key_name(d, raw->detail));
      XFreeEventData(d, &e.xcookie);
      continue;
    }
    if (e.type == fixes_event + XFixesSelectionNotify) {
      const XFixesSelectionNotifyEvent *o = (XFixesSelectionNotifyEvent *)&e;
      printf("owner %.3f %.3f %lu\n", server_ms(o->timestamp), t, o->owner);
      continue;
    }
    switch (e.type) {
      case ReparentNotify:
        for (int i = 0; i < watched_count; i++)
          if (e.xreparent.window == watched[i].id && e.xreparent.event == watched[i].id) {
            printf("reparent %.3f %.3f %lu %lu\n", t, t, e.xreparent.window, e.xreparent.parent);
            watch_ancestors(d, watched[i].id);
          }
        update(d, t);
        break;
      case CreateNotify:
        if (e.xcreatewindow.parent == root)
          printf("create %.3f %.3f %lu %d %d %d %d\n", t, t, e.xcreatewindow.window, e.xcreatewindow.x,
                 e.xcreatewindow.y, e.xcreatewindow.width, e.xcreatewindow.height);
        break;
      case DestroyNotify:
        if (e.xdestroywindow.event == root) printf("destroy %.3f %.3f %lu\n", t, t, e.xdestroywindow.window);
        update(d, t);
        break;
      case MapNotify:
      case UnmapNotify:
      case FocusIn:
      case FocusOut:
        update(d, t);
        break;
      case PropertyNotify:
        if (e.xproperty.state == PropertyNewValue) {
          char *name = XGetAtomName(d, e.xproperty.atom);
          printf("property %.3f %.3f %lu %s\n", server_ms(e.xproperty.time), t, e.xproperty.window, name ? name : "?");
          if (name) XFree(name);
        }
        break;
    }
  }
}
