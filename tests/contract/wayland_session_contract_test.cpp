// The contract suites on the compositor wayland_main.cpp starts (headless
// sway or KWin, by how this is built): the clipboard through the
// compositor's own data-control, with wl-copy as the other program, and
// what the compositor offers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard_contract.h"
#include "eventually.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/compositor.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

extern char** environ;

namespace tidemark::contract {
namespace {

using wayland_shell::WaylandClipboard;

// Runs a program with `input` on its stdin and waits for its first process.
void run_with_input(const std::vector<std::string>& args, std::string_view input) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its background process tells of the session's end on stderr.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (spawned != 0) ::close(in[1]);
  ASSERT_EQ(spawned, 0) << args[0] << " could not be started";
  for (std::size_t off = 0; off < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " failed";
}

// Another Wayland client's copy: wl-copy sets the selection, serves it from a
// background process of its own and ends when a later copy replaces it.
void wl_copy(std::string_view bytes, const std::string& type) { run_with_input({"wl-copy", "--type", type}, bytes); }

// The clipboard on the session's compositor: one for the process, as in the program.
WaylandClipboard& session_clipboard() {
  static WaylandClipboard shared;
  return shared;
}

// A second client of our own, for copies wl-copy cannot make (several
// types at once). It lives as long as the process: its end would empty the
// clipboard, a change a later test could mistake for its own.
WaylandClipboard& session_other_client() {
  static WaylandClipboard shared;
  return shared;
}

struct SessionClipboardFixture {
  static constexpr const char* NAME = TIDEMARK_COMPOSITOR "DataControl";
  Clipboard& clipboard() { return session_clipboard(); }
  void write_elsewhere(std::string_view bytes) { wl_copy(bytes, "text/plain;charset=utf-8"); }
  void write_elsewhere_without_text() { wl_copy("\x89PNG\r\n\x1a\n", "image/png"); }
};

using WaylandClipboards = ::testing::Types<SessionClipboardFixture>;
INSTANTIATE_TYPED_TEST_SUITE_P(Wayland, ClipboardContract, WaylandClipboards, FixtureName);

// Waits for the clipboard to tell of a change made by `write`.
template <typename Write>
bool changes_after(Clipboard& c, Write write) {
  const std::uint32_t before = c.sequence_number();
  write();
  return eventually([&] { return c.sequence_number() != before; });
}

TEST(WaylandClipboard, PasswordManagersMarkedSecretsAreNotRead) {
  WaylandClipboard& password_manager = session_other_client();
  const struct {
    std::optional<std::string> hint;
    std::optional<std::string> read;
  } cases[] = {
      {std::nullopt, "hunter2"},
      {"secret", std::nullopt},
      {"secret\n", std::nullopt},
      {"public", "hunter2"},
  };
  for (const auto& c : cases) {
    std::vector<WaylandClipboard::Offered> offers = {{"text/plain;charset=utf-8", "hunter2"}};
    if (c.hint) offers.push_back({"x-kde-passwordManagerHint", *c.hint});
    ASSERT_TRUE(changes_after(session_clipboard(), [&] { ASSERT_TRUE(password_manager.set_selection(offers).ok()); }));
    EXPECT_EQ(session_clipboard().read_text(), c.read) << "hint: " << c.hint.value_or("(none)");
  }
}

// Another client's primary selection, set through data-control: wlr's
// (version 2) or ext's, whichever the compositor offers (KWin 6 offers ext
// alone). Not wl-copy: it takes the primary selection for unsupported unless
// the compositor tells a new client of one, which KWin 5.27 does not while
// none is set. Never read here, so it serves nothing; it ends with the object.
class PrimarySelection {
 public:
  explicit PrimarySelection(const char* mime_type) {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &LISTENER, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (!seat_) return;
    if (wlr_) {
      auto* device = zwlr_data_control_manager_v1_get_data_device(wlr_, seat_);
      auto* source = zwlr_data_control_manager_v1_create_data_source(wlr_);
      zwlr_data_control_source_v1_offer(source, mime_type);
      zwlr_data_control_device_v1_set_primary_selection(device, source);
    } else if (ext_) {
      auto* device = ext_data_control_manager_v1_get_data_device(ext_, seat_);
      auto* source = ext_data_control_manager_v1_create_data_source(ext_);
      ext_data_control_source_v1_offer(source, mime_type);
      ext_data_control_device_v1_set_primary_selection(device, source);
    } else {
      return;
    }
    set_ = wl_display_roundtrip(display_) >= 0;
  }
  ~PrimarySelection() {
    if (display_) wl_display_disconnect(display_);
  }
  PrimarySelection(const PrimarySelection&) = delete;
  PrimarySelection& operator=(const PrimarySelection&) = delete;
  // The compositor has it (no protocol error).
  bool set() const { return set_; }

 private:
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<PrimarySelection*>(data);
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && version >= 2)
      self->wlr_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
    else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0)
      self->ext_ = static_cast<ext_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener LISTENER = {global, global_remove};

  wl_display* display_ = nullptr;
  zwlr_data_control_manager_v1* wlr_ = nullptr;
  ext_data_control_manager_v1* ext_ = nullptr;
  wl_seat* seat_ = nullptr;
  bool set_ = false;
};

TEST(WaylandClipboard, ThePrimarySelectionIsNoCopy) {
  WaylandClipboard& c = session_clipboard();
  ASSERT_TRUE(changes_after(c, [] { wl_copy("on the clipboard", "text/plain;charset=utf-8"); }));
  const std::uint32_t before = c.sequence_number();
  PrimarySelection selected("text/plain;charset=utf-8");
  ASSERT_TRUE(selected.set()) << "no primary selection through data-control (wlr version 2 or ext)";
  // Events come in order: once this copy has been told, the primary one was too.
  wl_copy("copied after selecting", "text/plain;charset=utf-8");
  ASSERT_TRUE(eventually([&] { return c.sequence_number() != before; }));
  EXPECT_EQ(c.sequence_number(), before + 1) << "the primary selection counted as a change";
  EXPECT_EQ(c.read_text(), "copied after selecting");
}

TEST(WaylandClipboard, TextTypesAreReadBestFirst) {
  WaylandClipboard& other = session_other_client();
  const struct {
    std::vector<WaylandClipboard::Offered> offers;
    std::optional<std::string> read;
  } cases[] = {
      {{{"text/html", "<b>x</b>"}, {"UTF8_STRING", "utf8 中"}, {"text/plain;charset=utf-8", "best 中"}}, "best 中"},
      {{{"TEXT", "text"}, {"text/plain", "plain 中"}}, "plain 中"},
      {{{"text/plain; charset=UTF-8", "spelt otherwise 中"}}, "spelt otherwise 中"},
      {{{"STRING", "caf\xe9"}}, "café"},
      {{{"text/plain;charset=utf-8", "bad \xff byte"}}, "bad \xef\xbf\xbd byte"},
      {{{"text/html", "<b>x</b>"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(changes_after(session_clipboard(), [&] { ASSERT_TRUE(other.set_selection(c.offers).ok()); }));
    EXPECT_EQ(session_clipboard().read_text(), c.read) << "first offered: " << c.offers.front().mime_type;
  }
}

TEST(WaylandClipboard, AnOwnerThatNeverAnswersGivesNothingAndTheNextCopyIsRead) {
  WaylandClipboard& c = session_clipboard();
  // wl-copy in the foreground, so that it can be stopped while it owns the selection.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", "never sent", nullptr};
  pid_t owner = 0;
  const std::uint32_t before = c.sequence_number();
  const int spawned = posix_spawnp(&owner, "wl-copy", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // Its own answer tells that the selection is its, not an earlier change.
  ASSERT_TRUE(eventually([&] { return c.sequence_number() != before && c.read_text() == "never sent"; }));
  ::kill(owner, SIGSTOP);
  EXPECT_EQ(c.read_text(), std::nullopt);
  // Its end empties the clipboard, which is a change of its own.
  ASSERT_TRUE(changes_after(c, [&] {
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
  }));

  ASSERT_TRUE(changes_after(c, [] { wl_copy("after the stuck one", "text/plain;charset=utf-8"); }));
  EXPECT_EQ(c.read_text(), "after the stuck one");
}

// What the start will decide from: the registry as the compositor fills it.
TEST(WaylandCompositor, OffersAreReadFromTheRegistry) {
  using wayland_shell::CompositorOffers;
  using wayland_shell::probe_compositor;
  // As measured on Debian 12's sway 1.7 and KWin 5.27. KWin keeps its fake
  // input and window management for programs whose desktop entry asks for
  // them, which this one has none of.
  const struct {
    std::string_view compositor;
    std::vector<bool CompositorOffers::*> offered, withheld;
  } expected[] = {
      {"Sway",
       {&CompositorOffers::wlr_data_control, &CompositorOffers::virtual_keyboard, &CompositorOffers::foreign_toplevel,
        &CompositorOffers::layer_shell},
       {&CompositorOffers::kde_fake_input, &CompositorOffers::plasma_window_management}},
      // wlr's data-control (5.27) or ext's (6): data_control() above.
      {"KWin", {&CompositorOffers::layer_shell},
       {&CompositorOffers::kde_fake_input, &CompositorOffers::plasma_window_management}},
  };
  const auto offers = probe_compositor();
  ASSERT_TRUE(offers.has_value());
  EXPECT_TRUE(offers->data_control()) << offers->describe();
  for (const auto& e : expected) {
    if (e.compositor != TIDEMARK_COMPOSITOR) continue;
    for (const auto field : e.offered) EXPECT_TRUE((*offers).*field) << "offers: " << offers->describe();
    for (const auto field : e.withheld) EXPECT_FALSE((*offers).*field) << "offers: " << offers->describe();
  }
}

}  // namespace
}  // namespace tidemark::contract
