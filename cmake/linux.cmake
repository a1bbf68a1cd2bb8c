# Linux: the platform folder's facilities, the program and its automated
# test build, installing and the Debian package. Included from CMakeLists.txt
# when TIDEMARK_PLATFORM is linux.

# Platform pieces that need no toolkit, tested by the unit tests.
add_library(tidemark_platform_core STATIC
  src/platform/linux/own_program.cpp
  src/platform/linux/single_instance.cpp
  src/platform/linux/autostart.cpp
  src/platform/linux/platform_choice.cpp
)
target_link_libraries(tidemark_platform_core PUBLIC tidemark_lib)
set(TIDEMARK_PLATFORM_UNIT_TESTS tests/unit/linux/*.cpp tests/contract/x11_session_contract_test.cpp)

# The desktop program: GTK 3, WebKitGTK 4.1, and X11 or Wayland, chosen at start.
if(TIDEMARK_DESKTOP)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 gtk-layer-shell-0 x11 xext xtst xi xfixes)
  # What every Linux session shares: the desktop services on the session bus
  # (the one D-Bus road and the portals that Wayland and GNOME both use) and
  # the GTK main thread.
  add_library(tidemark_linux_common STATIC
    src/platform/linux/main_thread.cpp
    src/platform/linux/session_bus.cpp
    src/platform/linux/portal_bus.cpp
    src/platform/linux/portal_hotkeys.cpp
    src/platform/linux/portal_keyboard.cpp
  )
  target_link_libraries(tidemark_linux_common PUBLIC tidemark_lib tidemark_platform_core PkgConfig::DESKTOP)
  # The X11 family's facilities.
  add_library(tidemark_x11 STATIC
    src/platform/x11/clipboard.cpp
    src/platform/x11/desktop.cpp
    src/platform/x11/facilities.cpp
    src/platform/x11/hotkeys.cpp
    src/platform/x11/key_observer.cpp
    src/platform/x11/shape.cpp
  )
  target_link_libraries(tidemark_x11 PUBLIC tidemark_linux_common)
  # The Wayland family's pieces.
  include(cmake/wayland.cmake)
  # GNOME's: the X11 family through XWayland with GNOME's own means.
  include(cmake/gnome.cmake)
  # The shell's half that every session shares: the launcher window, the web
  # view and the tray, above the three families.
  add_library(tidemark_linux STATIC
    src/platform/linux/tray.cpp
    src/platform/linux/launcher_window.cpp
    src/platform/linux/web_view.cpp
  )
  target_link_libraries(tidemark_linux PUBLIC tidemark_linux_common tidemark_x11 tidemark_wayland tidemark_gnome)

  add_executable(tidemark src/main.cpp src/platform/linux/shell.cpp)
  target_link_libraries(tidemark PRIVATE tidemark_linux)

  # Icons beside the program in the build tree, as under share/tidemark once installed.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png)
    configure_file(icons/128x128.png ${CMAKE_BINARY_DIR}/icons/tidemark.png COPYONLY)
  endif()

  if(TIDEMARK_BENCH)
    add_executable(webview_floor bench/desktop/empty_webview.c)
    target_link_libraries(webview_floor PRIVATE PkgConfig::DESKTOP)
  endif()

  if(TIDEMARK_TESTS)
    # Test build only: the same program with the automation channel for the
    # desktop tests. Never installed.
    add_executable(tidemark-automated src/main.cpp src/platform/linux/shell.cpp src/platform/linux/automation.cpp)
    target_compile_definitions(tidemark-automated PRIVATE TIDEMARK_AUTOMATION=1)
    target_link_libraries(tidemark-automated PRIVATE tidemark_linux)

    # The contract suites on the X11 desktop: the program starts a desktop of
    # its own (Xvfb and openbox), so it needs no display.
    add_executable(x11_contract_tests tests/contract/x11_main.cpp tests/contract/x11_desktop_contract_test.cpp)
    target_link_libraries(x11_contract_tests PRIVATE tidemark_linux tidemark_fake GTest::gtest)
    target_compile_definitions(x11_contract_tests PRIVATE TIDEMARK_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    enable_testing()
    add_test(NAME x11_contract COMMAND x11_contract_tests --gtest_brief=1)
    # The software-centre entry as software centres read it: a warning or an
    # error fails; pedantic hints and infos are only shown.
    add_test(NAME appstream_metainfo COMMAND appstreamcli validate --pedantic --no-net
      ${CMAKE_CURRENT_SOURCE_DIR}/packaging/com.ferngate.app.metainfo.xml)
    # The same on an installed tree, which also finds the menu entry the
    # entry launches: a renamed or missing menu entry fails here.
    add_test(NAME appstream_tree COMMAND sh -c
      "rm -rf \"$1\" && DESTDIR=\"$1\" \"$2\" --install \"$3\" --prefix /usr >/dev/null && appstreamcli validate-tree --pedantic --no-net \"$1\""
      sh ${CMAKE_BINARY_DIR}/appstream-tree ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
  endif()
endif()

# Installing and packaging: the program, its page and icons under share/tidemark,
# the menu entry, the software-centre entry and the icon theme files.
if(TIDEMARK_DESKTOP)
  include(GNUInstallDirs)
  install(TARGETS tidemark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/ui/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tidemark/ui)
  install(FILES icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/tidemark/icons RENAME tidemark.png)
  install(FILES icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME tidemark.png)
  install(FILES icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME tidemark.png)
  install(FILES icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps RENAME tidemark.png)
  install(FILES icons/tidemark.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The menu entry names the program by its full installed path: KWin matches
  # a program to its entry by that path alone (see the entry).
  set(TIDEMARK_INSTALLED_PROGRAM /usr/${CMAKE_INSTALL_BINDIR}/tidemark CACHE STRING
      "The program's path once installed, for the menu entry (the package installs under /usr)")
  configure_file(packaging/com.ferngate.app.desktop.in ${CMAKE_BINARY_DIR}/com.ferngate.app.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/com.ferngate.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The software-centre entry; it names the menu entry above and the stock icon.
  install(FILES packaging/com.ferngate.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tidemark)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Clipboard history with a launcher that pastes into the previous window")
  set(CPACK_PACKAGE_CONTACT "tidemark developers <tidemark@localhost>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Library dependencies come from the binary itself; the fonts the page needs for Chinese are added.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
  # The removal takes tidemark's GNOME keyboard shortcut with it.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
