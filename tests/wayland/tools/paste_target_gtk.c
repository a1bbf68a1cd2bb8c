/* A Wayland-native GTK 3 window with a one-line text field: the application
 * a paste goes into on a Wayland compositor. On standard output, one line
 * each:
 *   focus-in | focus-out   the window gained or lost the keyboard focus
 *   field <JSON string>    the whole field after every change
 * On standard input, one command a line: "iconify" asks for the window to
 * be minimised; "copy TEXT" puts TEXT on the clipboard, "copy-marked TEXT"
 * puts it there with the password-manager hint beside it (a copy a history
 * must not keep); either answers "copied" once offered.
 * Options: --app-id ID (the toplevel's app id), --title TEXT.
 * Ends when its window is closed, its input ends or the compositor goes away. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

#include "../../drivers/json_string.h"

static void changed(GtkEditable *editable, gpointer unused) {
  (void)unused;
  const char *text = gtk_entry_get_text(GTK_ENTRY(editable));
  printf("field ");
  put_json_string(text, strlen(text));
  putchar('\n');
  fflush(stdout);
}

static gboolean focus(GtkWidget *w, GdkEventFocus *event, gpointer unused) {
  (void)w, (void)unused;
  puts(event->in ? "focus-in" : "focus-out");
  fflush(stdout);
  return FALSE;
}

/* The copy this window offers: its text, and whether the hint goes with it. */
static char *offered;

enum { TARGET_TEXT, TARGET_HINT };

static void give(GtkClipboard *clipboard, GtkSelectionData *data, guint info, gpointer unused) {
  (void)clipboard, (void)unused;
  if (info == TARGET_HINT)
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, (const guchar *)"secret", 6);
  else
    gtk_selection_data_set_text(data, offered ? offered : "", -1);
}

static void copy(const char *text, gboolean marked) {
  static const GtkTargetEntry targets[] = {
      {"text/plain;charset=utf-8", 0, TARGET_TEXT},
      {"UTF8_STRING", 0, TARGET_TEXT},
      {"x-kde-passwordManagerHint", 0, TARGET_HINT},
  };
  g_free(offered);
  offered = g_strdup(text);
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, marked ? 3 : 2, give, NULL, NULL)) {
    fprintf(stderr, "paste_target_gtk: the clipboard refused the copy\n");
    return;
  }
  puts("copied");
  fflush(stdout);
}

static gboolean command(GIOChannel *in, GIOCondition condition, gpointer window) {
  (void)condition;
  char *line = NULL;
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  if (g_str_has_prefix(line, "iconify")) gtk_window_iconify(GTK_WINDOW(window));
  else if (g_str_has_prefix(line, "copy-marked ")) copy(line + 12, TRUE);
  else if (g_str_has_prefix(line, "copy ")) copy(line + 5, FALSE);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  const char *app_id = "paste-target", *title = "paste target";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--app-id") == 0) app_id = argv[i + 1];
    else if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
  }
  /* The toplevel's app id is the program name (there is no GApplication). */
  g_set_prgname(app_id);
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "paste_target_gtk: no Wayland display\n");
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget *entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(changed), NULL);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focus), NULL);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, command, window);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
