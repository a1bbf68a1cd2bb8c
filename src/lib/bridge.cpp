#include "lib/bridge.h"

namespace tidemark {

Result<BridgeCall> parse_bridge_message(std::string_view bytes) {
  auto doc = parse_strict(bytes);
  if (!doc) return Error{"malformed bridge message: " + doc.error()};
  if (!doc->is_object()) return Error{"malformed bridge message: expected an object"};
  BridgeCall call;
  auto id = doc->find("id");
  if (id == doc->end() || !(id->is_number_integer() || id->is_string()))
    return Error{"malformed bridge message: `id` must be an integer or a string"};
  call.id = *id;
  auto cmd = doc->find("cmd");
  if (cmd == doc->end() || !cmd->is_string()) return Error{"malformed bridge message: `cmd` must be a string"};
  call.cmd = cmd->get<std::string>();
  auto args = doc->find("args");
  if (args == doc->end() || args->is_null()) {
    call.args = json::object();
  } else if (args->is_object()) {
    call.args = *args;
  } else {
    return Error{"malformed bridge message: `args` must be an object"};
  }
  return call;
}

std::string bridge_answer(const json& id, const Result<json>& result) {
  json out = json::object();
  out["id"] = id;
  out["ok"] = result.ok();
  if (result.ok()) out["value"] = result.value();
  else out["error"] = result.error();
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string bridge_event(std::string_view event) {
  return json{{"event", std::string(event)}, {"payload", nullptr}}.dump();
}

}  // namespace tidemark
