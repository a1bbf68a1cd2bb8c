#pragma once
#include <string>
#include <string_view>

namespace tidemark::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view s);

// Replaces every ill-formed sequence with U+FFFD, so only valid UTF-8 leaves.
std::string repair(std::string_view s);

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view s);

// Latin-1 bytes (X11's STRING type) as UTF-8: each byte is the code point.
std::string latin1_to_utf8(std::string_view s);

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view s);

}  // namespace tidemark::utf8
