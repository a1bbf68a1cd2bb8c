/* Tries to grab a key chord on the root window, the way a global shortcut
 * is registered, and prints "ok" or "BadAccess" (another client holds it).
 *   grab_probe [--hold] CHORD        e.g. Alt+space, Ctrl+Alt+v, Super+F12
 * The chord is grabbed with and without Caps Lock and Num Lock, as real
 * programs do; one refusal among them counts as BadAccess.
 * With --hold the grab is kept after "ok": each press of the chord prints
 * "pressed", and the program ends when its standard input closes or on a
 * signal. Exit status: 0 ok, 1 BadAccess, 2 usage or display error.
 * Build: cc -O1 -o grab_probe grab_probe.c -lX11 */
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static int refused;

static int on_error(Display *dpy, XErrorEvent *ev) {
  (void)dpy;
  if (ev->error_code == BadAccess) refused = 1;
  return 0;
}

static unsigned int modifier(const char *name) {
  if (!strcasecmp(name, "Shift")) return ShiftMask;
  if (!strcasecmp(name, "Ctrl") || !strcasecmp(name, "Control")) return ControlMask;
  if (!strcasecmp(name, "Alt") || !strcasecmp(name, "Mod1")) return Mod1Mask;
  if (!strcasecmp(name, "Super") || !strcasecmp(name, "Win") || !strcasecmp(name, "Mod4")) return Mod4Mask;
  return 0;
}

/* The modifier bit Num Lock sits on, found from the keyboard mapping. */
static unsigned int num_lock_mask(Display *dpy) {
  unsigned int mask = 0;
  KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap *map = XGetModifierMapping(dpy);
  for (int m = 0; m < 8 && nl; m++)
    for (int k = 0; k < map->max_keypermod; k++)
      if (map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

int main(int argc, char **argv) {
  int hold = 0;
  const char *chord = NULL;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--hold")) hold = 1;
    else chord = argv[i];
  }
  if (!chord) {
    fprintf(stderr, "usage: grab_probe [--hold] CHORD\n");
    return 2;
  }
  char buf[256];
  snprintf(buf, sizeof buf, "%s", chord);
  unsigned int mods = 0;
  char *key = buf, *plus;
  while ((plus = strchr(key, '+')) && plus[1]) {
    *plus = 0;
    unsigned int m = modifier(key);
    if (!m) {
      fprintf(stderr, "grab_probe: unknown modifier %s\n", key);
      return 2;
    }
    mods |= m;
    key = plus + 1;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "grab_probe: cannot open display\n");
    return 2;
  }
  KeySym sym = XStringToKeysym(key);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    fprintf(stderr, "grab_probe: no key for %s\n", key);
    return 2;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(dpy);
  unsigned int nl = num_lock_mask(dpy);
  unsigned int locks[] = {0, LockMask, nl, nl | LockMask};
  for (int i = 0; i < 4; i++) {
    if (i >= 2 && !nl) break;
    XGrabKey(dpy, code, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (refused) {
    printf("BadAccess\n");
    return 1;
  }
  printf("ok\n");
  if (!hold) return 0;

  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == KeyPress) printf("pressed\n");
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char c[64];
      if (read(STDIN_FILENO, c, sizeof c) <= 0) break;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
