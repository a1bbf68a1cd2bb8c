#include "lib/instance_message.h"

#include "state/json_form.h"

namespace tidemark {

std::string encode_instance_message(const InstanceMessage& message) {
  return json{{"args", message.args}, {"cwd", message.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
  auto doc = parse_strict(bytes);
  if (!doc || !doc->is_object()) return Error{"a hand-over must be a JSON object"};
  auto args = doc->find("args");
  auto cwd = doc->find("cwd");
  if (args == doc->end() || !args->is_array() || cwd == doc->end() || !cwd->is_string())
    return Error{"a hand-over needs `args` (texts) and `cwd` (a text)"};
  InstanceMessage message;
  for (const json& a : *args) {
    if (!a.is_string()) return Error{"a hand-over's `args` must all be texts"};
    message.args.push_back(a.get<std::string>());
  }
  message.cwd = cwd->get<std::string>();
  return message;
}

}  // namespace tidemark
