// What the keyboard hook reports for the events Windows hands it.
#include <gtest/gtest.h>

#include "platform/windows/key_observer.h"

namespace tidemark::testing {
namespace {

using windows::observed_key_event;

// Sided codes name their side by themselves. With the shared VK_CONTROL and VK_MENU the extended
// flag decides: set, it means the right key; clear, the side stays open and plain Control or Alt
// is reported. Either injection flag is enough to mark an event as injected. Keys other than Ctrl
// and Alt, Shift among them, come out as Other.
TEST(WindowsKeyObserver, TellsSidesPressesAndInjectedKeysApart) {
  const struct {
    const char* name;
    WPARAM message;
    // The up rows carry LLKHF_UP along with an up message and the down rows have neither, so the
    // table doesn't settle which of the two decides.
    DWORD vk, flags;
    ObservedKey key;
    bool down, injected;
  } cases[] = {
      {"left Ctrl down", WM_KEYDOWN, VK_LCONTROL, 0, ObservedKey::LeftControl, true, false},
      {"right Ctrl down", WM_KEYDOWN, VK_RCONTROL, LLKHF_EXTENDED, ObservedKey::RightControl, true, false},
      {"Ctrl up", WM_KEYUP, VK_LCONTROL, LLKHF_UP, ObservedKey::LeftControl, false, false},
      {"shared Ctrl code, extended", WM_KEYDOWN, VK_CONTROL, LLKHF_EXTENDED, ObservedKey::RightControl, true, false},
      {"shared Ctrl code", WM_KEYDOWN, VK_CONTROL, 0, ObservedKey::Control, true, false},
      {"left Alt as a system key", WM_SYSKEYDOWN, VK_LMENU, LLKHF_ALTDOWN, ObservedKey::LeftAlt, true, false},
      {"right Alt", WM_SYSKEYDOWN, VK_RMENU, LLKHF_EXTENDED | LLKHF_ALTDOWN, ObservedKey::RightAlt, true, false},
      {"Alt up", WM_SYSKEYUP, VK_LMENU, LLKHF_UP, ObservedKey::LeftAlt, false, false},
      {"shared Alt code", WM_KEYDOWN, VK_MENU, 0, ObservedKey::Alt, true, false},
      {"shared Alt code, extended", WM_SYSKEYDOWN, VK_MENU, LLKHF_EXTENDED, ObservedKey::RightAlt, true, false},
      {"injected Ctrl", WM_KEYDOWN, VK_CONTROL, LLKHF_INJECTED, ObservedKey::Control, true, true},
      {"injected from a lower integrity level", WM_KEYDOWN, VK_LCONTROL, LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED,
       ObservedKey::LeftControl, true, true},
      {"lower-level injection flag alone", WM_KEYDOWN, VK_LCONTROL, LLKHF_LOWER_IL_INJECTED, ObservedKey::LeftControl,
       true, true},
      {"another key", WM_KEYDOWN, 'V', 0, ObservedKey::Other, true, false},
      {"Shift is no Ctrl", WM_KEYDOWN, VK_LSHIFT, 0, ObservedKey::Other, true, false},
      {"only the low 16 bits name the key", WM_KEYDOWN, 0x10000 | VK_LCONTROL, 0, ObservedKey::LeftControl, true, false},
  };
  for (const auto& c : cases) {
    // In the last row 0x10000 | VK_LCONTROL is 0x100A2; cut to its low 16 bits it is 0xA2,
    // VK_LCONTROL again.
    const ObservedKeyEvent e = observed_key_event(c.message, c.vk, c.flags);
    EXPECT_EQ(e.key, c.key) << c.name;
    EXPECT_EQ(e.down, c.down) << c.name;
    EXPECT_EQ(e.injected, c.injected) << c.name;
  }
}

}  // namespace
}  // namespace tidemark::testing
