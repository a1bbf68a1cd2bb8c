#include "lib/watcher.h"

#include "lib/coalesced_step.h"
#include "lib/sources.h"
#include "state/storage.h"

namespace tidemark {

bool watcher_poll_once(App& app) {
  const std::uint32_t seq = app.platform.clipboard.sequence_number();
  {
    auto lock = app.lock_state();
    if (!lock) {
      app.print_line(app.err, "Clipboard watcher stopped: " + lock.error());
      return false;
    }
    if (seq == (*lock)->last_clipboard_seq) return true;
    (*lock)->last_clipboard_seq = seq;
    if ((*lock)->skip_next_clipboard_change) {
      // Our own paste: not read, not captured.
      (*lock)->skip_next_clipboard_change = false;
      return true;
    }
  }
  // Asked before anything is read: an ignored program's copy is never read.
  const auto owner = app.platform.clipboard.owner();
  {
    auto lock = app.lock_state();
    if (!lock) {
      app.print_line(app.err, "Clipboard watcher stopped: " + lock.error());
      return false;
    }
    if (pass_over_copy_from(**lock, owner)) return true;
  }
  // Read with no lock held: the owner may take a while to answer.
  const auto text = app.platform.clipboard.read_text();
  if (!text || text->empty()) return true;

  CaptureOutcome outcome;
  {
    auto lock = app.lock_state();
    if (!lock) {
      app.print_line(app.err, "Clipboard watcher stopped: " + lock.error());
      return false;
    }
    outcome = capture_text(**lock, *text);
  }
  if (outcome == CaptureOutcome::Inserted) {
    // A failed save is ignored: the item stays in memory for the next save.
    if (auto lock = app.lock_state()) (void)save_data_file(**lock);
  }
  (void)app.platform.shell.emit("clipboard-update");
  return true;
}

bool start_clipboard_watcher(App& app) {
  auto step = CoalescedStep::create(app.platform.threads, [&app] { return watcher_poll_once(app); });
  if (app.platform.clipboard.watch_changes([step] { step->request(); })) {
    // A change between the start's sequence number and the subscription.
    step->request();
    return true;
  }
  // The system will not tell: poll, as it said on stderr.
  return app.platform.threads.spawn([&app] {
    do {
      app.platform.clock.sleep_ms(WATCHER_POLL_MS);
    } while (watcher_poll_once(app));
  });
}

}  // namespace tidemark
