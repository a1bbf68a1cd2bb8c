#include "platform/linux/automation.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "state/json_form.h"

namespace tidemark::linux_shell {

namespace {

struct Connection {
  Automation::Impl* impl;
  GSocketConnection* conn;
  GDataInputStream* in;
  GOutputStream* out;
};

}  // namespace

struct Automation::Impl {
  WebKitWebView* view;
  PageBridge& bridge;
  GSocketService* service = nullptr;
  std::string path;
  std::vector<Connection*> connections;
};

namespace {

void write_line(Connection* c, std::string line) {
  line += "\n";
  g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void write_answer(Connection* c, const json& id, bool ok, const json& value_or_error) {
  json answer = {{"id", id}, {"ok", ok}};
  answer[ok ? "value" : "error"] = value_or_error;
  write_line(c, answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

void read_next(Connection* c);

struct EvalRequest {
  Connection* c;
  json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* req = static_cast<EvalRequest*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    write_answer(req->c, req->id, false, error ? error->message : "evaluation failed");
    g_clear_error(&error);
  } else {
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    json v = text ? json::parse(text, nullptr, false) : json(nullptr);
    g_free(text);
    write_answer(req->c, req->id, true, v.is_discarded() ? json(nullptr) : v);
    g_object_unref(value);
  }
  delete req;
}

struct SnapshotRequest {
  Connection* c;
  json id;
  std::string file;
};

// The page as drawn, for a desktop whose own screenshots are out of reach.
void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* req = static_cast<SnapshotRequest*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    write_answer(req->c, req->id, false, error ? error->message : "no snapshot");
    g_clear_error(&error);
  } else {
    const cairo_status_t status = cairo_surface_write_to_png(surface, req->file.c_str());
    if (status == CAIRO_STATUS_SUCCESS) write_answer(req->c, req->id, true, req->file);
    else write_answer(req->c, req->id, false, cairo_status_to_string(status));
    cairo_surface_destroy(surface);
  }
  delete req;
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    std::erase(c->impl->connections, c);
    g_object_unref(c->in);
    g_object_unref(c->conn);
    delete c;
    return;
  }
  const std::string text = line;
  g_free(line);
  json msg = json::parse(text, nullptr, false);
  if (msg.is_object() && msg.contains("eval") && msg["eval"].is_string()) {
    const json id = msg.contains("id") ? msg["id"] : json(nullptr);
    const std::string body = "return await (" + msg["eval"].get<std::string>() + "\n);";
    webkit_web_view_call_async_javascript_function(c->impl->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_eval_done, new EvalRequest{c, id});
  } else if (msg.is_object() && msg.contains("snapshot") && msg["snapshot"].is_string()) {
    const json id = msg.contains("id") ? msg["id"] : json(nullptr);
    webkit_web_view_get_snapshot(c->impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotRequest{c, id, msg["snapshot"].get<std::string>()});
  } else {
    // Everything else is a call as the page makes it.
    const std::string answer = c->impl->bridge.handle(text);
    if (!answer.empty()) write_line(c, answer);
  }
  read_next(c);
}

void read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto* c = new Connection{static_cast<Automation::Impl*>(data), G_SOCKET_CONNECTION(g_object_ref(conn)), nullptr, nullptr};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  c->impl->connections.push_back(c);
  read_next(c);
  return TRUE;
}

}  // namespace

Automation::Automation(WebKitWebView* view, PageBridge& bridge) : impl_(new Impl{view, bridge, nullptr, {}, {}}) {
  const char* runtime = g_get_user_runtime_dir();
  impl_->path = std::string(runtime) + "/tidemark-automation.sock";
  g_unlink(impl_->path.c_str());
  impl_->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(impl_->path.c_str());
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::cerr << "automation channel unavailable: " << (error ? error->message : "?") << std::endl;
    g_clear_error(&error);
  } else {
    ::chmod(impl_->path.c_str(), 0600);
    g_signal_connect(impl_->service, "incoming", G_CALLBACK(on_incoming), impl_);
    g_socket_service_start(impl_->service);
    std::cerr << "automation channel: " << impl_->path << std::endl;
  }
  g_object_unref(address);
}

void Automation::broadcast(const std::string& message) {
  for (Connection* c : impl_->connections) write_line(c, message);
}

Automation::~Automation() {
  g_socket_service_stop(impl_->service);
  g_object_unref(impl_->service);
  g_unlink(impl_->path.c_str());
  delete impl_;
}

}  // namespace tidemark::linux_shell
