#pragma once
// What a later start of the program hands to the running one: its arguments
// and its working folder, as UTF-8 JSON on every platform.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidemark {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over's bytes and back; a decoding refuses anything else.
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace tidemark
