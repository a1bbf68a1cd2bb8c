// Changes and saves the real store as fast as it can, announcing each state
// before its save ("begin") and after it ("ack"), until it is killed.
//   crash_driver <data dir> <seed>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "digest.h"
#include "state/clip_store.h"
#include "state/storage.h"

using namespace tidemark;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  LoadOptions o;
  o.data_dir = argv[1];
  StoreData s = load_state(o).data;
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
  for (unsigned n = 1;; ++n) {
    const unsigned op = rng() % 6;
    if (op <= 1) capture_text(s, "text " + std::to_string(rng() % 60) + std::string(rng() % 3000, 'x'));
    else if (op == 2 && !s.clipboard_history.empty()) toggle_pin(s, s.clipboard_history[rng() % s.clipboard_history.size()].id);
    else if (op == 3) (void)add_favorite(s, "名字 " + std::to_string(n), std::string(rng() % 500, 'f'));
    else if (op == 4 && !s.favorites.empty()) delete_favorite(s, s.favorites[rng() % s.favorites.size()].id);
    else s.settings.theme = (n % 2) ? "dark" : "light";
    const bool settings = op == 5;
    const std::string doc = settings ? settings_document(s) : data_document(s);
    std::printf("begin %s %s\n", settings ? "settings" : "data", digest(doc).c_str());
    std::fflush(stdout);
    auto r = settings ? save_settings_file(s) : save_data_file(s);
    if (!r) {
      std::printf("error %s\n", r.error().c_str());
      return 1;
    }
    std::printf("ack %s %s\n", settings ? "settings" : "data", digest(doc).c_str());
    std::fflush(stdout);
  }
}
