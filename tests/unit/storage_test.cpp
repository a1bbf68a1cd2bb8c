#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixture.h"
#include "platform/os.h"
#ifdef _WIN32
#include "platform/windows/text.h"
#endif
#include "state/json_form.h"
#include "state/storage.h"

namespace tidemark::testing {
namespace {

// The text of a failed file operation, which each OS words its own way.
std::string os_error(int linux_code, const char* linux_text, int windows_code) {
#ifdef _WIN32
  (void)linux_code, (void)linux_text;
  return windows::system_message(static_cast<unsigned long>(windows_code)) + " (os error " +
         std::to_string(windows_code) + ")";
#else
  (void)windows_code;
  return std::string(linux_text) + " (os error " + std::to_string(linux_code) + ")";
#endif
}

const fs::path GOLDEN = fs::path(TIDEMARK_TEST_DATA) / "golden";

StoreData golden_state() {
  StoreData s;
  s.clipboard_history = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "He said \"hi\" \\ C:\\path/to/file", true, 1700000000123,
       1700000005000},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "ctl:\b\f\n\r\t\x01\x1f del:\x7f end", false,
       18446744073709551615ull, 0},
      {"16fd2706-8baf-433b-82eb-8c7fada847da", "剪贴板 😀 café  ", false, 0, 0},
  };
  s.favorites = {{"9b2d3c1e-4f5a-4b6c-8d7e-0f1a2b3c4d5e", "常用文本", "地址：北京市\n电话 📞", 1700000009999}};
  return s;
}

struct StorageTest : ::testing::Test {
  TempDir tmp;
  std::ostringstream err;
  fs::path dir() const { return tmp.path() / "app"; }
  LoadedState load() {
    LoadOptions o;
    o.data_dir = dir();
    o.err = &err;
    return load_state(o);
  }
  void put(const char* name, const std::string& bytes) {
    fs::create_directories(dir());
    write_bytes(dir() / name, bytes);
  }
};

TEST_F(StorageTest, WritesTheGoldenDocumentsByteForByteAndReadsThemBack) {
  StoreData s = golden_state();
  s.data_dir = dir();
  s.settings = {"Double Ctrl", std::nullopt};
  fs::create_directories(dir());
  ASSERT_TRUE(save_data_file(s).ok());
  ASSERT_TRUE(save_settings_file(s).ok());
  EXPECT_EQ(read_bytes(dir() / "data.json"), read_bytes(GOLDEN / "data.json"));
  EXPECT_EQ(read_bytes(dir() / "settings.json"), read_bytes(GOLDEN / "settings.json"));
  EXPECT_FALSE(fs::exists(dir() / "data.json.tmp"));
  EXPECT_FALSE(fs::exists(dir() / "settings.json.tmp"));

  LoadedState back = load();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(back.data.clipboard_history, s.clipboard_history);
  EXPECT_EQ(back.data.favorites, s.favorites);
  EXPECT_EQ(back.data.settings, s.settings);
}

// The documents are written without the library's value tree for speed; the
// library's own pretty form stays the reference for every byte.
TEST(WritingForm, DirectWriterMatchesTheLibraryForAnyText) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", " ", "\"", "\\", "/", "\x7f", "中", "😀", "é", "\u2028", "\xef\xbb\xbf"};
  auto random_text = [&] {
    std::string t;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0) t.push_back(static_cast<char>(rng() % 0x20));  // control characters
      else t += pieces[rng() % pieces.size()];
    }
    return t;
  };
  for (int round = 0; round < 200; ++round) {
    StoreData s;
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
      s.clipboard_history.push_back({random_text(), random_text(), rng() % 2 == 0, rng(), rng() % 2 ? 0 : ~0ull});
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
      s.favorites.push_back({random_text(), random_text(), random_text(), rng()});
    if (rng() % 2) s.settings.shortcut = random_text();
    if (rng() % 2) s.settings.theme = random_text();
    json doc = json::object();
    doc["clipboard_history"] = json(s.clipboard_history);
    doc["favorites"] = json(s.favorites);
    ASSERT_EQ(data_document(s), write_pretty(doc));
    ASSERT_EQ(settings_document(s), write_pretty(json(s.settings)));
  }
}

TEST_F(StorageTest, EmptyStateWritesTwoEmptyArrays) {
  StoreData s;
  s.data_dir = dir();
  fs::create_directories(dir());
  ASSERT_TRUE(save_data_file(s).ok());
  EXPECT_EQ(read_bytes(dir() / "data.json"), read_bytes(GOLDEN / "empty.json"));
}

TEST_F(StorageTest, FirstStartCreatesAPrivateFolderSilently) {
  LoadedState st = load();
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(st.data.clipboard_history.empty());
  EXPECT_TRUE(st.data.favorites.empty());
  EXPECT_EQ(st.data.settings, Settings{});
  EXPECT_FALSE(st.first_run_marker_present);
  ASSERT_TRUE(save_data_file(st.data).ok());
#ifndef _WIN32
  // Modes are a POSIX matter: on Windows the profile folder is private already.
  struct stat sb;
  ASSERT_EQ(::stat(dir().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir() / "data.json").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // An older folder of ours is made private; the current folder, where the
  // files go when no data folder is known, is the user's and keeps its mode.
  ::chmod(dir().c_str(), 0755);
  os::create_private_dirs(dir());
  ASSERT_EQ(::stat(dir().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ::chmod(dir().c_str(), 0755);
  const fs::path was = fs::current_path();
  fs::current_path(dir());
  os::create_private_dirs(".");
  fs::current_path(was);
  ASSERT_EQ(::stat(dir().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
#endif
}

std::string item(const std::string& extra_members, int i = 0) {
  return "{\"id\":\"i" + std::to_string(i) + "\",\"text\":\"t" + std::to_string(i) + "\"" + extra_members + "}";
}

std::string history_of(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out.append(i ? "," : "").append(item(",\"pinned\":false,\"created_at\":" + std::to_string(i), i));
  return out + "]";
}

TEST_F(StorageTest, LoadingDataFilesFollowsTheReadingRules) {
  const std::string fav = R"({"id":"f","name":"n","text":"x","created_at":1})";
  struct Case {
    const char* what;
    std::string file;
    std::size_t history, favorites;
    bool error_line;
    const char* says = nullptr;  // the whole line, where its wording matters
  } cases[] = {
      {"25 items are cut to 20", "{\"clipboard_history\":" + history_of(25) + "}", 20, 0, false},
      {"pinned_at may be missing", R"({"clipboard_history":[{"id":"a","text":"t","pinned":true,"created_at":5}]})", 1, 0, false},
      {"unknown keys are ignored", R"({"clipboard_history":[{"id":"a","text":"t","pinned":false,"created_at":5,"color":1}],"x":2})", 1, 0, false},
      {"missing pinned fails everything", "{\"clipboard_history\":[" + item(",\"created_at\":1") + "],\"favorites\":[" + fav + "]}", 0, 0, true},
      {"bad favourites keep the history uncut", "{\"clipboard_history\":" + history_of(25) + ",\"favorites\":[{\"id\":\"f\"}]}", 25, 0, true},
      {"a key given twice", R"({"clipboard_history":[{"id":"a","id":"b","text":"t","pinned":false,"created_at":5}]})", 0, 0, true},
      {"1.0 is no integer", "{\"clipboard_history\":[" + item(",\"pinned\":false,\"created_at\":1.0") + "]}", 0, 0, true},
      {"1e3 is no integer", "{\"clipboard_history\":[" + item(",\"pinned\":false,\"created_at\":1e3") + "]}", 0, 0, true},
      {"negative integer", "{\"clipboard_history\":[" + item(",\"pinned\":false,\"created_at\":-1") + "]}", 0, 0, true},
      {"2^64 is out of range", "{\"clipboard_history\":[" + item(",\"pinned\":false,\"created_at\":18446744073709551616") + "]}", 0, 0, true},
      {"2^64-1 is in range", "{\"clipboard_history\":[" + item(",\"pinned\":false,\"created_at\":18446744073709551615") + "]}", 1, 0, false},
      {"pinned must be a boolean", "{\"clipboard_history\":[" + item(",\"pinned\":0,\"created_at\":1") + "]}", 0, 0, true},
      {"trailing garbage", "{\"favorites\":[" + fav + "]} x", 0, 0, true},
      {"trailing white space is fine", "{\"favorites\":[" + fav + "]}\n\t ", 0, 1, false},
      {"invalid UTF-8", "{\"favorites\":[{\"id\":\"f\",\"name\":\"\xC3\",\"text\":\"x\",\"created_at\":1}]}", 0, 0, true},
      {"truncated", "{\"favorites\":[" + fav, 0, 0, true},
      {"not an object: silently empty", "[1,2]", 0, 0, false},
      {"no members: silently empty", "{}", 0, 0, false},
      {"empty file", "", 0, 0, true},
      // The reader stops at a NUL outside a string: what it read must not pass for the file.
      {"a NUL after a number", std::string("123\0", 4), 0, 0, true,
       "Load error: syntax error at line 1, column 4: a NUL byte outside a string\n"},
      {"a NUL after the document", "{\"favorites\":[" + fav + "]}\n" + std::string(1, '\0') + "x", 0, 0, true,
       "Load error: syntax error at line 2, column 1: a NUL byte outside a string\n"},
      {"a NUL inside the document", "{\"favorites\":" + std::string(1, '\0') + "[" + fav + "]}", 0, 0, true},
      {"a NUL inside a string", "{\"favorites\":[{\"id\":\"f\",\"name\":\"n" + std::string(1, '\0') +
                                    "\",\"text\":\"x\",\"created_at\":1}]}", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    put("data.json", c.file);
    err.str("");
    LoadedState st = load();
    EXPECT_EQ(st.data.clipboard_history.size(), c.history);
    EXPECT_EQ(st.data.favorites.size(), c.favorites);
    const std::string e = err.str();
    if (c.error_line) {
      EXPECT_EQ(e.rfind("Load error: ", 0), 0u) << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
      if (c.says) {
        EXPECT_EQ(e, c.says);
      }
    } else {
      EXPECT_EQ(e, "");
    }
  }
}

TEST_F(StorageTest, AFiftyMegabyteFileLoadsByTheSameRules) {
  // 5,000 history items of 10 KB: read whole, then cut to the first 20.
  std::string doc = "{\"clipboard_history\":[";
  const std::string text(10 * 1024, 'z');
  for (int i = 0; i < 5000; ++i)
    doc.append(i ? "," : "")
        .append("{\"id\":\"" + std::to_string(i) + "\",\"text\":\"" + text + "\",\"pinned\":false,\"created_at\":" +
                std::to_string(i) + "}");
  doc += "],\"favorites\":[]}";
  ASSERT_GT(doc.size(), 50u * 1000 * 1000);
  put("data.json", doc);
  LoadedState st = load();
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(st.data.clipboard_history.size(), 20u);
  EXPECT_EQ(st.data.clipboard_history.front().id, "0");
  EXPECT_EQ(st.data.clipboard_history.back().id, "19");

  // The same size of garbage is one load error and nothing else.
  put("data.json", std::string(50 * 1000 * 1000, '['));
  err.str("");
  st = load();
  EXPECT_EQ(err.str().rfind("Load error: ", 0), 0u);
  EXPECT_TRUE(st.data.clipboard_history.empty());
}

TEST_F(StorageTest, LoadingSettingsFiles) {
  struct Case {
    const char* what;
    std::string file;
    Settings expected;
    bool error_line;
  } cases[] = {
      {"theme only", R"({"theme":"dark"})", {std::nullopt, "dark"}, false},
      {"nulls and other keys", R"({"shortcut":null,"theme":"light","x":[1]})", {std::nullopt, "light"}, false},
      {"both", R"({"shortcut":"Alt+V","theme":"system"})", {"Alt+V", "system"}, false},
      {"wrong type", R"({"shortcut":5})", {}, true},
      {"twice", R"({"theme":"a","theme":"b"})", {}, true},
      {"not an object", R"("dark")", {}, true},
      {"garbage", "{", {}, true},
      {"a NUL after the object", std::string(R"({"theme":"dark"})") + '\0', {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    put("settings.json", c.file);
    err.str("");
    LoadedState st = load();
    EXPECT_EQ(st.data.settings, c.expected);
    if (c.error_line) EXPECT_EQ(err.str().rfind("Load settings error: ", 0), 0u) << err.str();
    else EXPECT_EQ(err.str(), "");
  }
}

TEST_F(StorageTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
  const std::string damaged = R"({"clipboard_history":[{"id":"a","text":"precious","created_at":1}]})";
  put("data.json", damaged);
  put("settings.json", "{oops");
  LoadedState st = load();
  EXPECT_NE(err.str().find("Load error: "), std::string::npos);
  st.data.clock = [] { return std::uint64_t{424242}; };
  capture_text(st.data, "new");
  ASSERT_TRUE(save_data_file(st.data).ok());
  ASSERT_TRUE(save_settings_file(st.data).ok());
  EXPECT_EQ(read_bytes(dir() / "data.json.corrupt-424242"), damaged);
  EXPECT_EQ(read_bytes(dir() / "settings.json.corrupt-424242"), "{oops");
  // Only once: later saves replace the (now sound) file as usual.
  capture_text(st.data, "newer");
  st.data.clock = [] { return std::uint64_t{999}; };
  ASSERT_TRUE(save_data_file(st.data).ok());
  EXPECT_FALSE(fs::exists(dir() / "data.json.corrupt-999"));
  EXPECT_EQ(load().data.clipboard_history.size(), 2u);
}

TEST_F(StorageTest, AFileThatCannotBeReadAtAllIsMovedAsideAndSavesGoOn) {
  // Root reads any file, so a folder stands for one nobody can read.
  fs::create_directories(dir() / "data.json" / "inside");
  LoadedState st = load();
  EXPECT_EQ(err.str().rfind("Load error: ", 0), 0u) << err.str();
  st.data.clock = [] { return std::uint64_t{5}; };
  capture_text(st.data, "new");
  ASSERT_TRUE(save_data_file(st.data).ok());
  EXPECT_TRUE(fs::is_directory(dir() / "data.json.corrupt-5" / "inside"));
  EXPECT_EQ(load().data.clipboard_history.size(), 1u);
}

TEST_F(StorageTest, AFileWithNothingOfOursLoadsEmptyAndIsKeptAsideToo) {
  for (const std::string file : {"[1,2]", "{}", R"({"history":[{"text":"from another version"}]})"}) {
    SCOPED_TRACE(file);
    fs::remove_all(dir());
    put("data.json", file);
    err.str("");
    LoadedState st = load();
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(st.data.clipboard_history.empty() && st.data.favorites.empty());
    st.data.clock = [] { return std::uint64_t{7}; };
    capture_text(st.data, "new");
    ASSERT_TRUE(save_data_file(st.data).ok());
    EXPECT_EQ(read_bytes(dir() / "data.json.corrupt-7"), file);
  }
}

TEST_F(StorageTest, AFailedSaveReportsTheOsErrorAndKeepsTheOldFile) {
  StoreData s;
  s.data_dir = dir();
  fs::create_directories(dir());
  capture_text(s, "kept");
  ASSERT_TRUE(save_data_file(s).ok());
  const std::string before = read_bytes(dir() / "data.json");
  // A folder where the temporary file should go makes the write fail.
  fs::create_directories(dir() / "data.json.tmp");
  capture_text(s, "lost?");
  auto r = save_data_file(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os_error(21, "Is a directory", 5));  // Windows: access denied
  EXPECT_EQ(read_bytes(dir() / "data.json"), before);
  EXPECT_EQ(s.clipboard_history.size(), 2u);  // memory keeps the change
  fs::remove(dir() / "data.json.tmp");
  ASSERT_TRUE(save_data_file(s).ok());
  EXPECT_EQ(load().data.clipboard_history.size(), 2u);
}

TEST_F(StorageTest, FirstRunMarker) {
  fs::create_directories(dir());
  EXPECT_FALSE(first_run_marker_exists(dir()));
  ASSERT_TRUE(write_first_run_marker(dir()).ok());
  EXPECT_EQ(read_bytes(dir() / "first_run_done"), "1");
  EXPECT_TRUE(load().first_run_marker_present);
  fs::remove(dir() / "first_run_done");
  fs::create_directories(dir() / "first_run_done");  // a folder counts too
  EXPECT_TRUE(first_run_marker_exists(dir()));
  auto missing = write_first_run_marker(tmp.path() / "no" / "such");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error(2, "No such file or directory", 3));  // Windows: path not found
}

}  // namespace
}  // namespace tidemark::testing
