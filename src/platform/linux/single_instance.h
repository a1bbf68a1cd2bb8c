#pragma once
// One running program per user: the first start holds a lock and listens on
// a socket in the user's runtime folder; a later start hands its arguments
// over that socket and ends. The lock dies with its process, so nothing a
// killed instance left behind can block the next start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "lib/instance_message.h"

namespace tidemark::linux_shell {

// $XDG_RUNTIME_DIR, or a private folder under /tmp when there is none.
Result<std::filesystem::path> runtime_dir();

// The folder, made when missing; refused unless it is a real folder of this
// user that no one else may enter, since it holds the key and its socket.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir);

class SingleInstance {
 public:
  // Tries to become the running instance for the key.
  static Result<SingleInstance> acquire(const std::filesystem::path& dir, const std::string& key);
  SingleInstance(SingleInstance&& o) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  bool primary() const { return lock_fd_ >= 0; }
  // The listening socket of the primary (to watch for readability).
  int listen_fd() const { return listen_fd_; }
  // Reads one hand-over from a pending connection and acknowledges it.
  std::optional<InstanceMessage> accept_one();
  // In a later start: hands the arguments to the running instance.
  Result<void> hand_over(const InstanceMessage& message, int timeout_ms = 5000);
  // Gives the key up (before a restart), so a new start can take it.
  void release();

 private:
  SingleInstance(std::filesystem::path socket_path, int lock_fd, int listen_fd)
      : socket_path_(std::move(socket_path)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace tidemark::linux_shell
