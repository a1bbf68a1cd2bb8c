#include "lib/page_files.h"

#include <algorithm>

#include "common/utf8.h"

namespace tidemark {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names that Windows opens as devices in any folder, whatever follows the dot.
bool is_device_name(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = utf8::ascii_lower(stem);
  for (std::string_view d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (lower == d) return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' &&
         lower[3] <= '9';
}

bool refused_segment(std::string_view segment) {
  return segment == ".." || segment.find_first_of(":*?\"<>|") != std::string_view::npos ||
         std::any_of(segment.begin(), segment.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }) ||
         is_device_name(segment);
}

}  // namespace

Result<std::string> page_file_path(std::string_view address, std::string_view origin) {
  if (!address.starts_with(origin)) return Error{"not the page's origin"};
  std::string_view path = address.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded.push_back(path[i]);
      continue;
    }
    const int hi = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(path[i + 2]) : -1;
    if (lo < 0) return Error{"a broken percent escape"};
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!utf8::is_valid(decoded)) return Error{"not UTF-8"};
  std::string relative;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (refused_segment(segment)) return Error{"outside the page folder"};
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  if (relative.empty()) relative = "index.html";
  return relative;
}

MimeType mime_type_for(std::string_view file_name) {
  static constexpr struct {
    std::string_view extension;
    MimeType mime;
  } types[] = {
      {".html", {"text/html", true}},        {".css", {"text/css", true}},
      {".js", {"text/javascript", true}},    {".mjs", {"text/javascript", true}},
      {".json", {"application/json"}},       {".woff2", {"font/woff2"}},
      {".svg", {"image/svg+xml"}},           {".png", {"image/png"}},
      {".ico", {"image/x-icon"}},
  };
  const std::size_t dot = file_name.find_last_of("./\\");
  if (dot != std::string_view::npos && file_name[dot] == '.') {
    const std::string extension = utf8::ascii_lower(file_name.substr(dot));
    for (const auto& t : types)
      if (extension == t.extension) return t.mime;
  }
  return {"application/octet-stream"};
}

}  // namespace tidemark
