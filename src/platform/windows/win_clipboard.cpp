#include "platform/windows/win_clipboard.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/utf8.h"
#include "platform/windows/win_text.h"

namespace tidemark::windows {

namespace {

constexpr int OPEN_ATTEMPTS = 11;
// Enough of a marker block to read its DWORD; the rest is never looked at.
constexpr SIZE_T HINT_BYTES = 16;

}  // namespace

bool keep_out_of_history(const HistoryHints& hints) {
  if (hints.exclude_from_monitoring || hints.viewer_ignore) return true;
  if (!hints.can_include || hints.can_include->size() < sizeof(std::uint32_t)) return false;
  std::uint32_t allowed = 0;
  std::memcpy(&allowed, hints.can_include->data(), sizeof allowed);
  return allowed == 0;
}

DWORD open_clipboard_retry() {
  DWORD error = 0;
  for (int attempt = 1;; ++attempt) {
    if (OpenClipboard(nullptr)) return 0;
    error = GetLastError();
    if (attempt == OPEN_ATTEMPTS) return error;
    Sleep(0);
  }
}

void close_clipboard() {
  // Released under the anonymous token, so the next owner cannot act on our behalf.
  const bool impersonated = ImpersonateAnonymousToken(GetCurrentThread()) != 0;
  if (!CloseClipboard()) (void)GetLastError();
  if (impersonated) RevertToSelf();
}

std::string os_error_text(DWORD code) {
  return "OSError(" + std::to_string(code) + "): " + system_message(code);
}

WinClipboard::WinClipboard()
    : exclude_format_(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")),
      viewer_ignore_format_(RegisterClipboardFormatW(L"Clipboard Viewer Ignore")),
      can_include_format_(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory")) {}

std::uint32_t WinClipboard::sequence_number() { return GetClipboardSequenceNumber(); }

HistoryHints WinClipboard::history_hints() const {
  HistoryHints hints;
  hints.exclude_from_monitoring = exclude_format_ != 0 && IsClipboardFormatAvailable(exclude_format_);
  hints.viewer_ignore = viewer_ignore_format_ != 0 && IsClipboardFormatAvailable(viewer_ignore_format_);
  if (can_include_format_ != 0 && IsClipboardFormatAvailable(can_include_format_)) {
    if (HANDLE block = GetClipboardData(can_include_format_)) {
      if (const void* bytes = GlobalLock(block)) {
        const SIZE_T size = std::min(GlobalSize(block), HINT_BYTES);
        hints.can_include.emplace(static_cast<const char*>(bytes), size);
        GlobalUnlock(block);
      }
    }
  }
  return hints;
}

std::optional<std::string> WinClipboard::read_text() {
  if (open_clipboard_retry() != 0) return std::nullopt;
  // A secret a password manager marked is treated as unreadable: never read.
  if (keep_out_of_history(history_hints())) {
    close_clipboard();
    return std::nullopt;
  }
  HANDLE block = GetClipboardData(CF_UNICODETEXT);
  if (!block) {
    close_clipboard();
    return std::nullopt;
  }
  const auto* units = static_cast<const wchar_t*>(GlobalLock(block));
  if (!units) {
    close_clipboard();
    return std::nullopt;
  }
  // The whole block counts, its terminating NUL and anything after it included,
  // but never more than can tell a text that is too long.
  const SIZE_T count = GlobalSize(block) / 2;
  const int source = static_cast<int>(std::min<SIZE_T>(count, READ_LIMIT_UNITS));
  const int n = WideCharToMultiByte(CP_UTF8, 0, units, source, nullptr, 0, nullptr, nullptr);
  if (n == 0) {
    GlobalUnlock(block);
    close_clipboard();
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(n), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, units, source, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(std::max(written, 0)));
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  GlobalUnlock(block);
  close_clipboard();
  // Unpaired surrogates come out as U+FFFD already; this keeps the promise of
  // valid UTF-8 whatever the conversion did.
  return utf8::repair(text);
}

Result<void> WinClipboard::write_text(std::string_view text) {
  if (const DWORD e = open_clipboard_retry(); e != 0) return Error{os_error_text(e)};

  std::optional<DWORD> error;
  const int length = text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.size());
  const int n = length < 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (length < 0) {
    error = ERROR_ARITHMETIC_OVERFLOW;
  } else if (n == 0 && length != 0) {
    error = GetLastError();
  } else if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (static_cast<SIZE_T>(n) + 1) * 2); !block) {
    error = GetLastError();
  } else if (auto* units = static_cast<wchar_t*>(GlobalLock(block)); !units) {
    error = GetLastError();
    GlobalFree(block);
  } else {
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, units, n);
    units[n] = L'\0';
    GlobalUnlock(block);
    (void)EmptyClipboard();
    // From here on the block is the system's.
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
      error = GetLastError();
      GlobalFree(block);
    }
  }
  close_clipboard();
  if (error) return Error{os_error_text(*error)};
  return success();
}

}  // namespace tidemark::windows
