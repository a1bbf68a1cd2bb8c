// Types Ctrl+V into the window in front through mutter's remote desktop
// (MutterKeyboard), for gnome-keyboard-test.sh. First says whether mutter's
// interface is on the session bus; then for each line "paste" on standard
// input pastes once, in the one session it keeps, and answers "pasted" or
// "failed: WHY". Exit status 2 when mutter's interface is missing.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/gnome/mutter_keyboard.h"

int main() {
  using tidemark::gnome_shell::MutterKeyboard;
  if (!MutterKeyboard::available()) {
    std::puts("mutter: no remote desktop on the session bus");
    return 2;
  }
  std::puts("mutter: remote desktop available");
  std::fflush(stdout);
  MutterKeyboard keyboard;
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "paste") continue;
    const auto result = keyboard.paste();
    std::printf("%s%s\n", result ? "pasted" : "failed: ", result ? "" : result.error().c_str());
    std::fflush(stdout);
  }
  return 0;
}
