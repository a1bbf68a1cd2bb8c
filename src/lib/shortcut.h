#pragma once
// Shortcut strings as the user writes them, and what they mean.
#include <optional>
#include <string_view>
#include <variant>

#include "platform/keys.h"

namespace tidemark {

struct DoubleCtrl {
  bool operator==(const DoubleCtrl&) const = default;
};
struct DoubleAlt {
  bool operator==(const DoubleAlt&) const = default;
};
using ParsedShortcut = std::variant<KeyChord, DoubleCtrl, DoubleAlt>;

// Pure: the meaning of the text, or nothing when it is no valid shortcut.
std::optional<ParsedShortcut> parse_shortcut(std::string_view text);

}  // namespace tidemark
