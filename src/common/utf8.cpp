#include "common/utf8.h"

#include <cstdint>

namespace tidemark::utf8 {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed.
// Follows the table of well-formed byte sequences of the Unicode standard.
size_t sequence_length(std::string_view s, size_t i, char32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (left >= 2 && cont(i + 1)) {
      *cp = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
      return 2;
    }
    return 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (left >= 3 && cont(i + 1, lo, hi) && cont(i + 2)) {
      *cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      return 3;
    }
    return 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left >= 4 && cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) {
      *cp = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) |
            (char32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      return 4;
    }
    return 0;
  }
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence, replaced by one U+FFFD
// (the "maximal subpart" practice that Windows' and ICU's converters follow).
size_t maximal_subpart(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t n = 1;
  for (size_t k = 0; k < need && i + n < s.size(); ++k) {
    unsigned char x = b(i + n);
    if (k == 0 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) break;
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i, &cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  // Walk forward over leading white space.
  size_t begin = 0;
  char32_t cp;
  while (begin < s.size()) {
    size_t n = sequence_length(s, begin, &cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  // Walk the remaining characters, remembering where the last non-space one ends.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t n = sequence_length(s, i, &cp);
    const bool space = n != 0 && is_white_space(cp);
    if (n == 0) n = 1;  // an ill-formed byte is no white space
    if (!space) end = i + n;
    i += n;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace tidemark::utf8
