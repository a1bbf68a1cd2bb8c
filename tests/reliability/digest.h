#pragma once
// FNV-1a of a document, as 16 hex digits: the crash driver reports what it
// saved by this digest and the harness compares the files by it.
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string digest(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}
