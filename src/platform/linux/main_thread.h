#pragma once
// GTK may be called only on the main thread: calls from the watcher, the
// tracker and the workers are marshalled there.
#include <functional>

namespace tidemark::linux_shell {

// Marks the calling thread as the main thread (call once, before the loop).
void set_main_thread();
bool on_main_thread();

// Runs fn on the main thread and waits for it; runs it at once when already there.
// The main thread never waits for a background thread, so this cannot deadlock.
void run_on_main(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once.
void post_to_main(std::function<void()> fn);

template <typename T>
T on_main(const std::function<T()>& fn) {
  T result{};
  run_on_main([&] { result = fn(); });
  return result;
}

}  // namespace tidemark::linux_shell
