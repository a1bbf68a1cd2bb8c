#pragma once
// The Wayland clipboard through data-control, which lets a client watch, read
// and set a seat's selection without having the keyboard focus:
// ext_data_control_manager_v1 where the compositor offers it, else
// zwlr_data_control_manager_v1 (the same shape under other names). One
// connection of its own with one thread for its events; selection events
// count as changes, so nothing polls.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "state/clip_store.h"

namespace tidemark::wayland_shell {

class WaylandClipboard : public Clipboard {
 public:
  // The compositor named by WAYLAND_DISPLAY, or the one given.
  explicit WaylandClipboard(std::string display_name = {});
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  std::uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  // Calls `changed` from the event thread after every later change, once the
  // count has moved; false (having said why on stderr) without data-control,
  // or when TIDEMARK_POLL names the clipboard.
  bool watch_changes(std::function<void()> changed) override;

  // One MIME type of a selection and its bytes.
  struct Offered {
    std::string mime_type;
    std::string bytes;
  };
  // Sets the selection to these types, served from this connection until
  // another client's selection replaces it.
  Result<void> set_selection(std::vector<Offered> offers);

  // The data-control global in use ("ext_data_control_manager_v1" or
  // "zwlr_data_control_manager_v1"), or empty when there is none.
  std::string protocol();

  // One byte past the store's limit: enough to know a text is too long.
  static constexpr std::size_t READ_LIMIT = MAX_TEXT_BYTES + 1;
  // The longest a read may wait for the selection's owner, all of it together.
  static constexpr int READ_TIMEOUT_MS = 1000;

  struct Connection;

 private:
  Connection& connection();

  std::string display_name_;
  std::unique_ptr<Connection> connection_;
  std::once_flag connect_once_;
};

}  // namespace tidemark::wayland_shell
