/* Copies as fast as a Wayland client can: takes the clipboard selection N
 * times in a row through data-control (ext where offered, else wlr), each
 * time with a new source and text ("flood <i>"), answering every request as
 * it goes; then keeps the last text until it is killed or another copy takes
 * the selection.
 *   copy_flood_wl N
 * On standard output: "start" before the first copy, "done <N> <seconds>"
 * once the N copies are made. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

static const char *const MIME_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};

static struct wl_display *display;
static struct wl_seat *seat;
static struct ext_data_control_manager_v1 *ext_manager;
static struct zwlr_data_control_manager_v1 *wlr_manager;
static struct ext_data_control_device_v1 *ext_device;
static struct zwlr_data_control_device_v1 *wlr_device;
static void *last_source; /* the one that holds the selection */
static int last_cancelled;

static void fail(const char *what) {
  fprintf(stderr, "copy_flood_wl: %s\n", what);
  exit(2);
}

/* ---- the registry ---- */

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
  (void)data, (void)version;
  if (!strcmp(interface, wl_seat_interface.name) && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (!strcmp(interface, ext_data_control_manager_v1_interface.name))
    ext_manager = wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1);
  else if (!strcmp(interface, zwlr_data_control_manager_v1_interface.name))
    wlr_manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* ---- the sources: the same for both protocols ---- */

static void answer(intptr_t i, int fd) {
  char text[64];
  const int len = snprintf(text, sizeof text, "flood %ld", (long)i);
  /* A reader that went away early is its own business. */
  for (int done = 0; done < len;) {
    const ssize_t n = write(fd, text + done, (size_t)(len - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (int)n;
  }
  close(fd);
}

static void cancelled(void *source) {
  if (source == last_source) last_cancelled = 1;
}

static void ext_send(void *data, struct ext_data_control_source_v1 *source, const char *mime, int32_t fd) {
  (void)source, (void)mime;
  answer((intptr_t)data, fd);
}
static void ext_cancelled(void *data, struct ext_data_control_source_v1 *source) {
  (void)data;
  cancelled(source);
  ext_data_control_source_v1_destroy(source);
}
static const struct ext_data_control_source_v1_listener ext_source_listener = {ext_send, ext_cancelled};

static void wlr_send(void *data, struct zwlr_data_control_source_v1 *source, const char *mime, int32_t fd) {
  (void)source, (void)mime;
  answer((intptr_t)data, fd);
}
static void wlr_cancelled(void *data, struct zwlr_data_control_source_v1 *source) {
  (void)data;
  cancelled(source);
  zwlr_data_control_source_v1_destroy(source);
}
static const struct zwlr_data_control_source_v1_listener wlr_source_listener = {wlr_send, wlr_cancelled};

/* ---- the device: our own copies come back as offers, let go unread ---- */

static void ext_offer(void *data, struct ext_data_control_device_v1 *device, struct ext_data_control_offer_v1 *offer) {
  (void)data, (void)device, (void)offer;
}
static void ext_selection(void *data, struct ext_data_control_device_v1 *device, struct ext_data_control_offer_v1 *offer) {
  (void)data, (void)device;
  if (offer) ext_data_control_offer_v1_destroy(offer);
}
static void ext_finished(void *data, struct ext_data_control_device_v1 *device) {
  (void)data, (void)device;
  fail("the compositor ended the data device");
}
static const struct ext_data_control_device_v1_listener ext_device_listener = {ext_offer, ext_selection, ext_finished,
                                                                               ext_selection};

static void wlr_offer(void *data, struct zwlr_data_control_device_v1 *device, struct zwlr_data_control_offer_v1 *offer) {
  (void)data, (void)device, (void)offer;
}
static void wlr_selection(void *data, struct zwlr_data_control_device_v1 *device,
                          struct zwlr_data_control_offer_v1 *offer) {
  (void)data, (void)device;
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}
static void wlr_finished(void *data, struct zwlr_data_control_device_v1 *device) {
  (void)data, (void)device;
  fail("the compositor ended the data device");
}
static const struct zwlr_data_control_device_v1_listener wlr_device_listener = {wlr_offer, wlr_selection, wlr_finished,
                                                                                wlr_selection};

static void copy(long i) {
  void *data = (void *)(intptr_t)i;
  if (ext_device) {
    struct ext_data_control_source_v1 *s = ext_data_control_manager_v1_create_data_source(ext_manager);
    ext_data_control_source_v1_add_listener(s, &ext_source_listener, data);
    for (size_t m = 0; m < sizeof MIME_TYPES / sizeof *MIME_TYPES; m++) ext_data_control_source_v1_offer(s, MIME_TYPES[m]);
    ext_data_control_device_v1_set_selection(ext_device, s);
    last_source = s;
  } else {
    struct zwlr_data_control_source_v1 *s = zwlr_data_control_manager_v1_create_data_source(wlr_manager);
    zwlr_data_control_source_v1_add_listener(s, &wlr_source_listener, data);
    for (size_t m = 0; m < sizeof MIME_TYPES / sizeof *MIME_TYPES; m++) zwlr_data_control_source_v1_offer(s, MIME_TYPES[m]);
    zwlr_data_control_device_v1_set_selection(wlr_device, s);
    last_source = s;
  }
}

/* Sends what is queued and answers what came, without waiting for more:
 * neither side's buffer may fill while the copies go out. */
static void serve_pending(void) {
  struct pollfd p = {wl_display_get_fd(display), 0, 0};
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) fail("the compositor went away");
    p.events = POLLIN | POLLOUT;
    poll(&p, 1, -1);
    if (p.revents & POLLIN) {
      /* Read now: the compositor may be waiting for us to read before it reads. */
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      if (wl_display_read_events(display) < 0) fail("the compositor went away");
    }
    wl_display_dispatch_pending(display);
  }
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  p.events = POLLIN;
  if (poll(&p, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) fail("the compositor went away");
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) fail("the compositor went away");
}

int main(int argc, char **argv) {
  long n = 10000;
  if (argc > 1) {
    char *end = NULL;
    errno = 0;
    n = strtol(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || n < 1) {
      fprintf(stderr, "usage: copy_flood_wl N (N copies, a positive whole number; not '%s')\n", argv[1]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  display = wl_display_connect(NULL);
  if (!display) fail("cannot connect to the Wayland display");
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  if (wl_display_roundtrip(display) < 0) fail("the compositor went away");
  if (!seat) fail("the compositor offers no seat");
  if (ext_manager) {
    ext_device = ext_data_control_manager_v1_get_data_device(ext_manager, seat);
    ext_data_control_device_v1_add_listener(ext_device, &ext_device_listener, NULL);
  } else if (wlr_manager) {
    wlr_device = zwlr_data_control_manager_v1_get_data_device(wlr_manager, seat);
    zwlr_data_control_device_v1_add_listener(wlr_device, &wlr_device_listener, NULL);
  } else {
    fail("the compositor offers no data-control (ext_data_control_manager_v1 or zwlr_data_control_manager_v1)");
  }
  if (wl_display_roundtrip(display) < 0) fail("the compositor went away");

  struct timespec t0, t1;
  puts("start");
  fflush(stdout);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long i = 0; i < n; i++) {
    copy(i);
    serve_pending();
  }
  /* Done once the compositor has taken every copy. */
  if (wl_display_roundtrip(display) < 0) fail("the compositor went away");
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("done %ld %.3f\n", n, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  fflush(stdout);
  while (!last_cancelled)
    if (wl_display_dispatch(display) < 0) fail("the compositor went away");
  return 0;
}
