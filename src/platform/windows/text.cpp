/*
 * Converts text between UTF-8 and the UTF-16 that Win32 takes, and turns system error codes into
 * readable messages. Both conversions walk their input in pieces, because the Windows calls count
 * in int, and ask for a piece's converted length before writing it at the end of the output.
 * Ill-formed text is repaired before decoding in one direction and after encoding in the other.
 */
#include "platform/windows/text.h"

#include <windows.h>

#include <climits>
#include <cstdio>

#include "common/utf8.h"

namespace tidemark::windows {
namespace {

// The conversions take int lengths: longer texts go in pieces that end on a
// character boundary.
constexpr std::size_t PIECE = INT_MAX / 4;

// Steps back over continuation bytes (10xxxxxx) so that the next piece starts with a lead byte. In
// the valid UTF-8 that to_wide passes, that is at most three steps.
std::size_t utf8_piece_end(std::string_view s, std::size_t from) {
  std::size_t end = from + PIECE;
  if (end >= s.size()) return s.size();
  while (end > from && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::size_t utf16_piece_end(std::wstring_view s, std::size_t from) {
  std::size_t end = from + PIECE;
  if (end >= s.size()) return s.size();
  if (s[end] >= 0xDC00 && s[end] <= 0xDFFF) --end;  // keep a surrogate pair together
  return end;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  // The system's decoder is not the same on every version for overlongs and
  // encoded surrogates; repaired input converts alike everywhere.
  std::string repaired;
  if (!utf8::is_valid(utf8)) {
    repaired = utf8::repair(utf8);
    utf8 = repaired;
  }
  std::wstring out;
  for (std::size_t from = 0; from < utf8.size();) {
    const std::size_t end = utf8_piece_end(utf8, from);
    const int len = static_cast<int>(end - from);
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data() + from, len, nullptr, 0);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data() + from, len, out.data() + at, n);
    from = end;
  }
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  for (std::size_t from = 0; from < wide.size();) {
    const std::size_t end = utf16_piece_end(wide, from);
    const int len = static_cast<int>(end - from);
    // The result still fits an int: a UTF-16 unit takes at most three UTF-8 bytes, and 3 *
    // 536870911 = 1610612733 is below INT_MAX.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data() + from, len, nullptr, 0, nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data() + from, len, out.data() + at, n, nullptr, nullptr);
    from = end;
  }
  // Lone surrogates become U+FFFD on every system version.
  return utf8::is_valid(out) ? out : utf8::repair(out);
}

std::string hresult_code(long hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

std::wstring own_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result that fills the whole buffer means the path was cut. The sizes tried are 260, 520,
    // 1040 and so on up to 33280, where the limit below ends the loop.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Cut short: try again with more room (long paths reach 32767 units).
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string system_message(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  if (n == 0 || !buf) {
    // Read before LocalFree, which may set an error of its own.
    const DWORD why = GetLastError();
    if (buf) LocalFree(buf);
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(why) + ")";
  }
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'\t'))
    text.remove_suffix(1);
  // text points into buf, so it is converted before the buffer is freed.
  std::string out = to_utf8(text);
  LocalFree(buf);
  return out;
}

}  // namespace tidemark::windows
