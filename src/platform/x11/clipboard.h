#pragma once
// The X11 CLIPBOARD selection: a change counter fed by XFixes, reading on the
// watcher thread over a connection of its own, and writing through GTK, which
// serves the text from the main loop for as long as we own the selection.
#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/platform.h"
#include "state/clip_store.h"

typedef struct _XDisplay Display;

namespace tidemark::x11_shell {

class X11Clipboard : public Clipboard {
 public:
  // names_owners: false where the selection's owner may be the compositor's
  // bridge for Wayland programs (XWayland), which would name the wrong one.
  explicit X11Clipboard(bool names_owners = true) : names_owners_(names_owners) {}
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  // Called from the XFixes thread, after the count has moved.
  bool watch_changes(std::function<void()> changed) override;
  // The selection owner's program, from the watcher thread like read_text.
  std::optional<ClipboardOwner> owner() override;
  bool tells_owner() override { return names_owners_; }

  // One byte past the store's limit: enough to know a text is too long.
  static constexpr std::size_t READ_LIMIT = MAX_TEXT_BYTES + 1;
  // The longest a read may wait for the owner, all requests together.
  static constexpr int READ_TIMEOUT_MS = 1000;

 private:
  void start_watching();
  bool open_reader();

  const bool names_owners_;

  std::once_flag watch_once_;
  std::atomic<std::uint32_t> changes_{0};
  std::atomic<bool> watching_{false};
  std::mutex changed_mutex_;
  std::function<void()> changed_;
  // Used by the watcher thread only; opened at its first read.
  Display* reader_ = nullptr;
  bool reader_failed_ = false;
};

}  // namespace tidemark::x11_shell
