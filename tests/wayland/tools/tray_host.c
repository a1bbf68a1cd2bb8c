/* A StatusNotifier host for tests: it owns org.kde.StatusNotifierWatcher on
 * the session bus, as a panel does, and drives the items that register. On
 * standard output, one line each:
 *   ready                     the watcher's name is ours
 *   item <bus name> <path>    an item registered
 *   item-gone <bus name>      its program left the bus
 *   entry <id> <label>        an entry of the menu, after "menu"
 *   menu-end                  the menu's last entry was said
 *   error <message>           a call failed
 * On standard input, one command a line, for the last item:
 *   activate                  a left click (Activate at 0,0)
 *   menu                      reads the item's menu (dbusmenu GetLayout)
 *   click <id>                the menu entry <id> chosen (dbusmenu Event)
 * Ends when its input ends. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Stands in for a desktop panel's tray on the session bus and turns bus traffic and typed commands
   into lines of text. main exports the watcher object, asks for its name and runs one main loop.
   In that loop, method() stores the item that registers, property() answers reads, and command()
   sends requests to the stored item through call(), which blocks until the reply. Handlers and
   commands share the connection and the item's name and path without locks, because they all run
   in that loop. */
static const char WATCHER_XML[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GDBusConnection *bus;
/* Both are NULL until the first registration and are then set as a pair. A later registration
   frees and replaces them. */
static char *item_name, *item_path;

/* The separate prototype carries the printf attribute, which lets the compiler check the arguments
   against the format. */
static void say(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
static void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  /* A piped stdout is fully buffered, so without the flush a waiting reader would not see the
     line. */
  fflush(stdout);
}

/* The stored name and path stay as they are, so later commands still go to this item. */
static void vanished(GDBusConnection *c, const char *name, gpointer unused) {
  (void)c, (void)unused;
  say("item-gone %s", name);
}

static void method(GDBusConnection *c, const char *sender, const char *path, const char *iface, const char *name,
                   GVariant *params, GDBusMethodInvocation *inv, gpointer unused) {
  (void)c, (void)path, (void)iface, (void)unused;
  if (strcmp(name, "RegisterStatusNotifierItem") == 0) {
    const char *service;
    g_variant_get(params, "(&s)", &service);
    /* An item names its bus name, or only its object path on the sender's. */
    g_free(item_name), g_free(item_path);
    /* "/Tray" from sender ":1.42" gives ":1.42" and "/Tray"; "org.example.App" gives that name and
       "/StatusNotifierItem". Both are copied because service points into params. */
    item_name = g_strdup(service[0] == '/' ? sender : service);
    item_path = g_strdup(service[0] == '/' ? service : "/StatusNotifierItem");
    g_bus_watch_name_on_connection(bus, item_name, G_BUS_NAME_WATCHER_FLAGS_NONE, NULL, vanished, NULL, NULL);
    say("item %s %s", item_name, item_path);
  }
  /* NULL sends an empty reply, which fits both declared methods as neither has an output.
     Registering a host does nothing more. */
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *property(GDBusConnection *c, const char *sender, const char *path, const char *iface,
                          const char *name, GError **error, gpointer unused) {
  (void)c, (void)sender, (void)path, (void)iface, (void)error, (void)unused;
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Of the declared properties only RegisteredStatusNotifierItems gets here. It holds at most one
     string, name and path joined, such as ":1.42/StatusNotifierItem", and is an empty array before
     any registration. */
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  if (item_name) {
    char *full = g_strconcat(item_name, item_path, NULL);
    g_variant_builder_add(&b, "s", full);
    g_free(full);
  }
  return g_variant_builder_end(&b);
}

/* Returns a reply the caller must unref, or NULL once the error line is printed. A floating args
   is consumed. With a reply type, an answer of another type counts as a failure; NULL accepts any. */
static GVariant *call(const char *dest, const char *path, const char *iface, const char *name, GVariant *args,
                      const char *reply) {
  GError *error = NULL;
  GVariant *r = g_dbus_connection_call_sync(bus, dest, path, iface, name, args, reply ? G_VARIANT_TYPE(reply) : NULL,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (!r) {
    say("error %s: %s", name, error->message);
    g_error_free(error);
  }
  return r;
}

/* The item's menu object: its Menu property. */
static char *menu_path(void) {
  GVariant *r = call(item_name, item_path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!r) return NULL;
  GVariant *v;
  g_variant_get(r, "(v)", &v);
  /* Get wraps the value in a variant, unpacked above. The copy outlives both unrefs and is the
     caller's to free. */
  char *path = g_variant_dup_string(v, NULL);
  g_variant_unref(v), g_variant_unref(r);
  return path;
}

static void show_menu(void) {
  char *path = menu_path();
  if (!path) return;
  const char *none[] = {NULL};
  /* Parent 0 is the root, depth -1 asks for all levels and the empty list for all properties. The
     loop below prints only the root's direct children, so submenu entries are not listed. */
  GVariant *r = call(item_name, path, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (r) {
    GVariant *layout = g_variant_get_child_value(r, 1);
    GVariant *children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); i++) {
      GVariant *boxed = g_variant_get_child_value(children, i);
      /* Each child arrives inside a variant, since a D-Bus signature cannot describe a recursive
         type. */
      GVariant *child = g_variant_get_variant(boxed);
      gint32 id;
      GVariant *props;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const char *label = "";
      /* The label is borrowed from props, so props is released only after say(). An entry without
         a label, such as a separator, keeps the empty string. */
      g_variant_lookup(props, "label", "&s", &label);
      say("entry %d %s", id, label);
      g_variant_unref(props), g_variant_unref(child), g_variant_unref(boxed);
    }
    g_variant_unref(children), g_variant_unref(layout), g_variant_unref(r);
  }
  /* Also printed after a failed GetLayout, following its error line; a failed menu_path() gives
     the error line alone. */
  say("menu-end");
  g_free(path);
}

static void click(int id) {
  char *path = menu_path();
  if (!path) return;
  GVariant *r = call(item_name, path, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), NULL);
  if (r) g_variant_unref(r);
  g_free(path);
}

static gboolean command(GIOChannel *in, GIOCondition condition, gpointer loop) {
  (void)condition;
  char *line = NULL;
  /* End of input and a read error both end the program here. */
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  /* Tested first, so before a registration even an unknown command gets this answer. */
  if (!item_name) say("error no item");
  else if (strcmp(line, "activate") == 0) {
    GVariant *r = call(item_name, item_path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0), NULL);
    if (r) g_variant_unref(r), say("activated");
  } else if (strcmp(line, "menu") == 0) show_menu();
  else if (g_str_has_prefix(line, "click ")) click(atoi(line + 6));
  else say("error unknown command %s", line);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void acquired(GDBusConnection *c, const char *name, gpointer unused) {
  (void)c, (void)name, (void)unused;
  say("ready");
}

static void lost(GDBusConnection *c, const char *name, gpointer loop) {
  (void)c;
  say("error could not own %s", name);
  g_main_loop_quit(loop);
}

int main(void) {
  GError *error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "tray_host: no session bus: %s\n", error->message);
    return 1;
  }
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(WATCHER_XML, NULL);
  static const GDBusInterfaceVTable vtable = {method, property, NULL, {0}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
  /* The object is registered before the name is requested, so a client that sees the name can
     already call it. The callbacks run from the main loop; lost() also runs when another program
     already owns the name. */
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, loop,
                               NULL);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, command, loop);
  g_main_loop_run(loop);
  return 0;
}
