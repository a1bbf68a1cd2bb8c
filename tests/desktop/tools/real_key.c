/* Plays keys on the X server's own keyboard device ("Xvfb keyboard" under
 * Xvfb) rather than through the XTEST device that xdotool uses, so that an
 * XInput 2 observer sees them as typed by a person.
 *   real_key [--gap MS] [--device NAME] KEYSYM...
 * Each key is pressed and released; MS (default 60) passes after each release.
 * Prints "ok" when done. Exit status: 0 ok, 2 usage, display or device error.
 * The XInput and XTest libraries are loaded at run time, so the tool builds
 * with X11 alone, like the other tools here.
 * Build: cc -O1 -o real_key real_key.c -lX11 */
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef XDeviceInfo *(*ListDevices)(Display *, int *);
typedef void (*FreeDeviceList)(XDeviceInfo *);
typedef XDevice *(*OpenDevice)(Display *, XID);
typedef int (*FakeDeviceKeyEvent)(Display *, XDevice *, unsigned int, Bool, int *, int, unsigned long);

static void *need(void *lib, const char *name) {
  void *f = lib ? dlsym(lib, name) : NULL;
  if (!f) {
    fprintf(stderr, "real_key: cannot load %s: %s\n", name, dlerror());
    exit(2);
  }
  return f;
}

static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char **argv) {
  int gap = 60, first = 1;
  const char *device_name = "Xvfb keyboard";
  while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] == '-') {
    if (!strcmp(argv[first], "--gap")) gap = atoi(argv[first + 1]);
    else if (!strcmp(argv[first], "--device")) device_name = argv[first + 1];
    else break;
    first += 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: real_key [--gap MS] [--device NAME] KEYSYM...\n");
    return 2;
  }
  void *xi = dlopen("libXi.so.6", RTLD_NOW);
  void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  ListDevices list_devices = (ListDevices)need(xi, "XListInputDevices");
  FreeDeviceList free_devices = (FreeDeviceList)need(xi, "XFreeDeviceList");
  OpenDevice open_device = (OpenDevice)need(xi, "XOpenDevice");
  FakeDeviceKeyEvent fake_key = (FakeDeviceKeyEvent)need(xtst, "XTestFakeDeviceKeyEvent");

  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "real_key: cannot open display\n");
    return 2;
  }
  int n = 0;
  XDeviceInfo *devices = list_devices(dpy, &n);
  XID id = 0;
  int found = 0;
  for (int i = 0; i < n; i++) {
    if (devices[i].name && !strcmp(devices[i].name, device_name)) {
      id = devices[i].id;
      found = 1;
    }
  }
  if (devices) free_devices(devices);
  XDevice *dev = found ? open_device(dpy, id) : NULL;
  if (!dev) {
    fprintf(stderr, "real_key: no input device named \"%s\"\n", device_name);
    return 2;
  }
  for (int i = first; i < argc; i++) {
    KeySym sym = XStringToKeysym(argv[i]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) {
      fprintf(stderr, "real_key: no key for %s\n", argv[i]);
      return 2;
    }
    fake_key(dpy, dev, code, True, NULL, 0, CurrentTime);
    XSync(dpy, False);
    pause_ms(20);
    fake_key(dpy, dev, code, False, NULL, 0, CurrentTime);
    XSync(dpy, False);
    pause_ms(gap);
  }
  printf("ok\n");
  return 0;
}
