#include "platform/windows/clipboard.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

#include "common/utf8.h"
#include "platform/portable.h"
#include "platform/windows/text.h"

namespace tidemark::windows {

namespace {

constexpr int OPEN_ATTEMPTS = 11;
// Enough of a marker block to read its DWORD; the rest is never looked at.
constexpr SIZE_T HINT_BYTES = 16;

// The system's message for a code: its first line, at most 256 bytes of UTF-8.
std::string os_error_message(DWORD code) {
  wchar_t units[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, units, 512,
                           nullptr);
  if (n == 0) {
    const DWORD why = GetLastError();
    if (why == ERROR_MR_MID_NOT_FOUND) {
      // No system message: the C library's text, when it is UTF-8.
      const char* text = std::strerror(static_cast<int>(code));
      const std::string head(text, strnlen(text, 256));
      if (utf8::is_valid(head)) return head;
      return code == 0 ? "Success" : "Operation failed";
    }
    if (why != ERROR_INSUFFICIENT_BUFFER) return "Failed to format error into utf-8";
    n = 512;
  }
  char bytes[256];
  const int m = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(n), bytes, sizeof bytes, nullptr, nullptr);
  if (m == 0) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return "<Truncated>";
    return code == 0 ? "Success" : "Operation failed";
  }
  const std::string_view text(bytes, static_cast<std::size_t>(m));
  return std::string(text.substr(0, text.find_first_of(std::string_view("\0\r", 2))));
}

}  // namespace

bool keep_out_of_history(const HistoryHints& hints) {
  if (hints.exclude_from_monitoring || hints.viewer_ignore) return true;
  if (!hints.can_include || hints.can_include->size() < sizeof(std::uint32_t)) return false;
  std::uint32_t allowed = 0;
  std::memcpy(&allowed, hints.can_include->data(), sizeof allowed);
  return allowed == 0;
}

std::optional<DWORD> open_clipboard_retry() {
  for (int attempt = 1;; ++attempt) {
    if (OpenClipboard(nullptr)) return std::nullopt;
    const DWORD error = GetLastError();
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

std::string os_error_text(DWORD code) { return "OSError(" + std::to_string(code) + "): " + os_error_message(code); }

WinClipboard::WinClipboard(EventLoop* loop)
    : loop_(loop),
      exclude_format_(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")),
      viewer_ignore_format_(RegisterClipboardFormatW(L"Clipboard Viewer Ignore")),
      can_include_format_(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory")) {}

std::uint32_t WinClipboard::sequence_number() { return GetClipboardSequenceNumber(); }

bool WinClipboard::watch_changes(std::function<void()> changed) {
  if (!loop_) return false;
  if (polling_forced("clipboard")) {
    std::cerr << "clipboard: change events turned off by TIDEMARK_POLL; the sequence number is polled" << std::endl;
    return false;
  }
  // In place before the listener, so its first message is not missed; it
  // stays harmless when the listener is refused.
  loop_->add_message_handler([changed = std::move(changed)](UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (msg != WM_CLIPBOARDUPDATE) return false;
    changed();
    *result = 0;
    return true;
  });
  bool listening = false;
  DWORD error = 0;
  loop_->run_on_loop([&] {
    listening = AddClipboardFormatListener(loop_->message_window()) != 0;
    if (!listening) error = GetLastError();
  });
  if (!listening) {
    std::cerr << "clipboard: the system refused a clipboard listener (error " << error
              << "); the sequence number is polled" << std::endl;
    return false;
  }
  return true;
}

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
  if (open_clipboard_retry()) return std::nullopt;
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
  if (const auto e = open_clipboard_retry()) return Error{os_error_text(*e)};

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

std::optional<ClipboardOwner> WinClipboard::owner() {
  HWND w = GetClipboardOwner();
  if (!w) return std::nullopt;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(w, &pid) || !pid) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  wchar_t path[MAX_PATH * 4];
  DWORD size = sizeof path / sizeof path[0];
  const BOOL named = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!named || size == 0) return std::nullopt;
  const std::string id = to_utf8(std::wstring_view(path, size));
  return ClipboardOwner{id, program_name(id)};
}

}  // namespace tidemark::windows
