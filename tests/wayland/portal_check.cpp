// Registers chords with the session's GlobalShortcuts portal through
// PortalHotKeys, one line of outcome each, and releases them again:
//   portal_check [--wait-press] Ctrl+Alt+V Alt+Space
// With --wait-press it then waits (20 s at most) for a press of each granted
// chord and says so. Exit status 0 when the portal is there, every chord was
// granted and, when asked, pressed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/key_chord.h"
#include "lib/shortcut.h"
#include "platform/linux/portal_hotkeys.h"

using namespace tidemark;

int main(int argc, char** argv) {
  if (!linux_shell::PortalHotKeys::available()) {
    std::puts("no GlobalShortcuts portal on the session bus");
    return 2;
  }
  std::puts("portal: GlobalShortcuts available");
  std::mutex mutex;
  std::condition_variable pressed_cv;
  std::vector<std::string> pressed;
  const auto on_key = [&](const KeyChord& c, KeyState s) {
    std::lock_guard<std::mutex> lock(mutex);
    pressed.push_back(chord_text(c) + (s == KeyState::Pressed ? ": pressed" : ": released"));
    pressed_cv.notify_all();
  };
  linux_shell::PortalHotKeys hotkeys({}, [](std::function<void()> f) { f(); });
  int status = 0;
  std::vector<KeyChord> held;
  int first = 1;
  const bool wait_press = argc > 1 && std::strcmp(argv[1], "--wait-press") == 0;
  if (wait_press) ++first;
  for (int i = first; i < argc; ++i) {
    auto parsed = parse_shortcut(argv[i]);
    const auto* chord = parsed ? std::get_if<KeyChord>(&*parsed) : nullptr;
    if (!chord) {
      std::printf("%s: not a chord\n", argv[i]);
      status = 1;
      continue;
    }
    if (auto r = hotkeys.register_chord(*chord, on_key); r) {
      std::printf("%s: granted\n", argv[i]);
      held.push_back(*chord);
    } else {
      std::printf("%s: refused: %s\n", argv[i], r.error().c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  if (wait_press) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool all = pressed_cv.wait_for(lock, std::chrono::seconds(20), [&] {
      std::set<std::string> seen;
      for (const auto& p : pressed)
        if (p.size() > 9 && p.compare(p.size() - 9, 9, ": pressed") == 0) seen.insert(p);
      return seen.size() >= held.size();
    });
    for (const auto& p : pressed) std::printf("%s\n", p.c_str());
    if (!all) {
      std::puts("not every granted chord was pressed");
      status = 1;
    }
  }
  for (const KeyChord& c : held) {
    if (auto r = hotkeys.unregister_chord(c); !r) {
      std::printf("%s: release failed: %s\n", chord_text(c).c_str(), r.error().c_str());
      status = 1;
    }
  }
  return status;
}
