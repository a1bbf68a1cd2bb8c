#include "platform/wayland/event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>

namespace tidemark::wayland_shell {

bool EventThread::start(wl_display* display, std::string who) {
  display_ = display;
  who_ = std::move(who);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  alive_ = true;
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    alive_ = false;
  }
  return alive_;
}

bool EventThread::alive() {
  std::lock_guard lock(mutex_);
  return alive_;
}

void EventThread::loop() {
  const int fd = wl_display_get_fd(display_);
  for (;;) {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      now.swap(tasks_);
    }
    for (auto& task : now) task();

    bool broken = false;
    while (!broken && wl_display_prepare_read(display_) != 0) broken = wl_display_dispatch_pending(display_) < 0;
    if (broken) break;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      break;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      break;
    }
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display_) < 0) break;
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) break;
    if (p[1].revents & POLLIN) {
      std::uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
  }
  bool stopped;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped = stopping_;
    alive_ = false;
    // Dropping a task wakes its caller, who finds it not run.
    dropped.swap(tasks_);
  }
  if (!stopped)
    std::cerr << who_ << ": lost the connection to the Wayland compositor (" << std::strerror(wl_display_get_error(display_))
              << ")" << std::endl;
}

bool EventThread::call(std::function<void()> task) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false, over = false;
  };
  auto done = std::make_shared<Done>();
  // The guard's destruction, run or dropped, ends the wait.
  auto guard = std::shared_ptr<void>(nullptr, [done](void*) {
    std::lock_guard lock(done->m);
    done->over = true;
    done->cv.notify_all();
  });
  {
    std::lock_guard lock(mutex_);
    if (!alive_ || stopping_) return false;
    tasks_.push_back([task = std::move(task), done, guard]() mutable {
      task();
      done->ran = true;
      guard.reset();
    });
  }
  guard.reset();
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->over; });
  return done->ran;
}

void EventThread::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

}  // namespace tidemark::wayland_shell
