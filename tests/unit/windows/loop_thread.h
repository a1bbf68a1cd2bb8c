#pragma once
// An event loop on a thread of its own, for tests of what runs on one.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/message_loop.h"

namespace tidemark::testing {

class LoopThread {
 public:
  LoopThread() {
    thread_ = std::thread([this] {
      windows::WinEventLoop loop;
      {
        std::lock_guard<std::mutex> g(mutex_);
        loop_ = &loop;
      }
      ready_.notify_all();
      code_ = loop.run();
    });
    std::unique_lock<std::mutex> g(mutex_);
    ready_.wait(g, [&] { return loop_ != nullptr; });
  }
  ~LoopThread() { stop(); }
  // Ends the loop and answers its exit code.
  int stop() {
    if (thread_.joinable()) {
      loop_->post_to_loop([] { PostQuitMessage(7); });
      thread_.join();
    }
    return code_;
  }
  windows::WinEventLoop& loop() { return *loop_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  windows::WinEventLoop* loop_ = nullptr;
  int code_ = -1;
  std::thread thread_;
};

}  // namespace tidemark::testing
