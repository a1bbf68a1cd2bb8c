/* The floor for the memory and start-up comparisons: a GTK window with an
 * empty WebKitGTK web view, nothing else. Prints when each step of its start
 * is done ("at <step> <wall-clock ms>"), then "loaded". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void at(const char *step) {
  printf("at %s %.3f\n", step, g_get_real_time() / 1000.0);
  fflush(stdout);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    at("loaded");
    printf("loaded\n");
    fflush(stdout);
  }
}

int main(int argc, char **argv) {
  at("main");
  gtk_init(&argc, &argv);
  at("gtk");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "empty web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 600);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  at("view");
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", NULL);
  at("load");
  gtk_main();
  return 0;
}
