#pragma once
// Text and error helpers every Windows facility shares. Paths and texts cross
// into Win32 as UTF-16 and never through the ANSI code page.
#include <string>
#include <string_view>

namespace tidemark::windows {

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for an error code (FormatMessageW), in UTF-8 with the
// trailing line break removed; a fallback text when the system has none.
std::string system_message(unsigned long code);

// An HRESULT as Windows prints it, e.g. "0x80070002".
std::string hresult_code(long hr);

// The running program's own path, empty when the system does not say.
std::wstring own_program_path();

}  // namespace tidemark::windows
