#pragma once
#include <algorithm>
#include <cctype>
#include <string>

namespace tidemark {

// The program that owns the clipboard: `id` tells programs apart (its
// executable's path where known), `name` is for people.
struct ClipboardOwner {
  std::string id;
  std::string name;
  bool operator==(const ClipboardOwner&) const = default;
};

// What people see for a program's path: its file name without ".exe".
inline std::string program_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name.empty() ? path : name;
}

}  // namespace tidemark
