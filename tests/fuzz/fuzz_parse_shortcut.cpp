// parse_shortcut answers a meaning or nothing for any bytes, and is pure.
#include <string_view>

#include "lib/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = tidemark::parse_shortcut(text);
  auto b = tidemark::parse_shortcut(text);
  if (a.has_value() != b.has_value() || (a && !(*a == *b))) __builtin_trap();
  if (a) {
    if (const auto* chord = std::get_if<tidemark::KeyChord>(&*a); chord && chord->modifiers == 0) __builtin_trap();
  }
  return 0;
}
