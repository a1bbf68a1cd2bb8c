#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/page_bridge.h"

namespace tidemark::testing {
namespace {

struct PageBridgeTest : AppFixture {
  std::vector<std::string> delivered;
  PageBridge bridge{[this](const std::string& c, const json& a) { return dispatch(app, c, a); },
                    [this](const std::string& m) { delivered.push_back(m); }};

  void SetUp() override {
    load();
    bridge.set_window(&fp.shell.window);
  }
  json answer(const json& call) { return json::parse(bridge.handle(call.dump())); }
  json ok(const std::string& cmd, json args = json::object()) {
    json a = answer({{"id", 7}, {"cmd", cmd}, {"args", std::move(args)}});
    EXPECT_EQ(a["id"], 7);
    EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
    return a["value"];
  }
  static std::string event(const char* name) { return json{{"event", name}, {"payload", nullptr}}.dump(); }
};

TEST_F(PageBridgeTest, CommandsAndBadMessagesAnswerInTheWireForm) {
  EXPECT_EQ(ok("get_app_info")["identifier"], "com.ferngate.app");
  json unknown = answer({{"id", "a"}, {"cmd", "no_such_command"}});
  EXPECT_EQ(unknown, (json{{"id", "a"}, {"ok", false}, {"error", "unknown command: no_such_command"}}));
  json bad = json::parse(bridge.handle("{\"id\": 1, \"cmd\": 5}"));
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_TRUE(bad["id"].is_null());
  EXPECT_NE(bad["error"].get<std::string>().find("malformed bridge message"), std::string::npos);
}

// Events wait for the page to listen by name, once each and in order; a new
// document listens afresh.
TEST_F(PageBridgeTest, EventsAreHeldUntilThePageListens) {
  bridge.emit("no-shortcut");
  bridge.emit("first-run");
  bridge.emit("no-shortcut");
  EXPECT_TRUE(delivered.empty());

  ok("__page.listen", {{"event", "first-run"}});
  EXPECT_EQ(delivered, std::vector<std::string>{event("first-run")});
  ok("__page.listen", {{"event", "no-shortcut"}});
  EXPECT_EQ(delivered, (std::vector<std::string>{event("first-run"), event("no-shortcut")}));

  bridge.emit("no-shortcut");  // listened: goes at once
  EXPECT_EQ(delivered.size(), 3u);
  ok("__page.unlisten", {{"event", "no-shortcut"}});
  bridge.emit("no-shortcut");
  EXPECT_EQ(delivered.size(), 3u);

  bridge.page_reset();
  bridge.emit("first-run");
  EXPECT_EQ(delivered.size(), 3u);
  ok("__page.listen", {{"event", "first-run"}});
  EXPECT_EQ(delivered.back(), event("first-run"));

  bridge.focus_changed(true);
  EXPECT_EQ(json::parse(delivered.back()), (json{{"focus", true}}));
}

TEST_F(PageBridgeTest, WindowFacilityReachesTheWindow) {
  auto& w = fp.shell.window;
  w.visible = true;
  ok("__window.set_always_on_top", {{"flag", true}});
  EXPECT_TRUE(w.always_on_top);
  ok("__window.start_resize_dragging", {{"direction", "NorthWest"}});
  EXPECT_EQ(w.resize_edge, ResizeEdge::NorthWest);
  ok("__window.toggle_maximize");
  EXPECT_TRUE(w.maximized);
  w.focused = true;
  EXPECT_EQ(ok("__window.is_focused"), true);
  EXPECT_EQ(ok("__window.is_visible"), true);
  ok("__window.hide");
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(ok("__window.is_visible"), false);

  const std::pair<json, std::string> refused[] = {
      {{{"id", 1}, {"cmd", "__window.start_resize_dragging"}, {"args", {{"direction", "Up"}}}},
       "startResizeDragging: unknown direction"},
      {{{"id", 1}, {"cmd", "__window.set_always_on_top"}, {"args", {{"flag", "yes"}}}},
       "setAlwaysOnTop: `flag` must be a boolean"},
      {{{"id", 1}, {"cmd", "__window.fly"}}, "unknown window operation: __window.fly"},
      {{{"id", 1}, {"cmd", "__page.listen"}, {"args", {{"event", 3}}}}, "__page.listen: `event` must be a string"},
  };
  for (const auto& [call, error] : refused) EXPECT_EQ(answer(call)["error"], error) << call.dump();

  bridge.set_window(nullptr);
  EXPECT_EQ(answer({{"id", 1}, {"cmd", "__window.hide"}})["error"], "Window not found");
}

}  // namespace
}  // namespace tidemark::testing
