// The Windows OS layer: UTF-16 conversions, system error texts, the roaming
// folder under a user name outside ASCII, and replacing a file that another
// program holds open for a moment.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../fixture.h"
#include "platform/os.h"
#include "platform/windows/text.h"
#include "state/storage.h"

namespace tidemark::testing {
namespace {

TEST(WindowsText, ConvertsBothWaysAndReplacesIllFormedInput) {
  const struct {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII", "C:\\x y", L"C:\\x y"},
      {"Chinese and emoji", "张三 剪贴板 😀", L"张三 剪贴板 \U0001F600"},
      {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windows::to_wide(c.utf8), c.wide);
    EXPECT_EQ(windows::to_utf8(c.wide), c.utf8);
  }
  EXPECT_EQ(windows::to_wide("a\xC3"), L"a\uFFFD");
  EXPECT_EQ(windows::to_wide("\xED\xA0\x80!"), L"\uFFFD\uFFFD\uFFFD!");  // an encoded surrogate
  EXPECT_EQ(windows::to_utf8(std::wstring{L'x', wchar_t(0xD800), L'y'}), "x\xEF\xBF\xBDy");
}

TEST(WindowsErrors, OsErrorTextsCarryTheSystemMessageAndTheCode) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE(code);
    const std::string message = windows::system_message(static_cast<unsigned long>(code));
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_NE(message.back(), ' ');
    EXPECT_EQ(os::error_text(code), message + " (os error " + std::to_string(code) + ")");
  }
  // A code the system has no message for still names itself.
  EXPECT_NE(windows::system_message(0x2FFFFFFF).find(std::to_string(0x2FFFFFFF)), std::string::npos);
}

// The whole road of a damaged data file in a folder below `profile`: read
// error, set aside before the first save, new file in place, all under the
// wide names the folder really has on disk.
void damaged_file_is_set_aside(const LoadOptions& options, const fs::path& dir) {
  const std::string damaged = "{\"clipboard_history\":[{\"id\":\"a\",\"text\":\"张三的\"";
  fs::create_directories(dir);
  write_bytes(dir / "data.json", damaged);
  std::ostringstream err;
  LoadOptions o = options;
  o.err = &err;
  LoadedState st = load_state(o);
  ASSERT_EQ(st.data.data_dir, dir);
  EXPECT_EQ(err.str().rfind("Load error: ", 0), 0u) << err.str();
  st.data.clock = [] { return std::uint64_t{31}; };
  capture_text(st.data, "新的");
  ASSERT_TRUE(save_data_file(st.data).ok());
  EXPECT_EQ(read_bytes(dir / "data.json.corrupt-31"), damaged);
  EXPECT_NE(read_bytes(dir / "data.json").find("新的"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "data.json.tmp"));

  // The folder's names as the system lists them.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir / L"*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"data.json", L"data.json.corrupt-31"}));

  LoadOptions again = options;
  again.err = &err;
  err.str("");
  EXPECT_EQ(load_state(again).data.clipboard_history.size(), 1u);
  EXPECT_EQ(err.str(), "");
}

TEST(WindowsProfile, AFolderUnderAChineseNameKeepsItsFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path() / L"张三" / L"AppData" / L"Roaming" / L"com.ferngate.app";
  LoadOptions o;
  o.data_dir = dir;
  damaged_file_is_set_aside(o, dir);
  DWORD attributes = GetFileAttributesW((tmp.path() / L"张三").c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
}

// Run by the Windows test script in a throw-away prefix whose user has a
// Chinese name: the real roaming folder, found through the known folder.
TEST(WindowsProfile, TheRoamingFolderOfAChineseUserName) {
  const wchar_t* name = _wgetenv(L"TIDEMARK_TEST_PROFILE_NAME");
  if (!name || !name[0]) GTEST_SKIP() << "only in a throw-away profile (TIDEMARK_TEST_PROFILE_NAME)";
  const fs::path dir = default_data_dir();
  EXPECT_EQ(dir.filename(), fs::path(L"com.ferngate.app"));
  EXPECT_EQ(os::app_data_parent(), dir.parent_path());
  bool under_name = false;
  for (const auto& part : dir) under_name = under_name || part == fs::path(name);
  EXPECT_TRUE(under_name) << windows::to_utf8(dir.native());
  std::error_code ec;
  fs::remove_all(dir, ec);
  damaged_file_is_set_aside(LoadOptions{}, dir);
  fs::remove_all(dir, ec);
}

// Scanners and indexers open a fresh file for a moment without sharing it.
HANDLE hold_unshared(const fs::path& p) {
  return CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFiles, AReplaceWaitsForAShortHoldAndFailsClearlyOnALongOne) {
  TempDir tmp;
  const fs::path target = tmp.path() / "data.json", tmp_file = tmp.path() / "data.json.tmp";
  write_bytes(target, "old");

  write_bytes(tmp_file, "new");
  HANDLE held = hold_unshared(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    CloseHandle(held);
  });
  auto r = os::replace_file(tmp_file, target);
  release.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(target), "new");

  // A hold that outlasts the retries: the replace gives up with the system's
  // text, and both files stay as they were.
  write_bytes(tmp_file, "newer");
  held = hold_unshared(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  r = os::replace_file(tmp_file, target);
  CloseHandle(held);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error() == os::error_text(ERROR_SHARING_VIOLATION) || r.error() == os::error_text(ERROR_ACCESS_DENIED))
      << r.error();
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(read_bytes(tmp_file), "newer");
}

}  // namespace
}  // namespace tidemark::testing
