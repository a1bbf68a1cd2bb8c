/* Owns the CLIPBOARD selection the way an application that copied does, with
 * the targets and the behaviour a test asks for, and reports what it is asked.
 *   clip_owner [options]
 *   --text TEXT      the data (default empty)
 *   --file PATH      the data, read from a file (any bytes, NUL included)
 *   --target NAME    a target to offer with the data (repeatable; default
 *                    UTF8_STRING); TARGETS is always offered
 *   --incr N         send data longer than N bytes in INCR chunks of N bytes
 *   --silent         never answer a request (an owner that hangs)
 *   --pid            name its process in _NET_WM_PID, as toolkits' windows do
 * On standard output, one line each:
 *   owner <window>   once the selection is ours
 *   request <target> for every request (before it is answered)
 *   chunk <n> <bytes> for every INCR chunk written (the closing empty one too)
 *   lost             when another client takes the selection; then it exits
 * Build: cc -O1 -o clip_owner clip_owner.c -lX11 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_TARGETS 16

static char *data;
static size_t data_len;

static void load_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) { perror(path); exit(2); }
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)n + 1);
  data_len = fread(data, 1, (size_t)n, f);
  fclose(f);
}

/* One INCR transfer under way: the requestor deletes the property to ask for
 * the next chunk. Several requestors may read at once, as a toolkit serves
 * them (under XWayland the compositor reads each copy beside the program). */
#define MAX_TRANSFERS 8
struct incr {
  Window requestor;
  Atom property, type;
  size_t offset;
  int chunks, done;
};

static int on_error(Display *dpy, XErrorEvent *ev) {
  (void)dpy;
  fprintf(stderr, "clip_owner: X error %d (request %d)\n", ev->error_code, ev->request_code);
  return 0;
}

int main(int argc, char **argv) {
  const char *target_names[MAX_TARGETS];
  int n_targets = 0, silent = 0, with_pid = 0;
  size_t incr_chunk = 0;
  data = strdup("");
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i], *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!strcmp(a, "--silent")) { silent = 1; continue; }
    if (!strcmp(a, "--pid")) { with_pid = 1; continue; }
    if (!v) { fprintf(stderr, "clip_owner: %s needs a value\n", a); return 2; }
    i++;
    if (!strcmp(a, "--text")) { free(data); data = strdup(v); data_len = strlen(v); }
    else if (!strcmp(a, "--file")) { free(data); load_file(v); }
    else if (!strcmp(a, "--target") && n_targets < MAX_TARGETS) target_names[n_targets++] = v;
    else if (!strcmp(a, "--incr")) incr_chunk = (size_t)atol(v);
    else { fprintf(stderr, "clip_owner: unknown option %s\n", a); return 2; }
  }
  if (!n_targets) target_names[n_targets++] = "UTF8_STRING";
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) { fprintf(stderr, "clip_owner: cannot open display\n"); return 2; }
  XSetErrorHandler(on_error);
  Atom targets[MAX_TARGETS + 1];
  for (int i = 0; i < n_targets; i++) targets[i] = XInternAtom(dpy, target_names[i], False);
  Atom targets_atom = XInternAtom(dpy, "TARGETS", False);
  targets[n_targets] = targets_atom;
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom incr_atom = XInternAtom(dpy, "INCR", False);

  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, win, PropertyChangeMask);
  if (with_pid) {
    long pid = (long)getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)&pid, 1);
  }
  /* A real timestamp for the ownership, from a zero-length property change. */
  XChangeProperty(dpy, win, XA_WM_NAME, XA_STRING, 8, PropModeAppend, NULL, 0);
  XEvent ev;
  XWindowEvent(dpy, win, PropertyChangeMask, &ev);
  XSetSelectionOwner(dpy, clipboard, win, ev.xproperty.time);
  if (XGetSelectionOwner(dpy, clipboard) != win) { fprintf(stderr, "clip_owner: could not own CLIPBOARD\n"); return 2; }
  printf("owner %lu\n", (unsigned long)win);

  struct incr transfers[MAX_TRANSFERS] = {{0}};
  for (;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) {
      printf("lost\n");
      return 0;
    }
    if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      struct incr *transfer = NULL;
      for (int i = 0; i < MAX_TRANSFERS; i++)
        if (transfers[i].requestor == ev.xproperty.window && transfers[i].property == ev.xproperty.atom &&
            !transfers[i].done)
          transfer = &transfers[i];
      if (!transfer) continue;
      size_t n = data_len - transfer->offset < incr_chunk ? data_len - transfer->offset : incr_chunk;
      XChangeProperty(dpy, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                      (unsigned char *)data + transfer->offset, (int)n);
      transfer->offset += n;
      printf("chunk %d %zu\n", ++transfer->chunks, n);
      if (n == 0) {
        transfer->done = 1;
        XSelectInput(dpy, transfer->requestor, NoEventMask);
      }
      XFlush(dpy);
      continue;
    }
    if (ev.type != SelectionRequest) continue;
    XSelectionRequestEvent *req = &ev.xselectionrequest;
    char *name = XGetAtomName(dpy, req->target);
    printf("request %s\n", name ? name : "?");
    if (name) XFree(name);
    if (silent) continue;
    Atom property = req->property == None ? req->target : req->property;
    int offered = 0;
    for (int i = 0; i < n_targets; i++) offered |= targets[i] == req->target;
    if (req->target == targets_atom) {
      XChangeProperty(dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)targets,
                      n_targets + 1);
    } else if (!offered) {
      property = None;
    } else if (incr_chunk && data_len > incr_chunk) {
      long size = (long)data_len;
      /* A slot of a finished transfer, or of one its reader gave up, in turn. */
      int slot = 0;
      for (int i = 0; i < MAX_TRANSFERS; i++)
        if (transfers[i].done || !transfers[i].requestor || transfers[i].requestor == req->requestor) { slot = i; break; }
      transfers[slot] = (struct incr){req->requestor, property, req->target, 0, 0, 0};
      XSelectInput(dpy, req->requestor, PropertyChangeMask);
      XChangeProperty(dpy, req->requestor, property, incr_atom, 32, PropModeReplace, (unsigned char *)&size, 1);
    } else {
      XChangeProperty(dpy, req->requestor, property, req->target, 8, PropModeReplace, (unsigned char *)data,
                      (int)data_len);
    }
    XEvent reply = {0};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req->requestor;
    reply.xselection.selection = req->selection;
    reply.xselection.target = req->target;
    reply.xselection.property = property;
    reply.xselection.time = req->time;
    XSendEvent(dpy, req->requestor, False, NoEventMask, &reply);
    XFlush(dpy);
  }
}
