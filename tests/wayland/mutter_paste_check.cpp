// Types Ctrl+V into the window in front through mutter's remote desktop
// (MutterKeyboard), for gnome-keyboard-test.sh. First says whether mutter's
// interface is on the session bus; then for each line "paste" on standard
// input pastes once, in the one session it keeps, and answers "pasted" or
// "failed: WHY"; for "keys NAME..." (X keysym names of the table below)
// presses the keys in order and releases them the other way round, as a
// person types a chord, and answers "typed" or "failed: WHY" (a lower-case
// letter or a digit is its own keysym). Exit status 2
// when mutter's interface is missing.
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gnome/mutter_keyboard.h"

namespace {

const std::map<std::string, std::uint32_t> KEYSYMS = {
    {"Alt_L", 0xffe9},  {"Control_L", 0xffe3}, {"Shift_L", 0xffe1}, {"Super_L", 0xffeb}, {"Escape", 0xff1b},
    {"Return", 0xff0d}, {"space", 0x20},       {"Up", 0xff52},      {"Down", 0xff54},    {"Delete", 0xffff},
};

tidemark::Result<void> type_chord(tidemark::gnome_shell::MutterKeyboard& keyboard, const std::string& names) {
  std::vector<std::uint32_t> syms;
  std::istringstream words(names);
  for (std::string w; words >> w;) {
    if (w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= '0' && w[0] <= '9'))) {
      syms.push_back(static_cast<unsigned char>(w[0]));
      continue;
    }
    const auto it = KEYSYMS.find(w);
    if (it == KEYSYMS.end()) return tidemark::Error{"no keysym named " + w + " here"};
    syms.push_back(it->second);
  }
  for (auto sym : syms)
    if (auto r = keyboard.keysym(sym, true); !r) return r;
  for (auto it = syms.rbegin(); it != syms.rend(); ++it)
    if (auto r = keyboard.keysym(*it, false); !r) return r;
  return tidemark::success();
}

}  // namespace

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
    const bool keys = line.rfind("keys ", 0) == 0;
    if (line != "paste" && !keys) continue;
    const auto result = keys ? type_chord(keyboard, line.substr(5)) : keyboard.paste();
    std::printf("%s%s\n", result ? (keys ? "typed" : "pasted") : "failed: ", result ? "" : result.error().c_str());
    std::fflush(stdout);
  }
  return 0;
}
