#pragma once
// The Windows clipboard: its sequence number, the Unicode text read after a
// change and written for a paste. Opened with no owner window, retried at once
// when another program holds it, and closed under the anonymous token.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"
#include "state/clip_store.h"

namespace tidemark::windows {

// What a clipboard says, besides its text, about being kept out of histories.
// Password managers put these formats next to a secret they copy.
struct HistoryHints {
  bool exclude_from_monitoring = false;    // "ExcludeClipboardContentFromMonitorProcessing" present
  bool viewer_ignore = false;              // "Clipboard Viewer Ignore" present
  std::optional<std::string> can_include;  // the bytes of "CanIncludeInClipboardHistory", when present
};

// True when a history must not take this change: either marker is present,
// or "CanIncludeInClipboardHistory" holds the DWORD 0.
bool keep_out_of_history(const HistoryHints& hints);

// OpenClipboard with no owner, up to 11 attempts with Sleep(0) between them:
// nothing once it is open, else the last attempt's error code.
std::optional<DWORD> open_clipboard_retry();
// CloseClipboard under the anonymous token; its failure is not reported.
void close_clipboard();

// "OSError(N): " and the system's message for the code: its first line, at most
// 256 bytes of UTF-8, or a fixed text when the system has none.
std::string os_error_text(DWORD code);

class WinClipboard : public Clipboard {
 public:
  // Changes are announced through the loop's window; with no loop they are polled.
  explicit WinClipboard(EventLoop* loop = nullptr);
  WinClipboard(const WinClipboard&) = delete;
  WinClipboard& operator=(const WinClipboard&) = delete;

  std::uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  // A clipboard format listener on the loop's window: WM_CLIPBOARDUPDATE
  // calls `changed` on the event-loop thread.
  bool watch_changes(std::function<void()> changed) override;
  // The program of the window that opened the clipboard for the last copy
  // (GetClipboardOwner); nothing when it named no window.
  std::optional<ClipboardOwner> owner() override;
  bool tells_owner() override { return true; }

  // UTF-16 units converted at most: each gives at least one UTF-8 byte, so
  // this many always tell a text that is too long for the store.
  static constexpr std::size_t READ_LIMIT_UNITS = MAX_TEXT_BYTES + 1;

 private:
  // Reads the markers of the open clipboard.
  HistoryHints history_hints() const;

  EventLoop* loop_ = nullptr;
  UINT exclude_format_ = 0;
  UINT viewer_ignore_format_ = 0;
  UINT can_include_format_ = 0;
};

}  // namespace tidemark::windows
