// The bytes a later start hands to the running program, the same on every platform.
#include <gtest/gtest.h>

#include "lib/instance_message.h"

namespace tidemark::testing {
namespace {

TEST(InstanceMessage, HandOverBytesKeepArgumentsAndFolder) {
  const InstanceMessage cases[] = {
      {{}, "C:\\"},
      {{"--autostart"}, "C:\\Users\\张三\\Desktop"},
      {{"a b", "quote\"inside", "", "emoji 😀", "back\\slash\\"}, ""},
  };
  for (const auto& m : cases) {
    auto back = decode_instance_message(encode_instance_message(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args, m.args);
    EXPECT_EQ(back->cwd, m.cwd);
  }
}

TEST(InstanceMessage, MalformedHandOversAreRefused) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"args":"--autostart","cwd":"C:\\"})",
      R"({"args":[1],"cwd":"C:\\"})",
      R"({"args":[]})",
      R"({"cwd":"C:\\"})",
      R"({"args":[],"cwd":7})",
      R"({"args":[],"cwd":"/","cwd":"/tmp"})",
      R"({"args":[],"cwd":"/"} trailing)",
  };
  for (const char* bytes : cases) EXPECT_FALSE(decode_instance_message(bytes)) << bytes;
}

}  // namespace
}  // namespace tidemark::testing
