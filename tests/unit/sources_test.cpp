// Programs whose copies are never kept: a copy from an ignored program is
// passed over like a password-marked one (not read, not kept, no event), the
// programs seen lately are listed for the settings panel, and the list lives
// in settings.json as one member that older files lack and older versions
// pass over.
#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/sources.h"
#include "lib/watcher.h"
#include "state/json_form.h"

namespace tidemark::testing {
namespace {

const ClipboardOwner VAULT{"/usr/bin/keepassxc", "keepassxc"};
const ClipboardOwner EDITOR{"/usr/bin/gedit", "gedit"};

struct SourcesTest : AppFixture {
  void SetUp() override { load(); }
  std::vector<std::string> history() {
    std::vector<std::string> out;
    with_store([&](StoreData& s) {
      for (const auto& it : s.clipboard_history) out.push_back(it.text);
    });
    return out;
  }
  void copy(const ClipboardOwner& from, const std::string& text) {
    fp.clipboard.copy_from(from, text);
    ASSERT_TRUE(watcher_poll_once(app));
  }
  std::string settings_file() { return read_bytes(data_dir() / "settings.json"); }
};

TEST_F(SourcesTest, AnIgnoredProgramsCopyIsNeitherReadNorKeptNorAnnounced) {
  copy(VAULT, "first, before it is ignored");
  copy(EDITOR, "from the editor");
  auto listed = call("get_clipboard_sources");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, json::parse(R"({"available": true, "ignored": [],
    "sources": [{"id": "/usr/bin/gedit", "name": "gedit", "ignored": false},
                {"id": "/usr/bin/keepassxc", "name": "keepassxc", "ignored": false}]})"));

  auto set = call("set_source_ignored", {{"id", VAULT.id}, {"ignored", true}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ((*set)["ignored"], json::parse(R"([{"id": "/usr/bin/keepassxc", "name": "keepassxc"}])"));
  EXPECT_TRUE((*set)["sources"][1]["ignored"].get<bool>());

  const int reads = fp.clipboard.reads, updates = fp.shell.count("clipboard-update");
  copy(VAULT, "s3cret");
  EXPECT_EQ(fp.clipboard.reads, reads);
  EXPECT_EQ(fp.shell.count("clipboard-update"), updates);
  copy(EDITOR, "kept");
  copy(ClipboardOwner{}, "a program no one can name is kept");
  EXPECT_EQ(history(), (std::vector<std::string>{"a program no one can name is kept", "kept", "from the editor",
                                                 "first, before it is ignored"}));
  EXPECT_EQ(data_file().find("s3cret"), std::string::npos);

  // Taken off the list, its copies are kept again.
  ASSERT_TRUE(call("set_source_ignored", {{"id", VAULT.id}, {"ignored", false}}).ok());
  copy(VAULT, "kept again");
  EXPECT_EQ(history().front(), "kept again");
}

TEST_F(SourcesTest, TheListIsOneMemberOfTheSettingsFileAndSurvivesTheRestOfTheSettings) {
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  ASSERT_TRUE(call("set_source_ignored", {{"id", "C:\\Tools\\Vault.EXE"}, {"ignored", true}}).ok());
  ASSERT_TRUE(call("set_source_ignored", {{"id", VAULT.id}, {"ignored", true}}).ok());
  ASSERT_TRUE(call("set_source_ignored", {{"id", VAULT.id}, {"ignored", true}}).ok());  // once only
  EXPECT_EQ(settings_file(),
            "{\n  \"shortcut\": null,\n  \"theme\": null,\n  \"ignored_apps\": [\n    \"C:\\\\Tools\\\\Vault.EXE\",\n"
            "    \"/usr/bin/keepassxc\"\n  ]\n}");
  // The page's settings record knows nothing of it: saving a theme keeps it.
  ASSERT_TRUE(call("save_settings", {{"settings", {{"shortcut", nullptr}, {"theme", "dark"}, {"ignored_apps", json::array()}}}}).ok());
  EXPECT_NE(settings_file().find("keepassxc"), std::string::npos);

  // What the next start reads back, names included.
  load();
  auto listed = call("get_clipboard_sources");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed)["ignored"], json::parse(R"([{"id": "C:\\Tools\\Vault.EXE", "name": "Vault"},
                                                   {"id": "/usr/bin/keepassxc", "name": "keepassxc"}])"));
  EXPECT_EQ((*listed)["sources"], json::array());  // never saved
}

TEST_F(SourcesTest, SettingsFilesWithAndWithoutTheMember) {
  const struct {
    const char* file;
    bool loads;
  } cases[] = {
      {R"({"shortcut": "Alt+V", "theme": null})", true},
      {R"({"shortcut": null, "theme": null, "ignored_apps": ["/usr/bin/keepassxc"]})", true},
      {R"({"shortcut": null, "theme": null, "ignored_apps": null})", true},
      {R"({"shortcut": null, "theme": null, "ignored_apps": "/usr/bin/keepassxc"})", false},
      {R"({"shortcut": null, "theme": null, "ignored_apps": [""]})", false},
      {R"({"shortcut": null, "theme": null, "ignored_apps": [3]})", false},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.file);
    auto s = decode_settings(doc);
    EXPECT_EQ(s.ok(), c.loads) << c.file;
    if (!s.ok()) {
      EXPECT_NE(s.error().find("ignored_apps"), std::string::npos) << s.error();
    }
  }
}

TEST_F(SourcesTest, BadCallsAndADesktopThatNeverTells) {
  for (const json& args : {json{{"ignored", true}}, json{{"id", 7}, {"ignored", true}}, json{{"id", "x"}}})
    EXPECT_FALSE(call("set_source_ignored", args).ok()) << args.dump();
  auto empty = call("set_source_ignored", {{"id", ""}, {"ignored", true}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "程序标识不能为空");

  fp.clipboard.tells = false;
  copy(VAULT, "on Wayland");
  auto listed = call("get_clipboard_sources");
  EXPECT_EQ((*listed)["available"], false);
  EXPECT_EQ((*listed)["sources"], json::array());
  EXPECT_EQ(history().front(), "on Wayland");

  // Never more than a handful remembered, newest first.
  fp.clipboard.tells = true;
  for (int i = 0; i < 12; ++i) copy(ClipboardOwner{"/opt/p" + std::to_string(i), "p" + std::to_string(i)}, "x" + std::to_string(i));
  listed = call("get_clipboard_sources");
  ASSERT_EQ((*listed)["sources"].size(), RECENT_SOURCES_MAX);
  EXPECT_EQ((*listed)["sources"][0]["name"], "p11");
}

}  // namespace
}  // namespace tidemark::testing
