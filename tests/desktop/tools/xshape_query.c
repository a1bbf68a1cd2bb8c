/* Prints the bounding and input shapes of one X window as a JSON line.
 *   xshape_query <window id, decimal or 0x hex>
 * Coordinates are relative to the window's origin (inside its border).
 * "bounding.set" is the server's own flag; the server keeps no flag for the
 * input shape, so "input.set" means "differs from the whole window". The
 * corner fields tell whether the four corner pixels are inside the shape,
 * which is what a rounded-corner check needs.
 * Build: cc -O1 -o xshape_query xshape_query.c -lX11 -lXext */
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <stdio.h>
#include <stdlib.h>

static int failed_request;

static int on_error(Display *dpy, XErrorEvent *ev) {
  (void)dpy;
  failed_request = ev->error_code;
  return 0;
}

static int inside(const XRectangle *r, int n, int x, int y) {
  for (int i = 0; i < n; i++)
    if (x >= r[i].x && y >= r[i].y && x < r[i].x + r[i].width && y < r[i].y + r[i].height) return 1;
  return 0;
}

static const char *yes(int v) { return v ? "true" : "false"; }

static void extents(const XRectangle *r, int n, int *x0, int *y0, int *x1, int *y1) {
  *x0 = *y0 = *x1 = *y1 = 0;
  for (int i = 0; i < n; i++) {
    int ax = r[i].x, ay = r[i].y, bx = r[i].x + r[i].width, by = r[i].y + r[i].height;
    if (i == 0 || ax < *x0) *x0 = ax;
    if (i == 0 || ay < *y0) *y0 = ay;
    if (i == 0 || bx > *x1) *x1 = bx;
    if (i == 0 || by > *y1) *y1 = by;
  }
}

static void print_shape(const char *name, int set, const XRectangle *r, int n, int w, int h) {
  int x0, y0, x1, y1;
  extents(r, n, &x0, &y0, &x1, &y1);
  printf("\"%s\":{\"set\":%s,\"extents\":{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d},"
         "\"rectangles\":%d,\"corners\":{\"topLeft\":%s,\"topRight\":%s,\"bottomLeft\":%s,\"bottomRight\":%s}}",
         name, yes(set), x0, y0, x1 - x0, y1 - y0, n, yes(inside(r, n, 0, 0)), yes(inside(r, n, w - 1, 0)),
         yes(inside(r, n, 0, h - 1)), yes(inside(r, n, w - 1, h - 1)));
}

/* The whole window, as the server reports it for a kind that is not set. */
static int is_whole(const XRectangle *r, int n, int w, int h, int border) {
  return n == 1 && r[0].x == -border && r[0].y == -border && r[0].width == w + 2 * border &&
         r[0].height == h + 2 * border;
}

static int same(const XRectangle *a, int na, const XRectangle *b, int nb) {
  if (na != nb) return 0;
  for (int i = 0; i < na; i++)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height) return 0;
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xshape_query <window id>\n");
    return 2;
  }
  char *end;
  Window win = (Window)strtoul(argv[1], &end, 0);
  if (*end || !win) {
    fprintf(stderr, "xshape_query: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xshape_query: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  int ev_base, err_base, major = 0, minor = 0;
  if (!XShapeQueryExtension(dpy, &ev_base, &err_base) || !XShapeQueryVersion(dpy, &major, &minor)) {
    printf("{\"window\":%lu,\"extension\":false}\n", (unsigned long)win);
    return 0;
  }
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy, win, &wa) || failed_request) {
    fprintf(stderr, "xshape_query: no such window: %s\n", argv[1]);
    return 1;
  }
  Bool b_shaped, c_shaped;
  int bx, by, cx, cy;
  unsigned int bw, bh, cw, ch;
  XShapeQueryExtents(dpy, win, &b_shaped, &bx, &by, &bw, &bh, &c_shaped, &cx, &cy, &cw, &ch);

  int nb = 0, ni = 0, order;
  XRectangle *rb = XShapeGetRectangles(dpy, win, ShapeBounding, &nb, &order);
  int has_input = major > 1 || (major == 1 && minor >= 1);
  XRectangle *ri = has_input ? XShapeGetRectangles(dpy, win, ShapeInput, &ni, &order) : NULL;
  XSync(dpy, False);
  if (failed_request) {
    fprintf(stderr, "xshape_query: the server refused a shape request (error %d)\n", failed_request);
    return 1;
  }

  printf("{\"window\":%lu,\"extension\":true,\"version\":\"%d.%d\",\"width\":%d,\"height\":%d,\"border\":%d,",
         (unsigned long)win, major, minor, wa.width, wa.height, wa.border_width);
  print_shape("bounding", b_shaped, rb, nb, wa.width, wa.height);
  if (has_input) {
    printf(",");
    print_shape("input", !is_whole(ri, ni, wa.width, wa.height, wa.border_width), ri, ni, wa.width, wa.height);
    printf(",\"inputSameAsBounding\":%s", yes(same(ri, ni, rb, nb)));
  }
  printf("}\n");
  if (rb) XFree(rb);
  if (ri) XFree(ri);
  XCloseDisplay(dpy);
  return 0;
}
