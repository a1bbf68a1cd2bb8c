#pragma once
// The wire form of the page-to-shell bridge: a call is one JSON text
// {id, cmd, args}, its answer {id, ok, value | error}, an event {event, payload}.
#include <string>
#include <string_view>

#include "state/json_form.h"

namespace tidemark {

struct BridgeCall {
  json id;  // a number or a string, echoed in the answer
  std::string cmd;
  json args;  // always an object; {} when the call gave none
};

// Refuses anything that is not a well-formed call, with a clear text.
Result<BridgeCall> parse_bridge_message(std::string_view bytes);
std::string bridge_answer(const json& id, const Result<json>& result);
std::string bridge_event(std::string_view event);

}  // namespace tidemark
