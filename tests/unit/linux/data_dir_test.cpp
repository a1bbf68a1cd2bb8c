// Where the data folder lies on Linux: the XDG base directories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../fixture.h"
#include "state/storage.h"

namespace tidemark::testing {
namespace {

TEST(DataDir, FollowsXdgDataHomeThenHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(default_data_dir(), fs::path("/x/data/com.ferngate.app"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/.local/share/com.ferngate.app"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/.local/share/com.ferngate.app"));
  if (old_xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace tidemark::testing
