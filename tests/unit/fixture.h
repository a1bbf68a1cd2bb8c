#pragma once
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/app.h"
#include "lib/commands.h"
#include "platform/fake/fake_platform.h"
#include "state/storage.h"

namespace tidemark::testing {

namespace fs = std::filesystem;

inline int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tidemark-test-" + std::to_string(process_id()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> lines(const std::ostringstream& s) {
  std::vector<std::string> out;
  std::istringstream in(s.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An App on the fake platform with a private data folder and captured streams.
struct AppFixture : ::testing::Test {
  TempDir tmp;
  fake::FakePlatform fp;
  std::ostringstream out, err;
  App app{fp.platform, out, err};

  fs::path data_dir() const { return tmp.path() / "com.ferngate.app"; }

  // Builds the state as start-up does, without the rest of start-up.
  void load() {
    app.data_dir = data_dir();
    LoadOptions o;
    o.data_dir = data_dir();
    o.clipboard_seq = fp.clipboard.sequence_number();
    o.err = &err;
    app.state = std::make_shared<AppState>(load_state(o).data);
  }
  // Direct access to the store for arranging and checking (no other thread runs).
  template <typename F>
  void with_store(F f) {
    auto lock = app.state->lock();
    ASSERT_TRUE(lock.ok());
    f(**lock);
  }
  Result<json> call(const std::string& cmd, json args = json::object()) { return dispatch(app, cmd, args); }
  std::string data_file() { return read_bytes(data_dir() / "data.json"); }
  bool data_file_exists() { return fs::exists(data_dir() / "data.json"); }

};

}  // namespace tidemark::testing
