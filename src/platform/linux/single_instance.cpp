/*
 * Lets the first start for a key become primary by taking a file lock and listening on a Unix
 * socket; a start that finds the lock held gets an object without descriptors and sends its
 * message with hand_over. The lock, not the socket file, decides who is primary, so the file is
 * replaced only under the lock. One exchange is one connection: an encoded line goes in, and
 * accept_one answers "ok" if it decodes. Both sides share read_line and write_all, so neither
 * waits without limit for input.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os.h"

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;

// False when the path and its closing NUL don't fit: sun_path has 108 bytes on Linux, so 107 is
// the longest path taken.
bool fill_address(const fs::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Reads until the peer closes its side or sends a newline, within a deadline.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  // The size is tested before each read, so the text can pass the cap by part of a buffer: 65535
  // bytes held plus 4096 read gives 69631.
  while (out.size() < MAX_MESSAGE) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error ends the loop but keeps what has come, so a last line without a
    // newline still counts; only a failed or timed-out poll gives nullopt.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // gone into an error return; otherwise SIGPIPE would end the program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<fs::path> runtime_dir() {
  // An empty or relative value is passed over, and the fallback for uid 1000 is then
  // /tmp/tidemark-1000.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return fs::path(xdg);
  return private_folder(fs::path("/tmp") / ("tidemark-" + std::to_string(::getuid())));
}

Result<fs::path> private_folder(const fs::path& dir) {
  // An existing name is no failure yet: the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"cannot create " + dir.string() + ": " + os::error_text(errno)};
  struct stat st;
  // lstat doesn't follow links, so a symlink fails the S_ISDIR test even if it points to a proper
  // folder. For the mode, 0700 & 077 is 0 and passes, while 0750 & 077 is 050 and is refused.
  if (::lstat(dir.c_str(), &st) != 0) return Error{"cannot read " + dir.string() + ": " + os::error_text(errno)};
  // Anyone may create a name under /tmp first.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Error{dir.string() + " is not a folder private to this user; remove it, or set XDG_RUNTIME_DIR"};
  return dir;
}

Result<SingleInstance> SingleInstance::acquire(const fs::path& dir, const std::string& key) {
  const fs::path lock_path = dir / (key + ".lock");
  const fs::path socket_path = dir / (key + ".sock");
  // O_CLOEXEC keeps the lock out of programs started from here; an inherited descriptor would hold
  // it after this process ends.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Error{"cannot open " + lock_path.string() + ": " + os::error_text(errno)};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    const int e = errno;
    ::close(lock_fd);
    // Another instance holds the lock. This is a success, not an error: primary() is false and the
    // object serves for hand_over.
    if (e == EWOULDBLOCK) return SingleInstance(socket_path, -1, -1);
    return Error{"cannot lock " + lock_path.string() + ": " + os::error_text(e)};
  }
  // We hold the lock: a socket file left by a killed instance is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  if (!fill_address(socket_path, &addr)) {
    ::close(lock_fd);
    return Error{"socket path too long: " + socket_path.string()};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return Error{"cannot listen on " + socket_path.string() + ": " + os::error_text(e)};
  }
  ::chmod(socket_path.c_str(), 0600);
  return SingleInstance(socket_path, lock_fd, fd);
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : socket_path_(std::move(o.socket_path_)), lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_) {
  // The moved-from object must forget both descriptors, or its destructor would close them and
  // drop the lock.
  o.lock_fd_ = -1;
  o.listen_fd_ = -1;
}

// Leaves the socket file in place; the next acquire unlinks it once it has the lock.
SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The listening socket blocks, so call this when listen_fd() is readable. A silent client can hold
// the caller for up to 2 seconds. nullopt covers a failed accept, another user's peer and a
// message that doesn't decode.
std::optional<InstanceMessage> SingleInstance::accept_one() {
  if (listen_fd_ < 0) return std::nullopt;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Only the same user may hand over: the folder is private, and the peer is checked too.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  auto line = read_line(fd, 2000);
  std::optional<InstanceMessage> out;
  if (line) {
    if (auto message = decode_instance_message(*line)) {
      out = std::move(*message);
      write_all(fd, "ok\n");
    }
  }
  ::close(fd);
  return out;
}

Result<void> SingleInstance::hand_over(const InstanceMessage& message, int timeout_ms) {
  sockaddr_un addr;
  if (!fill_address(socket_path_, &addr)) return Error{"socket path too long: " + socket_path_.string()};
  const std::string line = encode_instance_message(message) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reported if the time runs out before an attempt records something more exact.
  std::string last_error = "the running instance did not answer";
  // The running instance may still be starting: its socket appears after its lock.
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{os::error_text(errno)};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (write_all(fd, line)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Waits for whatever remains of the whole timeout, at least 1 ms, as read_line gives up at
        // once on zero or less. A peer that closes without answering yields an empty string, which
        // isn't "ok", so the full line is sent again on a new connection.
        auto reply = read_line(fd, static_cast<int>(std::max<long>(left.count(), 1)));
        ::close(fd);
        if (reply && *reply == "ok") return success();
        last_error = "the running instance did not acknowledge";
      } else {
        ::close(fd);
      }
    } else {
      last_error = os::error_text(errno);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Error{last_error};
}

void SingleInstance::release() {
  // The socket file goes while the lock is still held; after unlocking, the unlink could hit the
  // socket of a new primary. A later start has no listening descriptor and so leaves the running
  // instance's file alone.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  listen_fd_ = lock_fd_ = -1;
}

}  // namespace tidemark::linux_shell
