// Which clipboard changes a password manager kept out of histories, and the
// error texts of a clipboard write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/windows/clipboard.h"

namespace tidemark::testing {
namespace {

using windows::HistoryHints;
using windows::keep_out_of_history;

std::string bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(ClipboardHints, MarkedChangesStayOutOfTheHistory) {
  const struct {
    const char* name;
    HistoryHints hints;
    bool kept_out;
  } cases[] = {
      {"no marker", {}, false},
      {"exclude-from-monitoring marker", {true, false, std::nullopt}, true},
      {"viewer-ignore marker", {false, true, std::nullopt}, true},
      {"may not enter the history", {false, false, bytes({0, 0, 0, 0})}, true},
      {"may enter the history", {false, false, bytes({1, 0, 0, 0})}, false},
      {"a DWORD 0 in a larger block", {false, false, bytes({0, 0, 0, 0, 7, 7, 7, 7})}, true},
      {"a nonzero high byte is not 0", {false, false, bytes({0, 0, 0, 1})}, false},
      {"too short for a DWORD", {false, false, bytes({0, 0})}, false},
      {"present but empty", {false, false, std::string()}, false},
      {"allowed, but another marker wins", {true, false, bytes({1, 0, 0, 0})}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_out_of_history(c.hints), c.kept_out) << c.name;
}

TEST(ClipboardErrors, OneLineOfTheSystemsMessageOrTheCLibrarysText) {
  // A code the system knows: its message without the line end.
  const std::string denied = windows::os_error_text(ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.rfind("OSError(5): ", 0), 0u) << denied;
  EXPECT_GT(denied.size(), std::strlen("OSError(5): "));
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  // A code it has no message for.
  const DWORD unknown = 0x2000FFFF;
  EXPECT_EQ(windows::os_error_text(unknown), "OSError(536936447): " + std::string(std::strerror(static_cast<int>(unknown))));
}

}  // namespace
}  // namespace tidemark::testing
