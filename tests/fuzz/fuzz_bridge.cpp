// Arbitrary bytes as a bridge message, and arbitrary argument objects for every
// command: always an answer or a clear refusal, never a crash.
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "lib/bridge.h"
#include "lib/commands.h"
#include "lib/lifecycle.h"
#include "platform/fake/fake_platform.h"
#include "state/storage.h"

namespace fs = std::filesystem;
using namespace tidemark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = fs::temp_directory_path() / ("tidemark-fuzz-bridge-" + std::to_string(::getpid()));
  static fake::FakePlatform* fp = new fake::FakePlatform();
  static std::ostringstream out, err;
  static App* app = [] {
    auto* a = new App(fp->platform, out, err);
    LoadOptions o;
    o.data_dir = dir;
    o.err = &err;
    a->state = std::make_shared<AppState>(load_state(o).data);
    return a;
  }();
  out.str("");
  err.str("");

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto call = parse_bridge_message(bytes);
  if (!call) {
    (void)bridge_answer(nullptr, Result<json>(Error{call.error()}));
    return 0;
  }
  if (call->cmd == "restart_app") return 0;
  auto answer = dispatch(*app, call->cmd, call->args);
  (void)bridge_answer(call->id, answer);
  fp->threads.run_pending();  // paste workers run on the fake clock
  return 0;
}
