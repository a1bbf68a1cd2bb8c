# Windows: the platform folder's facilities, the program with its resources,
# and the test builds that run under Wine. Included from CMakeLists.txt when
# TIDEMARK_PLATFORM is windows.
enable_language(RC)

# Only the system's own DLLs at run time: the C++ runtime, libgcc and
# winpthreads are linked into every exe.
add_link_options(-static)
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# Google Benchmark is not cross-built; the benchmarks are measured on Linux.
set(TIDEMARK_BENCH OFF)

# The OS layer of the store needs the shared text helpers of the folder.
target_sources(tidemark_state PRIVATE src/platform/windows/text.cpp)
target_link_libraries(tidemark_state PUBLIC shell32 ole32 uuid bcrypt)

# One file per facility. Files ending in "shell.cpp" hold the program's shell
# (run_platform_application) and files starting with "automation" the test
# build's automation channel: both are compiled per program, so that only the
# test build is built with TIDEMARK_AUTOMATION and carries the channel.
file(GLOB tidemark_windows_all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/*.cpp)
set(TIDEMARK_WINDOWS_SOURCES)
set(TIDEMARK_WINDOWS_SHELL_SOURCES)
set(TIDEMARK_WINDOWS_AUTOMATION_SOURCES)
foreach(f ${tidemark_windows_all})
  get_filename_component(name ${f} NAME)
  if(name STREQUAL "os.cpp" OR name STREQUAL "text.cpp")
    continue()
  elseif(name MATCHES "shell\\.cpp$")
    list(APPEND TIDEMARK_WINDOWS_SHELL_SOURCES ${f})
  elseif(name MATCHES "^automation")
    list(APPEND TIDEMARK_WINDOWS_AUTOMATION_SOURCES ${f})
  else()
    list(APPEND TIDEMARK_WINDOWS_SOURCES ${f})
  endif()
endforeach()

set(TIDEMARK_WINDOWS_SYSTEM_LIBS user32 gdi32 shell32 advapi32 ole32 oleaut32 uuid comctl32 shcore dwmapi)
if(TIDEMARK_WINDOWS_SOURCES)
  add_library(tidemark_windows STATIC ${TIDEMARK_WINDOWS_SOURCES})
  target_link_libraries(tidemark_windows PUBLIC tidemark_lib ${TIDEMARK_WINDOWS_SYSTEM_LIBS})
else()
  add_library(tidemark_windows INTERFACE)
  target_link_libraries(tidemark_windows INTERFACE tidemark_lib ${TIDEMARK_WINDOWS_SYSTEM_LIBS})
endif()

# The WebView2 SDK, restored by scripts/setup-deps.sh at the version pinned in
# packaging/windows/webview2.csproj: the build compiles against its header and
# every program finds its x64 loader beside it.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/webview2.csproj tidemark_webview2_pin
  REGEX "\"Microsoft\\.Web\\.WebView2\" Version=")
string(REGEX REPLACE ".*Version=\"\\[([^]]+)\\]\".*" "\\1" TIDEMARK_WEBVIEW2_VERSION "${tidemark_webview2_pin}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/webview2.csproj)
set(TIDEMARK_WEBVIEW2_SDK_DIR "" CACHE PATH
  "The WebView2 SDK's native folder (include/, x64/); empty for the one scripts/setup-deps.sh restores")
set(TIDEMARK_WEBVIEW2_SDK ${TIDEMARK_WEBVIEW2_SDK_DIR})
if(NOT TIDEMARK_WEBVIEW2_SDK)
  set(TIDEMARK_WEBVIEW2_SDK
    ${CMAKE_CURRENT_SOURCE_DIR}/build-windows/nuget/microsoft.web.webview2/${TIDEMARK_WEBVIEW2_VERSION}/build/native)
endif()
if(NOT EXISTS ${TIDEMARK_WEBVIEW2_SDK}/include/WebView2.h OR NOT EXISTS ${TIDEMARK_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "WebView2 SDK ${TIDEMARK_WEBVIEW2_VERSION} not found in ${TIDEMARK_WEBVIEW2_SDK}: run scripts/setup-deps.sh")
endif()
# mingw-w64 names one header WebView2.h includes in lower case: shim/ bridges it.
target_include_directories(tidemark_windows SYSTEM PUBLIC ${TIDEMARK_WEBVIEW2_SDK}/include
  ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/shim)
target_link_libraries(tidemark_windows PUBLIC shlwapi)
configure_file(${TIDEMARK_WEBVIEW2_SDK}/x64/WebView2Loader.dll ${CMAKE_BINARY_DIR}/WebView2Loader.dll COPYONLY)

# What the unit tests may use of the platform.
add_library(tidemark_platform_core INTERFACE)
target_link_libraries(tidemark_platform_core INTERFACE tidemark_windows)
set(TIDEMARK_PLATFORM_UNIT_TESTS tests/unit/windows/*.cpp tests/contract/win32_contract_test.cpp)

# The WebView2 test double's base classes: every method of the interfaces the
# host uses answers E_NOTIMPL, written from the SDK's own header.
if(TIDEMARK_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(tidemark_stubs_script ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/windows/webview2_stubs.py)
  set(tidemark_stubs_dir ${CMAKE_BINARY_DIR}/webview2-stubs)
  file(MAKE_DIRECTORY ${tidemark_stubs_dir})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${tidemark_stubs_script} ${TIDEMARK_WEBVIEW2_SDK}/include/WebView2.h
      ${tidemark_stubs_dir}/webview2_stubs.h
      ICoreWebView2_19 ICoreWebView2Controller3 ICoreWebView2Settings8 ICoreWebView2Environment5
      ICoreWebView2NavigationStartingEventArgs ICoreWebView2NewWindowRequestedEventArgs
      ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2ProcessFailedEventArgs2
      ICoreWebView2BrowserProcessExitedEventArgs
      ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
    RESULT_VARIABLE tidemark_stubs_result)
  if(NOT tidemark_stubs_result EQUAL 0)
    message(FATAL_ERROR "the WebView2 test double's stubs could not be written")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tidemark_stubs_script}
    ${TIDEMARK_WEBVIEW2_SDK}/include/WebView2.h)
  target_include_directories(tidemark_platform_core INTERFACE ${tidemark_stubs_dir})
endif()

# The program's resources: icon, version information and manifest.
set(TIDEMARK_WINDOWS_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/resources)
set(TIDEMARK_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(TIDEMARK_MANIFEST ${CMAKE_BINARY_DIR}/tidemark.exe.manifest)
configure_file(${TIDEMARK_WINDOWS_RESOURCES}/tidemark.exe.manifest.in ${TIDEMARK_MANIFEST} @ONLY)
configure_file(${TIDEMARK_WINDOWS_RESOURCES}/tidemark.rc.in ${CMAKE_BINARY_DIR}/tidemark.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tidemark.rc PROPERTIES
  OBJECT_DEPENDS "${TIDEMARK_ICON};${TIDEMARK_MANIFEST};${TIDEMARK_WINDOWS_RESOURCES}/resource_ids.h")

function(tidemark_windows_program name)
  add_executable(${name} WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp ${TIDEMARK_WINDOWS_SHELL_SOURCES}
    ${ARGN} ${CMAKE_BINARY_DIR}/tidemark.rc)
  target_include_directories(${name} PRIVATE ${TIDEMARK_WINDOWS_RESOURCES})
  target_link_libraries(${name} PRIVATE tidemark_windows)
endfunction()

if(NOT TIDEMARK_WINDOWS_SHELL_SOURCES)
  message(STATUS "tidemark.exe skipped: no src/platform/windows/*shell.cpp holds run_platform_application yet")
else()
  tidemark_windows_program(tidemark)
  if(TIDEMARK_TESTS)
    # Test build only, never packaged: the automation channel for the tests.
    tidemark_windows_program(tidemark-automated ${TIDEMARK_WINDOWS_AUTOMATION_SOURCES})
    target_compile_definitions(tidemark-automated PRIVATE TIDEMARK_AUTOMATION=1)
    target_link_libraries(tidemark-automated PRIVATE ws2_32)
  endif()
endif()

if(TIDEMARK_TESTS)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # No libFuzzer on mingw: each fuzz target runs over its committed seeds.
  file(GLOB tidemark_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(src ${tidemark_fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name}_seeds ${src} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seed_driver.cpp)
    target_link_libraries(${name}_seeds PRIVATE tidemark_fake)
  endforeach()
endif()
