// Kills the crash driver with SIGKILL at random moments while it saves, and
// after every kill checks that data.json and settings.json each hold either
// the last state the driver had acknowledged or the one it was saving, and
// that the next start loads them without a load error.
//   crash_harness <driver> <work dir> <kills>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "digest.h"
#include "state/storage.h"

namespace fs = std::filesystem;

static std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: crash_harness <driver> <work dir> <kills>\n");
    return 2;
  }
  const std::string driver = argv[1];
  const fs::path dir = fs::path(argv[2]) / "com.ferngate.app";
  const int kills = std::stoi(argv[3]);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 rng(12345);
  // What each file may hold after a kill: its last acknowledged state, or the one in flight.
  std::map<std::string, std::set<std::string>> allowed;
  std::map<std::string, std::string> acked;
  int survived = 0, saves_seen = 0;

  for (int k = 0; k < kills; ++k) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string seed = std::to_string(k + 1);
      ::execl(driver.c_str(), driver.c_str(), dir.c_str(), seed.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Let it run a random moment, reading its announcements meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5000 + rng() % 80000);
    std::string buffer;
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    auto drain = [&] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out[0], buf, sizeof buf)) > 0) buffer.append(buf, static_cast<size_t>(n));
    };
    while (std::chrono::steady_clock::now() < until) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::fcntl(out[0], F_SETFL, 0);
    drain();
    ::close(out[0]);

    std::map<std::string, std::string> in_flight;
    std::istringstream lines(buffer);
    for (std::string word, file, d; lines >> word >> file >> d;) {
      if (word == "begin") in_flight[file] = d;
      if (word == "ack") {
        acked[file] = d;
        in_flight.erase(file);
        ++saves_seen;
      }
      if (word == "error") {
        std::fprintf(stderr, "driver reported an error: %s %s\n", file.c_str(), d.c_str());
        return 1;
      }
    }
    for (const char* file : {"data", "settings"}) {
      const fs::path path = dir / (std::string(file) + ".json");
      std::set<std::string> ok;
      if (acked.count(file)) ok.insert(acked[file]);
      if (in_flight.count(file)) ok.insert(in_flight[file]);
      if (!fs::exists(path)) {
        if (acked.count(file)) {
          std::fprintf(stderr, "kill %d: %s.json vanished after an acknowledged save\n", k, file);
          return 1;
        }
        continue;
      }
      const std::string d = digest(read_all(path));
      if (!ok.count(d)) {
        std::fprintf(stderr, "kill %d: %s.json holds a state that was never acknowledged nor in flight\n", k, file);
        return 1;
      }
      acked[file] = d;  // the next driver starts from what is on disk
    }
    std::ostringstream err;
    tidemark::LoadOptions o;
    o.data_dir = dir;
    o.err = &err;
    (void)tidemark::load_state(o);
    if (!err.str().empty()) {
      std::fprintf(stderr, "kill %d: the next start reports: %s", k, err.str().c_str());
      return 1;
    }
    ++survived;
  }
  std::printf("kills survived: %d of %d (%d acknowledged saves in all)\n", survived, kills, saves_seen);
  return survived == kills ? 0 : 1;
}
