// Registers chords with the session's GlobalShortcuts portal through
// PortalHotKeys, one line of outcome each, and releases them again:
//   portal_check Ctrl+Alt+V Alt+Space
// Exit status 0 when the portal is there and every chord was granted.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/key_chord.h"
#include "lib/shortcut.h"
#include "platform/wayland/portal_hotkeys.h"

using namespace tidemark;

int main(int argc, char** argv) {
  if (!wayland_shell::PortalHotKeys::available()) {
    std::puts("no GlobalShortcuts portal on the session bus");
    return 2;
  }
  std::puts("portal: GlobalShortcuts available");
  wayland_shell::PortalHotKeys hotkeys({}, [](std::function<void()> f) { f(); });
  int status = 0;
  std::vector<KeyChord> held;
  for (int i = 1; i < argc; ++i) {
    auto parsed = parse_shortcut(argv[i]);
    const auto* chord = parsed ? std::get_if<KeyChord>(&*parsed) : nullptr;
    if (!chord) {
      std::printf("%s: not a chord\n", argv[i]);
      status = 1;
      continue;
    }
    if (auto r = hotkeys.register_chord(*chord, [](const KeyChord&, KeyState) {}); r) {
      std::printf("%s: granted\n", argv[i]);
      held.push_back(*chord);
    } else {
      std::printf("%s: refused: %s\n", argv[i], r.error().c_str());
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
