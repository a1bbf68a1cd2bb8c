#include "platform/linux/web_view.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "lib/page_files.h"

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* PAGE_ORIGIN = "tidemark://app/";
constexpr const char* PAGE_URL = "tidemark://app/index.html";

struct SchemeData {
  fs::path root;
};

bool is_page(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_ORIGIN); }

std::string read_whole(const fs::path& p, bool* ok) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return ss.str();
}

// Serves the page's own files; nothing outside the page folder is reachable.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&](const std::string& why) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto relative = page_file_path(uri ? uri : "", PAGE_ORIGIN);
  if (!relative) return fail(relative.error());
  const fs::path file = scheme->root / *relative;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("not found: " + *relative);
  bool ok = false;
  std::string bytes = read_whole(file, &ok);
  if (!ok) return fail("cannot read: " + *relative);
  GBytes* gbytes = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  const std::string type(mime_type_for(*relative).type);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The page never leaves its own files.
    if (!is_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (reload, inspect) in the launcher
}

// The engine's memory monitors poll: the UI process reads the system's
// memory every few seconds, the web process its own footprint from
// /proc/self/smaps, a few milliseconds each time. A launcher that is hidden
// nearly all day must not wake for them; the engine has one switch for all of
// its processes, read once, before the first web context exists. A value the
// user set is left as it is.
void quiet_memory_monitors() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

// Linux posts through WebKit's script message handler, which answers each
// post itself; events and focus changes arrive through receive().
constexpr const char* TRANSPORT_SCRIPT =
    "const post = (text) => window.webkit.messageHandlers.tidemark.postMessage(text);";

// The engine checks, every 20 s and then at doubling intervals, that a web
// process with no page on screen still answers, and each hide starts the
// series again: the only thing waking a hidden launcher. Once the launcher
// has been on screen its page stays "visible" to the engine: the view skips
// the engine's own unmap step, which says only that. Nothing is drawn while
// the window is unmapped, and the page has no timers of its own when idle.
struct LauncherView {
  WebKitWebView parent;
};
struct LauncherViewClass {
  WebKitWebViewClass parent;
};

GType launcher_view_get_type();
G_DEFINE_TYPE(LauncherView, launcher_view, WEBKIT_TYPE_WEB_VIEW)

void launcher_view_unmap(GtkWidget* widget) {
  GTK_WIDGET_CLASS(g_type_class_peek(g_type_parent(WEBKIT_TYPE_WEB_VIEW_BASE)))->unmap(widget);
}

void launcher_view_class_init(LauncherViewClass* klass) { GTK_WIDGET_CLASS(klass)->unmap = launcher_view_unmap; }

void launcher_view_init(LauncherView*) {}

}  // namespace

WebView::WebView(GtkWidget* parent, PageBridge& bridge, const fs::path& page_folder, const fs::path& user_data_folder)
    : bridge_(bridge) {
  quiet_memory_monitors();
  ::mkdir(user_data_folder.c_str(), 0700);
  const std::string data = (user_data_folder / "data").string(), cache = (user_data_folder / "cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // One local page and no browsing: no page cache, small memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "tidemark", serve_asset, new SchemeData{page_folder},
                                         [](gpointer d) { delete static_cast<SchemeData*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tidemark");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tidemark");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge_source = bridge_script(TRANSPORT_SCRIPT);
  WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidemark", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tidemark", G_CALLBACK(on_bridge_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(launcher_view_get_type(), "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // The launcher window takes the view with it when it goes.
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

WebView::~WebView() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (stand_in_wait_) g_source_remove(stand_in_wait_);
  if (stand_in_) gtk_widget_destroy(stand_in_);
}

// A program started hidden (at login) has never put its page on screen, so
// the engine's check runs until the first show. Meanwhile an empty page in
// the same web process, in a window that is never on screen, counts as the
// page on screen; it goes once the launcher has been shown.
void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<WebView*>(self);
  if (event != WEBKIT_LOAD_FINISHED || w->shown_ || w->stand_in_ || w->stand_in_wait_) return;
  w->stand_in_wait_ = g_timeout_add_seconds(STAND_IN_AFTER_SECONDS, on_stand_in_wait_over, w);
}

gboolean WebView::on_stand_in_wait_over(gpointer self) {
  auto* w = static_cast<WebView*>(self);
  w->stand_in_wait_ = 0;
  if (w->shown_ || w->stand_in_ || !w->view_) return G_SOURCE_REMOVE;
  w->stand_in_ = gtk_offscreen_window_new();
  GtkWidget* empty = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", w->view_, nullptr));
  gtk_widget_set_size_request(empty, 1, 1);
  gtk_container_add(GTK_CONTAINER(w->stand_in_), empty);
  gtk_widget_show_all(w->stand_in_);
  return G_SOURCE_REMOVE;
}

void WebView::on_map(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebView*>(self);
  w->shown_ = true;
  if (w->stand_in_wait_) g_source_remove(w->stand_in_wait_);
  w->stand_in_wait_ = 0;
  // After the engine has seen the launcher's page on screen.
  if (w->stand_in_) w->stand_in_wait_ = g_timeout_add_seconds(1, on_stand_in_done, w);
}

gboolean WebView::on_stand_in_done(gpointer self) {
  auto* w = static_cast<WebView*>(self);
  w->stand_in_wait_ = 0;
  if (w->stand_in_) gtk_widget_destroy(w->stand_in_);
  w->stand_in_ = nullptr;
  return G_SOURCE_REMOVE;
}

void WebView::on_destroy(GtkWidget*, gpointer self) { static_cast<WebView*>(self)->view_ = nullptr; }

void WebView::load_page() {
  bridge_.page_reset();
  webkit_web_view_load_uri(view_, PAGE_URL);
}

gboolean WebView::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* w = static_cast<WebView*>(self);
  if (!w->view_ || !is_page(webkit_web_view_get_uri(w->view_)) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bridge messages are accepted only from the launcher page");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string answer = w->bridge_.handle(text);
  g_free(text);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void WebView::deliver(const std::string& message) {
  if (!view_) return;
  const std::string script = "window.__tidemarkShell && window.__tidemarkShell.receive(" + message + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tidemark::linux_shell
