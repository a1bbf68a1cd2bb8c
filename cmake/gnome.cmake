# GNOME's own facilities, for what its compositor offers Wayland clients no
# protocol for: keys through mutter's remote desktop on the session bus.
# Included from linux.cmake after wayland.cmake (its tests use the Wayland
# test tools).

add_library(tidemark_gnome STATIC
  src/platform/gnome/desktop.cpp
  src/platform/gnome/facilities.cpp
  src/platform/gnome/keybinding_hotkeys.cpp
  src/platform/gnome/mutter_keyboard.cpp
)
target_link_libraries(tidemark_gnome PUBLIC tidemark_linux_common tidemark_x11 PkgConfig::GIO)

if(TIDEMARK_TESTS)
  # Against a double of mutter's interface on a private bus.
  add_executable(mutter_keyboard_tests
    tests/unit/gnome/mutter_keyboard_test.cpp
    tests/unit/gnome/mutter_double.cpp
  )
  target_link_libraries(mutter_keyboard_tests PRIVATE tidemark_gnome GTest::gtest GTest::gtest_main)
  add_test(NAME gnome_mutter_keyboard COMMAND mutter_keyboard_tests --gtest_brief=1)
  # GNOME's own settings schemas, on settings kept in memory.
  add_executable(gnome_shortcut_tests tests/unit/gnome/keybinding_hotkeys_test.cpp tests/unit/gnome/desktop_test.cpp
    tests/unit/gnome/mutter_double.cpp)
  target_link_libraries(gnome_shortcut_tests PRIVATE tidemark_gnome GTest::gtest GTest::gtest_main)
  add_test(NAME gnome_facilities COMMAND gnome_shortcut_tests --gtest_brief=1)
  set_tests_properties(gnome_facilities PROPERTIES ENVIRONMENT "GSETTINGS_BACKEND=memory")
  # ... and against mutter itself: Ctrl+V into a Wayland-native GTK window.
  add_executable(mutter_paste_check tests/wayland/mutter_paste_check.cpp)
  target_link_libraries(mutter_paste_check PRIVATE tidemark_gnome)
  add_test(NAME gnome_keyboard COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/gnome-keyboard-test.sh
    $<TARGET_FILE:mutter_paste_check> $<TARGET_FILE:paste_target_gtk> mutter)
  add_test(NAME gnome_shell_keyboard COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/gnome-keyboard-test.sh
    $<TARGET_FILE:mutter_paste_check> $<TARGET_FILE:paste_target_gtk> gnome-shell)
  # The program itself on headless GNOME: the keybinding, the paste through
  # mutter, and the copy-only paste.
  add_test(NAME gnome_shell_program COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/gnome-program-test.sh
    $<TARGET_FILE:tidemark-automated> $<TARGET_FILE:mutter_paste_check> $<TARGET_FILE:paste_target_gtk> gnome-shell)
  add_test(NAME gnome_copy_only COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/gnome-program-test.sh
    $<TARGET_FILE:tidemark-automated> $<TARGET_FILE:mutter_paste_check> $<TARGET_FILE:paste_target_gtk> copy-only)
endif()
