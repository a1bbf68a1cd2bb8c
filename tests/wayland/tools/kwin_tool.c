/* What the KWin scenarios need from KWin that no packaged tool gives here:
 *   kwin_tool keys CHORD...   types each chord ("alt+v", "Escape", "1") through
 *                             org_kde_kwin_fake_input, as wtype does on sway
 *   kwin_tool drag X1 Y1 X2 Y2 presses the left button at X1,Y1, moves to
 *                             X2,Y2 in steps and lets go, through fake input
 *   kwin_tool screenshot FILE the whole workspace as PNG, through KWin's
 *                             screenshot service (org.kde.KWin.ScreenShot2)
 * KWin grants both only to a program whose desktop entry asks for them
 * (X-KDE-Wayland-Interfaces, X-KDE-DBUS-Restricted-Interfaces) and names it
 * in Exec: the scenario driver writes that entry. Exit status 0 on success; a
 * refusal or failure says why on stderr. */
#include <errno.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
      version >= ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION)
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static const struct {
  const char *name;
  int code;
} NAMED[] = {
    {"ctrl", KEY_LEFTCTRL},   {"control", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT},     {"shift", KEY_LEFTSHIFT},
    {"super", KEY_LEFTMETA},  {"Escape", KEY_ESC},       {"Return", KEY_ENTER},    {"space", KEY_SPACE},
    {"Tab", KEY_TAB},         {"BackSpace", KEY_BACKSPACE}, {"Delete", KEY_DELETE}, {"Up", KEY_UP},
    {"Down", KEY_DOWN},       {"Left", KEY_LEFT},        {"Right", KEY_RIGHT},
};
/* The evdev code of a key on a US keyboard, by its xdotool name; -1 unknown. */
static int key_code(const char *name) {
  for (size_t i = 0; i < sizeof NAMED / sizeof NAMED[0]; i++)
    if (strcasecmp(name, NAMED[i].name) == 0) return NAMED[i].code;
  if (strlen(name) != 1) return -1;
  static const char *rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const int first[] = {KEY_1, KEY_Q, KEY_A, KEY_Z};
  const char c = (char)(name[0] | 0x20);
  for (int r = 0; r < 4; r++) {
    const char *at = strchr(rows[r], name[0] >= 'A' && name[0] <= 'Z' ? c : name[0]);
    if (at && *at) return first[r] + (int)(at - rows[r]);
  }
  return -1;
}

/* KWin's fake input, authenticated; NULL (said on stderr) when not offered. */
static struct wl_display *connect_fake_input(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "kwin_tool: no Wayland display\n");
    return NULL;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!fake_input) {
    fprintf(stderr, "kwin_tool: KWin offers no fake input to this program (is its desktop entry there?)\n");
    wl_display_disconnect(display);
    return NULL;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "kwin_tool", "type the scenarios' keys");
  return display;
}

/* A refused request ends the connection with an error. */
static int finish(struct wl_display *display) {
  wl_display_roundtrip(display);
  const int error = wl_display_get_error(display);
  wl_display_disconnect(display);
  if (error) fprintf(stderr, "kwin_tool: KWin refused the input (error %d)\n", error);
  return error ? 1 : 0;
}

static void pause_ms(int ms) { usleep((useconds_t)ms * 1000); }

static int drag(char **at) {
  double p[4];
  for (int i = 0; i < 4; i++) {
    char *end = NULL;
    p[i] = strtod(at[i], &end);
    if (!end || *end) {
      fprintf(stderr, "kwin_tool: \"%s\" is not a coordinate\n", at[i]);
      return 2;
    }
  }
  struct wl_display *display = connect_fake_input();
  if (!display) return 1;
  org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(p[0]), wl_fixed_from_double(p[1]));
  wl_display_roundtrip(display);
  pause_ms(200);
  org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  wl_display_roundtrip(display);
  /* A page starts its window's move from its press handler: time for that. */
  pause_ms(300);
  const int steps = 10;
  for (int i = 1; i <= steps; i++) {
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(p[0] + (p[2] - p[0]) * i / steps),
                                                    wl_fixed_from_double(p[1] + (p[3] - p[1]) * i / steps));
    wl_display_roundtrip(display);
    pause_ms(40);
  }
  pause_ms(200);
  org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  return finish(display);
}

static int keys(int count, char **chords) {
  struct wl_display *display = connect_fake_input();
  if (!display) return 1;
  for (int i = 0; i < count; i++) {
    int codes[8], n = 0;
    char *copy = strdup(chords[i]), *save = NULL;
    for (char *part = strtok_r(copy, "+", &save); part; part = strtok_r(NULL, "+", &save)) {
      const int code = key_code(part);
      if (code < 0 || n == 8) {
        fprintf(stderr, "kwin_tool: no key \"%s\" in \"%s\"\n", part, chords[i]);
        free(copy);
        return 2;
      }
      codes[n++] = code;
    }
    free(copy);
    for (int k = 0; k < n; k++) org_kde_kwin_fake_input_keyboard_key(fake_input, codes[k], WL_KEYBOARD_KEY_STATE_PRESSED);
    for (int k = n - 1; k >= 0; k--)
      org_kde_kwin_fake_input_keyboard_key(fake_input, codes[k], WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
  }
  return finish(display);
}

struct pipe_read {
  int fd;
  GByteArray *bytes;
};
static void *read_all(void *arg) {
  struct pipe_read *r = arg;
  guint8 buffer[65536];
  for (;;) {
    const ssize_t n = read(r->fd, buffer, sizeof buffer);
    if (n > 0)
      g_byte_array_append(r->bytes, buffer, (guint)n);
    else if (n == 0 || errno != EINTR)
      break;
  }
  return NULL;
}

static int screenshot(const char *file) {
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "kwin_tool: no session bus: %s\n", error->message);
    return 1;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  /* KWin writes the image while or after it answers: read it on the side. */
  struct pipe_read reader = {fds[0], g_byte_array_new()};
  pthread_t thread;
  pthread_create(&thread, NULL, read_all, &reader);
  GUnixFDList *fd_list = g_unix_fd_list_new_from_array(&fds[1], 1); /* takes fds[1] */
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 30000, fd_list, NULL,
      NULL, &error);
  g_object_unref(fd_list); /* our end of the pipe: the reader sees its end */
  pthread_join(thread, NULL);
  close(fds[0]);
  if (!reply) {
    fprintf(stderr, "kwin_tool: KWin took no screenshot: %s\n", error->message);
    return 1;
  }
  GVariant *results = g_variant_get_child_value(reply, 0);
  guint32 width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  g_variant_lookup(results, "format", "u", &format);
  /* QImage's formats: 4-6 are 0xAARRGGBB words, 16-18 bytes R, G, B, A. */
  const gboolean words = format >= 4 && format <= 6, bytes = format >= 16 && format <= 18;
  if (!width || !height || stride < width * 4 || (!words && !bytes) || reader.bytes->len < (gsize)stride * height) {
    fprintf(stderr, "kwin_tool: an image of %ux%u, stride %u, format %u in %u bytes is not one this tool reads\n", width,
            height, stride, format, reader.bytes->len);
    return 1;
  }
  guint8 *rgba = g_malloc((gsize)width * height * 4);
  for (guint32 y = 0; y < height; y++)
    for (guint32 x = 0; x < width; x++) {
      const guint8 *p = reader.bytes->data + (gsize)y * stride + x * 4;
      guint8 *q = rgba + ((gsize)y * width + x) * 4;
      if (words) {
        const guint32 v = (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24;
        q[0] = v >> 16 & 0xff, q[1] = v >> 8 & 0xff, q[2] = v & 0xff;
      } else {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      }
      q[3] = 0xff; /* the screen is opaque */
    }
  GdkPixbuf *image =
      gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, (int)width, (int)height, (int)width * 4, NULL, NULL);
  const gboolean saved = gdk_pixbuf_save(image, file, "png", &error, NULL);
  if (!saved) fprintf(stderr, "kwin_tool: cannot write %s: %s\n", file, error->message);
  return saved ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "keys") == 0) return keys(argc - 2, argv + 2);
  if (argc == 6 && strcmp(argv[1], "drag") == 0) return drag(argv + 2);
  if (argc == 3 && strcmp(argv[1], "screenshot") == 0) return screenshot(argv[2]);
  fprintf(stderr, "usage: kwin_tool keys CHORD... | kwin_tool drag X1 Y1 X2 Y2 | kwin_tool screenshot FILE.png\n");
  return 2;
}
