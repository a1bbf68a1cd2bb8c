# The Wayland platform's pieces, built beside the X11 ones. Included from
# linux.cmake. Protocols that Debian's wayland-protocols does not carry are
# kept under src/platform/wayland/protocols; wayland-scanner turns each into
# a client header and the interface tables.

find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER_PATH wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_PATH} REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

set(TIDEMARK_WAYLAND_PROTOCOLS_DIR ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${TIDEMARK_WAYLAND_PROTOCOLS_DIR})

# tidemark_wayland_protocol(<xml> <out-list>): the client header and the
# interface tables of one protocol file (a test server needs only the tables).
function(tidemark_wayland_protocol xml out)
  get_filename_component(name ${xml} NAME_WE)
  set(base ${TIDEMARK_WAYLAND_PROTOCOLS_DIR}/${name})
  add_custom_command(OUTPUT ${base}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${base}-client-protocol.h
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${base}-protocol.c
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${base}-protocol.c
    DEPENDS ${xml} VERBATIM)
  set(files ${base}-client-protocol.h ${base}-protocol.c)
  set(${out} ${${out}} ${files} PARENT_SCOPE)
endfunction()

set(TIDEMARK_WAYLAND_PROTOCOL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/wayland/protocols)
set(TIDEMARK_WAYLAND_GENERATED)
tidemark_wayland_protocol(${TIDEMARK_WAYLAND_PROTOCOL_DIR}/ext-data-control-v1.xml TIDEMARK_WAYLAND_GENERATED)
tidemark_wayland_protocol(${TIDEMARK_WAYLAND_PROTOCOL_DIR}/wlr-data-control-unstable-v1.xml TIDEMARK_WAYLAND_GENERATED)
tidemark_wayland_protocol(${TIDEMARK_WAYLAND_PROTOCOL_DIR}/virtual-keyboard-unstable-v1.xml TIDEMARK_WAYLAND_GENERATED)
tidemark_wayland_protocol(${TIDEMARK_WAYLAND_PROTOCOL_DIR}/wlr-foreign-toplevel-management-unstable-v1.xml TIDEMARK_WAYLAND_GENERATED)
# KDE's own, as Debian packages them.
find_package(PlasmaWaylandProtocols QUIET)
if(NOT PlasmaWaylandProtocols_FOUND)
  message(FATAL_ERROR "KDE's Wayland protocol files are missing: install plasma-wayland-protocols (scripts/setup-deps.sh)")
endif()
tidemark_wayland_protocol(${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml TIDEMARK_WAYLAND_GENERATED)
tidemark_wayland_protocol(${PLASMA_WAYLAND_PROTOCOLS_DIR}/plasma-window-management.xml TIDEMARK_WAYLAND_GENERATED)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)

# The generated code on its own, for the C test tools as well.
add_library(tidemark_wayland_protocols OBJECT ${TIDEMARK_WAYLAND_GENERATED})
target_include_directories(tidemark_wayland_protocols PUBLIC ${TIDEMARK_WAYLAND_PROTOCOLS_DIR})
target_link_libraries(tidemark_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)

add_library(tidemark_wayland STATIC
  src/platform/wayland/clipboard.cpp
  src/platform/wayland/compositor.cpp
  src/platform/wayland/desktop.cpp
  src/platform/wayland/event_thread.cpp
  src/platform/wayland/facilities.cpp
  src/platform/wayland/no_global_keys.cpp
)
target_link_libraries(tidemark_wayland PUBLIC tidemark_linux_common tidemark_wayland_protocols PkgConfig::WAYLAND_CLIENT PkgConfig::GIO PRIVATE PkgConfig::XKBCOMMON)

if(TIDEMARK_TESTS)
  pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
  # The contract suites on a headless compositor the binary starts itself, as
  # an unprivileged user of its own: one binary per compositor, each taking
  # its session script and its name; the sway one adds a data-control server
  # of our own for what neither compositor offers.
  function(tidemark_wayland_contract target compositor script)
    add_executable(${target}
      tests/contract/wayland_main.cpp
      tests/contract/wayland_session_contract_test.cpp
      ${ARGN}
    )
    target_link_libraries(${target} PRIVATE tidemark_wayland GTest::gtest)
    target_compile_definitions(${target} PRIVATE
      TIDEMARK_COMPOSITOR="${compositor}"
      TIDEMARK_SESSION_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/${script}"
      TIDEMARK_END_SESSION="${CMAKE_CURRENT_SOURCE_DIR}/tests/support/end-session.py")
  endfunction()
  tidemark_wayland_contract(wayland_contract_tests Sway headless-sway.sh
    tests/contract/wayland_contract_test.cpp
    tests/contract/wayland_test_server.cpp
  )
  target_link_libraries(wayland_contract_tests PRIVATE PkgConfig::WAYLAND_SERVER)
  tidemark_wayland_contract(kwin_contract_tests KWin headless-kwin.sh)
  # The desktop (the window in front, Ctrl+V) on both, with a GTK window of
  # the tests' own as the application a paste goes into.
  pkg_check_modules(PASTE_TARGET_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(paste_target_gtk tests/wayland/tools/paste_target_gtk.c)
  target_link_libraries(paste_target_gtk PRIVATE PkgConfig::PASTE_TARGET_GTK)
  # The copy flood of the Wayland scenarios: data-control alone, no toolkit.
  add_executable(copy_flood_wl tests/wayland/tools/copy_flood_wl.c)
  target_link_libraries(copy_flood_wl PRIVATE tidemark_wayland_protocols)
  # A StatusNotifier host, the panel the Wayland scenarios' tray goes into.
  add_executable(tray_host tests/wayland/tools/tray_host.c)
  target_link_libraries(tray_host PRIVATE PkgConfig::PASTE_TARGET_GTK)
  # KWin's keys and screenshots for the KWin scenarios (fake input, its screenshot service).
  add_executable(kwin_tool tests/wayland/tools/kwin_tool.c)
  target_link_libraries(kwin_tool PRIVATE tidemark_wayland_protocols PkgConfig::PASTE_TARGET_GTK)
  foreach(pair "wayland_desktop_tests;Sway;headless-sway.sh" "kwin_desktop_tests;KWin;headless-kwin.sh")
    list(GET pair 0 target)
    list(GET pair 1 compositor)
    list(GET pair 2 script)
    add_executable(${target} tests/contract/wayland_main.cpp tests/contract/wayland_desktop_test.cpp)
    target_link_libraries(${target} PRIVATE tidemark_wayland GTest::gtest)
    # The paste target and the package's desktop entry are looked for beside
    # the binary, which the session's user may reach only as a copy.
    target_compile_definitions(${target} PRIVATE
      TIDEMARK_COMPOSITOR="${compositor}"
      TIDEMARK_SESSION_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/${script}"
      TIDEMARK_END_SESSION="${CMAKE_CURRENT_SOURCE_DIR}/tests/support/end-session.py")
    add_dependencies(${target} paste_target_gtk)
  endforeach()
  foreach(pair "wayland_desktop;wayland_desktop_tests" "kwin_desktop;kwin_desktop_tests")
    list(GET pair 0 name)
    list(GET pair 1 target)
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/run-copied.sh
      $<TARGET_FILE:${target}> $<TARGET_FILE:paste_target_gtk> ${CMAKE_BINARY_DIR}/com.ferngate.app.desktop
      -- --gtest_brief=1)
  endforeach()
  add_test(NAME wayland_contract COMMAND wayland_contract_tests --gtest_brief=1)
  add_test(NAME kwin_contract COMMAND kwin_contract_tests --gtest_brief=1)
  # The shortcut portal: against a double of our own on a private bus.
  add_executable(portal_hotkeys_tests
    tests/unit/portals/portal_hotkeys_test.cpp
    tests/unit/portals/portal_double.cpp
  )
  target_link_libraries(portal_hotkeys_tests PRIVATE tidemark_wayland GTest::gtest GTest::gtest_main)
  add_test(NAME portal_hotkeys COMMAND portal_hotkeys_tests --gtest_brief=1)
  # The RemoteDesktop portal's keyboard, the paste road of last resort, on the same double.
  add_executable(portal_keyboard_tests
    tests/unit/portals/portal_keyboard_test.cpp
    tests/unit/portals/portal_double.cpp
  )
  target_link_libraries(portal_keyboard_tests PRIVATE tidemark_wayland GTest::gtest GTest::gtest_main)
  add_test(NAME portal_keyboard COMMAND portal_keyboard_tests --gtest_brief=1)
  # ... and against KDE's portal in a headless KWin session.
  add_executable(portal_check tests/wayland/portal_check.cpp)
  target_link_libraries(portal_check PRIVATE tidemark_wayland)
  add_test(NAME kwin_portal COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/kwin-portal-test.sh
    $<TARGET_FILE:portal_check> $<TARGET_FILE:kwin_tool> ${CMAKE_BINARY_DIR}/com.ferngate.app.desktop)
  # A paste through KDE's RemoteDesktop portal by a program KWin gives no keys
  # of its own, into the GTK target.
  add_executable(rdportal_check tests/wayland/rdportal_check.cpp)
  target_link_libraries(rdportal_check PRIVATE tidemark_wayland)
  add_test(NAME kwin_rdportal COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/kwin-rdportal-test.sh
    $<TARGET_FILE:rdportal_check> $<TARGET_FILE:paste_target_gtk> $<TARGET_FILE:kwin_tool>
    ${CMAKE_BINARY_DIR}/com.ferngate.app.desktop)
  # The session helpers themselves, as the scenario drivers will use them.
  add_test(NAME wayland_session COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/headless-session-test.sh sway
    $<TARGET_FILE:copy_flood_wl>)
  add_test(NAME kwin_session COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/headless-session-test.sh kwin
    $<TARGET_FILE:copy_flood_wl>)
  add_test(NAME gnome_session COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/headless-session-test.sh gnome mutter)
  add_test(NAME gnome_shell_session COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/headless-session-test.sh
    gnome gnome-shell)
  # The program itself on sway: its platform line, --toggle, the launcher on the screen.
  add_test(NAME wayland_program COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/program-session-test.sh
    $<TARGET_FILE:tidemark>)
  # The pinned launcher lets go of the keyboard, through the page's own pin button.
  add_test(NAME wayland_pinned_launcher COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wayland/pinned-launcher-test.sh
    $<TARGET_FILE:tidemark-automated> $<TARGET_FILE:paste_target_gtk>)
endif()
