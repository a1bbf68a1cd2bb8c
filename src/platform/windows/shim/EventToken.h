#pragma once
// WebView2.h asks for "EventToken.h"; mingw-w64 ships the same header as
// <eventtoken.h>, and a case-sensitive file system tells the two apart.
#include <eventtoken.h>
