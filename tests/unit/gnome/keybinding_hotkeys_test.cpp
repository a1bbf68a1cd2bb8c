// The launcher's shortcut as a GNOME custom keybinding, on GNOME's own
// settings schemas with settings kept in memory (GSETTINGS_BACKEND=memory):
// written, replaced and removed, a chord GNOME or the user already binds
// refused, and the user's other keybindings never touched.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/gnome/keybinding_hotkeys.h"

namespace tidemark::testing {
namespace {

using gnome_shell::GnomeKeybindingHotKeys;

constexpr const char* MEDIA = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* CUSTOM = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* USERS = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

std::vector<std::string> list() {
  GSettings* media = g_settings_new(MEDIA);
  gchar** paths = g_settings_get_strv(media, "custom-keybindings");
  std::vector<std::string> out;
  for (gchar** p = paths; *p; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  g_object_unref(media);
  return out;
}

std::string custom_key(const char* path, const char* key) {
  GSettings* s = g_settings_new_with_path(CUSTOM, path);
  gchar* v = g_settings_get_string(s, key);
  std::string out = v;
  g_free(v);
  g_object_unref(s);
  return out;
}

void set_custom(const char* path, const char* name, const char* binding) {
  GSettings* s = g_settings_new_with_path(CUSTOM, path);
  g_settings_set_string(s, "name", name);
  g_settings_set_string(s, "command", "backup-now");
  g_settings_set_string(s, "binding", binding);
  g_object_unref(s);
  GSettings* media = g_settings_new(MEDIA);
  const gchar* paths[] = {path, nullptr};
  g_settings_set_strv(media, "custom-keybindings", paths);
  g_object_unref(media);
}

class GnomeKeybinding : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GnomeKeybindingHotKeys::available()) GTEST_SKIP() << "GNOME's media-keys settings schemas are not installed";
    ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "memory") << "these tests would write the user's own settings";
    set_custom(USERS, "backup", "<Control><Alt>b");
  }
  void TearDown() override {
    GSettings* media = g_settings_new(MEDIA);
    g_settings_reset(media, "custom-keybindings");
    g_object_unref(media);
  }
  GnomeKeybindingHotKeys keys{"'/opt/tide mark/tidemark' --toggle"};
  static void none(const KeyChord&, KeyState) {}
};

const KeyChord ALT_V{MOD_ALT, Key::KeyV}, CTRL_ALT_B{MOD_CONTROL | MOD_ALT, Key::KeyB},
    SUPER_SPACE{MOD_SUPER, Key::Space}, CTRL_SHIFT_F1{MOD_CONTROL | MOD_SHIFT, Key::F1}, ALT_SPACE{MOD_ALT, Key::Space};

TEST_F(GnomeKeybinding, WrittenReplacedAndRemovedBesideTheUsersOwn) {
  ASSERT_TRUE(keys.register_chord(ALT_V, none).ok());
  EXPECT_EQ(list(), (std::vector<std::string>{USERS, GnomeKeybindingHotKeys::PATH}));
  EXPECT_EQ(custom_key(GnomeKeybindingHotKeys::PATH, "binding"), "<Alt>v");
  EXPECT_EQ(custom_key(GnomeKeybindingHotKeys::PATH, "command"), "'/opt/tide mark/tidemark' --toggle");
  EXPECT_EQ(custom_key(GnomeKeybindingHotKeys::PATH, "name"), "tidemark");

  // A change registers the new chord before it lets the old one go.
  ASSERT_TRUE(keys.register_chord(CTRL_SHIFT_F1, none).ok());
  ASSERT_TRUE(keys.unregister_chord(ALT_V).ok());
  EXPECT_EQ(custom_key(GnomeKeybindingHotKeys::PATH, "binding"), "<Control><Shift>F1");
  EXPECT_EQ(list().size(), 2u);

  // No shortcut: only tidemark's entry goes.
  ASSERT_TRUE(keys.unregister_chord(CTRL_SHIFT_F1).ok());
  EXPECT_EQ(list(), (std::vector<std::string>{USERS}));
  EXPECT_EQ(custom_key(GnomeKeybindingHotKeys::PATH, "binding"), "");
  EXPECT_EQ(custom_key(USERS, "binding"), "<Control><Alt>b");
  EXPECT_FALSE(keys.unregister_chord(CTRL_SHIFT_F1).ok());
}

TEST_F(GnomeKeybinding, AChordGnomeOrTheUserAlreadyBindsIsHeldElsewhere) {
  // Alt+Space opens GNOME's window menu; Super+Space switches the input source.
  for (const KeyChord& held : {ALT_SPACE, SUPER_SPACE, CTRL_ALT_B}) {
    auto r = keys.register_chord(held, none);
    ASSERT_FALSE(r.ok()) << gnome_shell::gnome_accelerator(held).value_or("?");
    EXPECT_NE(r.error().find("already used by"), std::string::npos) << r.error();
    EXPECT_FALSE(keys.probe_chord(held).ok());
  }
  auto by_user = keys.register_chord(CTRL_ALT_B, none);
  EXPECT_NE(by_user.error().find("\"backup\""), std::string::npos) << by_user.error();
  EXPECT_EQ(list(), (std::vector<std::string>{USERS}));

  // The probe answers from GNOME's bindings and writes nothing.
  EXPECT_TRUE(keys.probe_chord(ALT_V).ok());
  EXPECT_EQ(list(), (std::vector<std::string>{USERS}));
  // A chord this program holds already is refused, as everywhere.
  ASSERT_TRUE(keys.register_chord(ALT_V, none).ok());
  EXPECT_FALSE(keys.register_chord(ALT_V, none).ok());
  EXPECT_FALSE(keys.probe_chord(ALT_V).ok());
  // Its own entry from an earlier run does not hold the chord against it.
  GnomeKeybindingHotKeys next_run{"tidemark --toggle"};
  EXPECT_TRUE(next_run.register_chord(ALT_V, none).ok());
}

TEST_F(GnomeKeybinding, ForgetRemovesOnlyTidemarksEntry) {
  EXPECT_FALSE(GnomeKeybindingHotKeys::forget().value());
  ASSERT_TRUE(keys.register_chord(ALT_V, none).ok());
  EXPECT_TRUE(GnomeKeybindingHotKeys::forget().value());
  EXPECT_EQ(list(), (std::vector<std::string>{USERS}));
  EXPECT_EQ(custom_key(USERS, "name"), "backup");
}

TEST(GnomeAccelerator, ChordsAndComparisons) {
  EXPECT_EQ(gnome_shell::gnome_accelerator(KeyChord{MOD_CONTROL | MOD_ALT, Key::KeyV}), "<Control><Alt>v");
  EXPECT_EQ(gnome_shell::gnome_accelerator(KeyChord{MOD_SUPER | MOD_SHIFT, Key::Enter}), "<Shift><Super>Return");
  EXPECT_EQ(gnome_shell::gnome_accelerator(KeyChord{0, Key::KeyV}), std::nullopt);
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"<Primary><Alt>V", "<Control><Alt>v", true},
      {"<Ctrl><Mod1>v", "<Alt><Control>v", true},
      {"<Super>space", "<Mod4>Space", true},
      {"<Alt>v", "<Shift><Alt>v", false},
      {"<Alt>v", "v", false},
      {"disabled", "disabled", false},
      {"", "", false},
      {"<Alt", "<Alt>v", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gnome_shell::same_accelerator(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tidemark::testing
