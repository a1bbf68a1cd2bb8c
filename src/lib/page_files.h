#pragma once
// The page's own files as the web view asks for them, on every platform: which
// file of the page folder an address names, and the type it is served as.
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidemark {

// The file an address of the page's origin names: a path relative to the page
// folder, its parts joined by '/', "index.html" for the origin itself. The
// query and the fragment are left off and percent escapes stand for UTF-8
// bytes. Refused, saying why: another origin, a broken escape, text that is
// not UTF-8, and any part that climbs out of the folder, names a drive or a
// stream, holds a control character or opens a device on Windows.
Result<std::string> page_file_path(std::string_view address, std::string_view origin);

struct MimeType {
  std::string_view type;  // "text/html"
  bool text = false;      // UTF-8 text, for a platform that names the charset
};

// By the file name's extension in any case; application/octet-stream for the rest.
MimeType mime_type_for(std::string_view file_name);

}  // namespace tidemark
