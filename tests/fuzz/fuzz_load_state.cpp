// The loader must never crash or throw, whatever data.json and settings.json hold.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/json_form.h"
#include "state/storage.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = fs::temp_directory_path() / ("tidemark-fuzz-load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The first byte chooses which file the input becomes.
  const bool settings = size > 0 && (data[0] & 1);
  {
    std::ofstream out(dir / (settings ? "settings.json" : "data.json"), std::ios::binary | std::ios::trunc);
    if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::ostringstream err;
  tidemark::LoadOptions o;
  o.data_dir = dir;
  o.err = &err;
  auto st = tidemark::load_state(o);
  if (st.data.clipboard_history.size() > 20 && err.str().find("Load error") == std::string::npos) __builtin_trap();
  // The direct writer must agree with the library's own pretty form.
  tidemark::json tree = tidemark::json::object();
  tree["clipboard_history"] = tidemark::json(st.data.clipboard_history);
  tree["favorites"] = tidemark::json(st.data.favorites);
  if (tidemark::data_document(st.data) != tidemark::write_pretty(tree)) __builtin_trap();
  if (tidemark::settings_document(st.data) != tidemark::write_pretty(tidemark::json(st.data.settings))) __builtin_trap();
  fs::remove(dir / "data.json");
  fs::remove(dir / "settings.json");
  return 0;
}
