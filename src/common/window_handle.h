#pragma once
#include <cstdint>

namespace tidemark {

// Native window handles (an X window id or an HWND), stored as plain integers.
using WindowHandle = std::uint64_t;

}  // namespace tidemark
