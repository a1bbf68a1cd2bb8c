#include "platform/linux/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tidemark::linux_shell {
namespace {

std::thread::id g_main_id;

struct Call {
  const std::function<void()>* fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

gboolean run_call(gpointer data) {
  auto* c = static_cast<Call*>(data);
  (*c->fn)();
  {
    std::lock_guard g(c->m);
    c->done = true;
  }
  c->cv.notify_one();
  return G_SOURCE_REMOVE;
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  Call c;
  c.fn = &fn;
  g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, run_call, &c, nullptr);
  std::unique_lock lock(c.m);
  c.cv.wait(lock, [&] { return c.done; });
}

void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                             nullptr);
}

}  // namespace tidemark::linux_shell
