/*
 * Sends commands by name with JSON arguments, as the page does, and checks the answer together
 * with its effects on the shared state, the files in the data directory and the fake platform.
 * SetUp loads the application state first; tests then seed or inspect it through with_store, which
 * bypasses the commands and so writes no file. That makes the presence of the data file a sign
 * that a command saved. The closing tests cover the JSON messages that carry calls and events, and
 * compare the command table with the names used in the page's scripts.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "fixture.h"
#include "lib/bridge.h"
#include "lib/format.h"
#include "lib/shortcuts.h"

namespace tidemark::testing {
namespace {

// The two helpers state the expected outcome of a call, so a test reads as a list of successes and
// refusals. Neither aborts the test on a surprise.
struct CommandsTest : AppFixture {
  void SetUp() override { load(); }
  // On failure it records the error and returns a null json, so the test continues. A comparison
  // with nullptr would then still hold, and the recorded failure is what reports the problem.
  json ok(const std::string& cmd, json args = json::object()) {
    auto r = call(cmd, std::move(args));
    EXPECT_TRUE(r.ok()) << cmd << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json();
  }
  // Returns the error text for comparison. An unexpected success gives an empty string, so a
  // following check of the message fails as well.
  std::string fails(const std::string& cmd, json args = json::object()) {
    auto r = call(cmd, std::move(args));
    EXPECT_FALSE(r.ok()) << cmd;
    return r.ok() ? "" : r.error();
  }
};

TEST_F(CommandsTest, HistoryCommandsAnswerDisplayOrderAndSave) {
  EXPECT_EQ(ok("get_clipboard_history"), json::array());
  // The rows are stored in neither pin nor time order, so the answer below can be right only if
  // the command sorts: pinned by pin time 9, 5, then unpinned by capture time 3, 1.
  with_store([](StoreData& s) {
    s.clipboard_history = {{"c1", "one", false, 1, 0}, {"p5", "five", true, 2, 5}, {"c3", "three", false, 3, 0},
                           {"p9", "nine", true, 4, 9}};
  });
  json h = ok("get_clipboard_history");
  std::vector<std::string> ids;
  for (const auto& it : h) ids.push_back(it["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"p9", "p5", "c3", "c1"}));
  EXPECT_EQ(h[0], (json{{"created_at", 4}, {"id", "p9"}, {"pinned", true}, {"pinned_at", 9}, {"text", "nine"}}));

  // An id that matches nothing still answers null and rewrites the file.
  EXPECT_FALSE(data_file_exists());
  EXPECT_EQ(ok("toggle_pin_clipboard_item", {{"id", "nothing"}}), nullptr);
  EXPECT_TRUE(data_file_exists());

  EXPECT_EQ(ok("delete_clipboard_item", {{"id", "c3"}}), nullptr);
  // Searches the raw file for the deleted text, which shows that the deletion reached the disk and
  // not just memory.
  EXPECT_EQ(data_file().find("three"), std::string::npos);
  EXPECT_EQ(ok("clear_clipboard_history"), nullptr);
  // The two left are p9 and p5: clearing removes c1 and spares pinned items.
  EXPECT_EQ(ok("get_clipboard_history").size(), 2u);
}

TEST_F(CommandsTest, FavouriteCommands) {
  EXPECT_EQ(fails("add_favorite_text", {{"name", "  "}, {"text", "x"}}), "名字和内容都不能为空");
  // A refused favourite must not cause a save, so there is still no file.
  EXPECT_FALSE(data_file_exists());
  EXPECT_EQ(ok("add_favorite_text", {{"name", " 名字 "}, {"text", " 内容 "}}), nullptr);
  json favs = ok("get_favorite_texts");
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0]["name"], "名字");
  EXPECT_EQ(favs[0]["text"], "内容");
  EXPECT_NE(data_file().find("内容"), std::string::npos);
  // Uses the id from the listing, since the id is made when the favourite is added and the add
  // command answers null.
  EXPECT_EQ(ok("delete_favorite_text", {{"id", favs[0]["id"]}}), nullptr);
  EXPECT_EQ(ok("get_favorite_texts"), json::array());
}

TEST_F(CommandsTest, EditingAFavouriteKeepsItsIdAndPlace) {
  // The creation times fall from 3 to 1, so the display order equals the stored order. If an edit
  // renewed the time, b would jump ahead of a and the checks on places below would catch it.
  const std::vector<FavoriteItem> stored = {{"a", "甲", "一", 3}, {"b", "乙", "二", 2}, {"c", "丙", "三", 1}};
  with_store([&](StoreData& s) { s.favorites = stored; });
  const auto edit = [](const char* id, const char* name, const char* text) {
    return json{{"id", id}, {"name", name}, {"text", text}};
  };

  // The first two edits name an existing id but are blank after trimming, the second through an
  // ideographic space. The other two have good contents and an id that matches nothing; an empty
  // id counts as unknown.
  const struct {
    json args;
    const char* error;
  } refused[] = {
      {edit("b", "乙", " \t\n"), "名字和内容都不能为空"},
      {edit("b", "\u3000", "二"), "名字和内容都不能为空"},
      {edit("nope", "n", "t"), "找不到这条常用文本，可能已被删除"},
      {edit("", "n", "t"), "找不到这条常用文本，可能已被删除"},
  };
  for (const auto& c : refused) EXPECT_EQ(fails("update_favorite_text", c.args), c.error) << c.args;
  // Compares the whole list, so a half-applied edit, such as a changed name with a refused text,
  // would show here.
  with_store([&](StoreData& s) { EXPECT_EQ(s.favorites, stored); });
  EXPECT_FALSE(data_file_exists());

  // Trimming touches the ends only: the line break inside the text must survive.
  EXPECT_EQ(ok("update_favorite_text", edit("b", " 新名字 ", "\u3000第一行\n第二行 ")), nullptr);
  const json favs = ok("get_favorite_texts");
  ASSERT_EQ(favs.size(), 3u);
  EXPECT_EQ(favs[0]["id"], "a");
  EXPECT_EQ(favs[1], (json{{"id", "b"}, {"name", "新名字"}, {"text", "第一行\n第二行"}, {"created_at", 2}}));
  EXPECT_EQ(favs[2]["id"], "c");
  // What a restart reads back.
  load();
  EXPECT_EQ(ok("get_favorite_texts"), favs);
}

TEST_F(CommandsTest, BadArgumentsAreRefusedBeforeAnyEffect) {
  // Each row has one bad argument, missing, of the wrong type or null, and names the key the
  // message must mention. A fault inside the settings object is reported under settings itself,
  // and one number in the shortcut list refuses the whole list. The row with ID shows that keys
  // are case-sensitive.
  const struct {
    const char* cmd;
    json args;
    const char* key;
  } cases[] = {
      {"delete_clipboard_item", json::object(), "id"},
      {"delete_clipboard_item", {{"id", 5}}, "id"},
      {"toggle_pin_clipboard_item", {{"id", nullptr}}, "id"},
      {"add_favorite_text", {{"name", "n"}}, "text"},
      {"add_favorite_text", {{"name", true}, {"text", "t"}}, "name"},
      {"update_favorite_text", {{"name", "n"}, {"text", "t"}}, "id"},
      {"update_favorite_text", {{"id", "x"}, {"name", 1}, {"text", "t"}}, "name"},
      {"update_favorite_text", {{"id", "x"}, {"name", "n"}, {"text", nullptr}}, "text"},
      {"delete_favorite_text", {{"ID", "x"}}, "id"},
      {"paste_text", {{"text", json::array()}}, "text"},
      {"filter_available_shortcuts", {{"shortcuts", "Alt+V"}}, "shortcuts"},
      {"filter_available_shortcuts", {{"shortcuts", {"Alt+V", 3}}}, "shortcuts"},
      {"save_settings", json::object(), "settings"},
      {"save_settings", {{"settings", {{"shortcut", 1}}}}, "settings"},
      {"fit_window_height", {{"height", "400"}}, "height"},
      {"set_autostart_enabled", {{"enabled", 1}}, "enabled"},
  };
  for (const auto& c : cases) {
    const std::string e = fails(c.cmd, c.args);
    EXPECT_NE(e.find(c.cmd), std::string::npos) << e;
    // The message puts the key in backquotes; searching with them keeps a key such as id from
    // matching inside another word.
    EXPECT_NE(e.find(std::string("`") + c.key + "`"), std::string::npos) << e;
  }
  // No row may have left a trace: no saved data, no clipboard write and no settings file. This
  // covers rows whose other arguments were good.
  EXPECT_FALSE(data_file_exists());
  EXPECT_TRUE(fp.clipboard.writes.empty());
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  EXPECT_EQ(fails("get_clipboard_history", json::array()).find("must be a JSON object") != std::string::npos, true);
  // Command names are matched exactly, including case.
  EXPECT_EQ(fails("Get_Clipboard_History"), "unknown command: Get_Clipboard_History");
}

// Both ends, 50 and 2000, are accepted, while 49.5 and 2000.5 are refused. A null error in a row
// marks an accepted height, which must reach the window unrounded, as 540.5 does.
TEST_F(CommandsTest, FitWindowHeightChecksItsRange) {
  const struct {
    double height;
    const char* error;
  } cases[] = {
      {49.5, "invalid fit height: 49.5"}, {50, nullptr},   {2000, nullptr},
      {2000.5, "invalid fit height: 2000.5"}, {366, nullptr}, {540.5, nullptr},
      {-1e21, "invalid fit height: -1000000000000000000000"},
      {0.1, "invalid fit height: 0.1"},
  };
  for (const auto& c : cases) {
    auto r = call("fit_window_height", {{"height", c.height}});
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(fp.shell.window.logical_height, c.height);
    }
  }
  // One line for each accepted height and none for the refused ones. Whole numbers print without a
  // decimal part, as in height=50.
  const auto printed = lines(out);
  EXPECT_EQ(printed, (std::vector<std::string>{"[fit_window_height] set height=50 (logical)",
                                               "[fit_window_height] set height=2000 (logical)",
                                               "[fit_window_height] set height=366 (logical)",
                                               "[fit_window_height] set height=540.5 (logical)"}));
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity()), "inf");
  // The printed form has enough digits to read back as the same double, so this value must not be
  // shortened to 0.3.
  EXPECT_EQ(format_number(0.30000000000000004), "0.30000000000000004");
  // The height used next is within range, so the missing window is the sole reason for the
  // refusal.
  fp.shell.has_window = false;
  EXPECT_EQ(fails("fit_window_height", {{"height", 400}}), "Window not found");
}

TEST_F(CommandsTest, FirstRunAppInfoAndShortcut) {
  EXPECT_EQ(ok("is_first_run"), true);
  EXPECT_EQ(ok("complete_first_run"), nullptr);
  EXPECT_EQ(ok("is_first_run"), false);
  EXPECT_EQ(ok("get_app_info"), (json{{"name", "tidemark"}, {"version", "1.0.4"}, {"identifier", "com.ferngate.app"}}));
  // An unset name is still present in the answer as null, so the page finds the member either way.
  app.config.name.reset();
  EXPECT_EQ(ok("get_app_info")["name"], nullptr);
  EXPECT_EQ(ok("get_global_shortcut"), nullptr);
  // The registered shortcut and the saved settings are separate values: setting the first leaves
  // the shortcut in get_settings null, as the last check shows.
  with_store([](StoreData& s) { s.registered_shortcut = "Alt+V"; });
  EXPECT_EQ(ok("get_global_shortcut"), "Alt+V");
  EXPECT_EQ(ok("get_settings"), (json{{"shortcut", nullptr}, {"theme", nullptr}}));
}

TEST_F(CommandsTest, AutostartAndRestartGoToThePlatform) {
  EXPECT_EQ(ok("get_autostart_enabled"), false);
  EXPECT_EQ(ok("set_autostart_enabled", {{"enabled", true}}), nullptr);
  EXPECT_EQ(ok("get_autostart_enabled"), true);
  // The fake now fails both writing and reading, and the command must hand on the platform's
  // message unchanged.
  fp.autostart.error = "cannot write the autostart entry";
  EXPECT_EQ(fails("set_autostart_enabled", {{"enabled", false}}), "cannot write the autostart entry");
  EXPECT_EQ(fails("get_autostart_enabled"), "cannot write the autostart entry");
  ok("restart_app");
  EXPECT_EQ(fp.shell.restarts, 1);
  fp.shell.restart_error = "cannot restart /opt/tidemark: No such file or directory (os error 2)";
  EXPECT_EQ(fails("restart_app"), *fp.shell.restart_error);
}

TEST_F(CommandsTest, DesktopSupportPassesTheShellsCodesOn) {
  // A shell that knows nothing better says everything works.
  const json works = {{"works", true}, {"reason", ""}};
  EXPECT_EQ(ok("get_desktop_support"), (json{{"session", ""}, {"compositor", ""}, {"shortcut", works},
                                             {"double_tap", works}, {"paste", works}, {"place", works}}));
  // Codes and names must arrive exactly as the shell gave them. A reason can accompany a facility
  // that works, as with paste, so works must not be derived from an empty reason.
  fp.shell.support = {.session = "Wayland",
                      .compositor = "sway",
                      .shortcut = {false, "compositor-binding"},
                      .double_tap = {false, "no-global-keys"},
                      .paste = {true, "focus-return-only"},
                      .place = {false, "no-layer-shell"}};
  EXPECT_EQ(ok("get_desktop_support"), json::parse(R"({"session":"Wayland","compositor":"sway",
      "shortcut":{"works":false,"reason":"compositor-binding"},"double_tap":{"works":false,"reason":"no-global-keys"},
      "paste":{"works":true,"reason":"focus-return-only"},"place":{"works":false,"reason":"no-layer-shell"}})"));
  // No arguments to take, extra ones are passed over; a call without an object is refused.
  EXPECT_EQ(ok("get_desktop_support", {{"session", "X11"}})["session"], "Wayland");
  EXPECT_NE(fails("get_desktop_support", json::array()).find("get_desktop_support: the arguments must be a JSON object"),
            std::string::npos);
}

TEST_F(CommandsTest, SaveSettingsStoresThemeAndReRegistersOnlyOnChange) {
  // Sets up both halves of an existing registration: the text in the store and the chord held by
  // the platform. The log is then cleared so that it shows only what the saves below do.
  with_store([](StoreData& s) { s.registered_shortcut = "Alt+Space"; });
  ASSERT_TRUE(fp.hotkeys.register_chord({MOD_ALT, Key::Space}, nullptr).ok());
  fp.hotkeys.log.clear();

  EXPECT_EQ(ok("save_settings", {{"settings", {{"shortcut", "Alt+Space"}, {"theme", "dark"}}}}), "Alt+Space");
  // Saving the shortcut that is already registered must not touch the platform, even though the
  // theme changes.
  EXPECT_TRUE(fp.hotkeys.log.empty());
  // Compares exact bytes: two-space indentation and no line break at the end.
  EXPECT_EQ(read_bytes(data_dir() / "settings.json"), "{\n  \"shortcut\": \"Alt+Space\",\n  \"theme\": \"dark\"\n}");

  // The shortcut is invalid but the theme is not; the save must be refused as a whole.
  EXPECT_EQ(fails("save_settings", {{"settings", {{"shortcut", "Ctrl+Hyper"}, {"theme", "light"}}}}),
            "快捷键格式无效: Ctrl+Hyper");
  EXPECT_EQ(ok("get_settings")["theme"], "dark");  // nothing stored, the theme included

  // A missing member counts as null: the registration is removed.
  EXPECT_EQ(ok("save_settings", {{"settings", {{"theme", "light"}}}}), nullptr);
  // Removal has to reach three places: the platform's registration, checked here, the saved
  // settings and the store's registered shortcut.
  EXPECT_FALSE(fp.hotkeys.holds({MOD_ALT, Key::Space}));
  EXPECT_EQ(ok("get_settings"), (json{{"shortcut", nullptr}, {"theme", "light"}}));
  EXPECT_EQ(ok("get_global_shortcut"), nullptr);
}

TEST_F(CommandsTest, PasteLeavesTheHistoryAlone) {
  // Leaves b in front of a. If pasting a counted as a new capture, a would move to the front and
  // the comparison below would fail.
  with_store([](StoreData& s) { capture_text(s, "a"), capture_text(s, "b"); });
  const json before = ok("get_clipboard_history");
  EXPECT_EQ(ok("paste_text", {{"text", "a"}}), nullptr);
  EXPECT_EQ(ok("get_clipboard_history"), before);
  EXPECT_FALSE(data_file_exists());
}

TEST_F(CommandsTest, APoisonedStateFailsEveryStateCommand) {
  // The exception unwinds past the held lock, which marks the state as poisoned. It is caught here
  // so that the test itself goes on.
  try {
    auto lock = app.state->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  for (const char* cmd : {"get_clipboard_history", "clear_clipboard_history", "get_favorite_texts", "is_first_run",
                          "complete_first_run", "get_global_shortcut", "get_settings"})
    EXPECT_EQ(fails(cmd), "poisoned lock: another task failed inside") << cmd;
  // This call and the next two carry well-formed arguments, so the refusal comes from the lock and
  // not from the argument check.
  EXPECT_EQ(fails("paste_text", {{"text", "x"}}), "poisoned lock: another task failed inside");
  EXPECT_EQ(fails("filter_available_shortcuts", {{"shortcuts", {"Alt+V"}}}), "poisoned lock: another task failed inside");
  EXPECT_EQ(fails("save_settings", {{"settings", json::object()}}), "poisoned lock: another task failed inside");
  // Commands that do not need the state still answer.
  EXPECT_EQ(ok("get_app_info")["version"], "1.0.4");
  EXPECT_EQ(ok("fit_window_height", {{"height", 300}}), nullptr);
  EXPECT_EQ(ok("get_desktop_support")["shortcut"]["works"], true);
}

TEST(Bridge, ParsesCallsAndRefusesMalformedOnes) {
  auto c = parse_bridge_message(R"({"id":7,"cmd":"paste_text","args":{"text":"x"}})");
  ASSERT_TRUE(c.ok());
  // An id may be a whole number or a string, and comes back unchanged in the answer so the page
  // can match it to its call.
  EXPECT_EQ(c->id, 7);
  EXPECT_EQ(c->cmd, "paste_text");
  EXPECT_EQ(c->args["text"], "x");
  auto no_args = parse_bridge_message(R"({"id":"a","cmd":"get_settings"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, json::object());
  // Covers text that is not an object, a missing id or cmd, wrong types, a fractional id,
  // arguments in an array, a repeated key and bytes that are not UTF-8. The repeated key matters
  // because a lenient parser would silently keep one of the two.
  for (const char* bad : {"", "nonsense", "[]", R"({"cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":2})",
                          R"({"id":1.5,"cmd":"x"})", R"({"id":1,"cmd":"x","args":[1]})",
                          R"({"id":1,"cmd":"x","cmd":"y"})", "{\"id\":1,\"cmd\":\"\xFF\"}"}) {
    auto r = parse_bridge_message(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // With 0 as its start, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(r.error().rfind("malformed bridge message: ", 0), 0u) << r.error();
  }
  EXPECT_EQ(bridge_answer(3, Result<json>(json{1, 2})), R"({"id":3,"ok":true,"value":[1,2]})");
  EXPECT_EQ(bridge_answer("k", Result<json>(Error{"名字和内容都不能为空"})), R"({"error":"名字和内容都不能为空","id":"k","ok":false})");
  EXPECT_EQ(bridge_event("clipboard-update"), R"({"event":"clipboard-update","payload":null})");
}


// Every command the page's scripts send must be in the table: a name dropped
// from it would leave a button that silently does nothing.
TEST_F(CommandsTest, EveryCommandThePageSendsIsInTheTable) {
  // Finds names written as a single-quoted literal directly after call( or change(. A name in
  // double quotes or in a variable escapes this check.
  const std::regex sent(R"((?:call|change)\(\s*'([a-z_]+)')");
  std::set<std::string> names;
  // Looks at the ui directory itself and does not descend into subdirectories.
  for (const auto& entry : fs::directory_iterator(fs::path(TIDEMARK_SOURCE_DIR) / "ui")) {
    if (entry.path().extension() != ".js") continue;
    const std::string script = read_bytes(entry.path());
    for (std::sregex_iterator it(script.begin(), script.end(), sent), end; it != end; ++it) names.insert((*it)[1]);
  }
  // Without a minimum, a moved directory or a changed calling style would give an empty set and
  // the loop below would pass without checking anything.
  ASSERT_GE(names.size(), 15u) << "the page's calls were not found in ui/*.js";

  // A well-formed call of each, where it takes arguments.
  const std::map<std::string, json> args = {
      {"delete_clipboard_item", {{"id", "x"}}},
      {"toggle_pin_clipboard_item", {{"id", "x"}}},
      {"add_favorite_text", {{"name", "n"}, {"text", "t"}}},
      {"update_favorite_text", {{"id", "kept"}, {"name", "n"}, {"text", "t"}}},
      {"delete_favorite_text", {{"id", "x"}}},
      {"paste_text", {{"text", "t"}}},
      {"filter_available_shortcuts", {{"shortcuts", json::array({"Alt+V"})}}},
      {"save_settings", {{"settings", {{"shortcut", nullptr}, {"theme", "dark"}}}}},
      {"fit_window_height", {{"height", 300}}},
      {"set_autostart_enabled", {{"enabled", false}}},
      {"set_source_ignored", {{"id", "/usr/bin/keepassxc"}, {"ignored", true}}},
  };
  // An edit needs a favourite to change.
  with_store([](StoreData& s) { s.favorites = {{"kept", "n", "t", 1}}; });
  const auto table = command_names();
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(table.begin(), table.end(), name), table.end());
    // A name without a row is sent with an empty object, so a new command that needs arguments
    // must get a row above.
    auto a = args.count(name) ? args.at(name) : json::object();
    // The calls share one state and run in alphabetical order. The earlier delete_favorite_text
    // uses id x, which leaves the favourite named kept for the edit.
    auto r = call(name, a);
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

}  // namespace
}  // namespace tidemark::testing
