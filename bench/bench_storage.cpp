// Saving and loading the data file with 20 texts of 10 KB and 100 to 10,000
// favourites, next to writing the same bytes plainly (write + fsync + rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/os.h"
#include "state/storage.h"

namespace fs = std::filesystem;
using namespace tidemark;

namespace {

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tidemark-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

StoreData make_state(int favorites) {
  StoreData s;
  s.data_dir = bench_dir();
  for (int i = 0; i < 20; ++i)
    s.clipboard_history.push_back({new_item_id(), std::string(10 * 1024, static_cast<char>('a' + i)), i % 3 == 0,
                                   1700000000000ull + i, i % 3 == 0 ? 1700000000500ull : 0});
  const char* name = "常用文本地址电话";  // 8 Chinese characters
  for (int i = 0; i < favorites; ++i)
    s.favorites.push_back({new_item_id(), name, std::string(200, static_cast<char>('k' + i % 10)), 1700000000000ull + i});
  return s;
}

void BM_save_data_file(benchmark::State& st) {
  StoreData s = make_state(static_cast<int>(st.range(0)));
  for (auto _ : st)
    if (!save_data_file(s)) st.SkipWithError("save failed");
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(data_document(s).size()));
}

void BM_serialise_only(benchmark::State& st) {
  StoreData s = make_state(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(data_document(s));
}

void BM_plain_write_fsync_rename(benchmark::State& st) {
  const std::string bytes = data_document(make_state(static_cast<int>(st.range(0))));
  const fs::path tmp = bench_dir() / "plain.tmp", target = bench_dir() / "plain.json";
  for (auto _ : st) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) st.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    int dfd = ::open(bench_dir().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_load_state(benchmark::State& st) {
  StoreData s = make_state(static_cast<int>(st.range(0)));
  if (!save_data_file(s)) st.SkipWithError("save failed");
  std::ostringstream err;
  LoadOptions o;
  o.data_dir = bench_dir();
  o.err = &err;
  for (auto _ : st) benchmark::DoNotOptimize(load_state(o));
  if (!err.str().empty()) st.SkipWithError(err.str().c_str());
}

BENCHMARK(BM_save_data_file)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_serialise_only)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_plain_write_fsync_rename)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_load_state)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the medians so the ratio table can follow the usual report.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_ms[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();  // in the benchmark's unit (ms)
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-12s %14s %14s %8s %14s   (targets: save within 4x of plain and < 25 ms at 10,000)\n",
              "favourites", "save (ms)", "plain (ms)", "ratio", "load (ms)");
  for (int n : {100, 1000, 10000}) {
    const std::string arg = "/" + std::to_string(n);
    const double save = reporter.median_ms["BM_save_data_file" + arg];
    const double plain = reporter.median_ms["BM_plain_write_fsync_rename" + arg];
    const double load = reporter.median_ms["BM_load_state" + arg];
    std::printf("%-12d %14.3f %14.3f %8.2f %14.3f\n", n, save, plain, plain > 0 ? save / plain : 0.0, load);
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
