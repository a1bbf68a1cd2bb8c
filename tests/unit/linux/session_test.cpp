// The single-instance key and the log-on entry: plain files and sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../fixture.h"
#include "platform/linux/own_program.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/autostart.h"

namespace tidemark::testing {
namespace {

using linux_shell::SingleInstance;
using linux_shell::XdgAutostart;

TEST(Autostart, ExecLineQuotesAsDesktopEntriesRequire) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tidemark", "/usr/bin/tidemark --autostart"},
      {"/opt/my apps/tidemark", "\"/opt/my apps/tidemark\" --autostart"},
      {"/x/$y", "\"/x/\\\\$y\" --autostart"},
      {"/x/a\"b", "\"/x/a\\\\\"b\" --autostart"},
      {"/x/100%", "\"/x/100%%\" --autostart"},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgAutostart::exec_line(c.program, {"--autostart"}), c.exec) << c.program;
}

// Turning it on and off is the contract suite's; here, what the entry says.
TEST(Autostart, TheEntryStartsTheProgramAndDisableRemovesIt) {
  TempDir tmp;
  const fs::path entry = tmp.path() / "config" / "autostart" / "com.ferngate.app.desktop";
  XdgAutostart a(entry, "/usr/bin/tidemark", {"--autostart"});
  ASSERT_TRUE(a.enable().ok());
  const std::string text = read_bytes(entry);
  EXPECT_NE(text.find("\nExec=/usr/bin/tidemark --autostart\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(fs::exists(entry));

  // An entry switched off by the session counts as off.
  write_bytes(entry, "[Desktop Entry]\nExec=x\nHidden=true\n");
  EXPECT_EQ(a.is_enabled().value(), false);

  // A file where the folder should be: the error says what happened.
  XdgAutostart blocked(tmp.path() / "config" / "autostart" / "com.ferngate.app.desktop" / "x.desktop", "/p", {});
  auto r = blocked.enable();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot"), std::string::npos) << r.error();
}

// The hand-over and the release are the contract suite's; here, what a killed
// instance and a shared /tmp leave behind.
TEST(SingleInstanceKey, AKilledInstanceBlocksNothing) {
  TempDir tmp;
  const pid_t child = ::fork();
  if (child == 0) {
    auto mine = SingleInstance::acquire(tmp.path(), "k");
    if (!mine.ok() || !mine->primary()) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  // Wait until the child holds the key.
  for (int i = 0; i < 200 && !fs::exists(tmp.path() / "k.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto blocked = SingleInstance::acquire(tmp.path(), "k");
  ASSERT_TRUE(blocked.ok());
  EXPECT_FALSE(blocked->primary());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(tmp.path() / "k.sock"));  // left behind
  auto next = SingleInstance::acquire(tmp.path(), "k");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->primary());
  // A hand-over to nobody fails within its deadline instead of hanging.
  auto orphan = SingleInstance::acquire(tmp.path(), "k");
  next->release();
  EXPECT_FALSE(orphan->hand_over({{}, "/"}, 300).ok());
}

TEST(SingleInstanceKey, ItsFallbackFolderMustBePrivate) {
  TempDir tmp;
  const fs::path mine = tmp.path() / "mine";
  auto made = linux_shell::private_folder(mine);
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(linux_shell::private_folder(mine).ok());  // found again

  // What someone else may have put there first.
  const fs::path open_to_all = tmp.path() / "open";
  fs::create_directory(open_to_all);
  ::chmod(open_to_all.c_str(), 0777);
  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(mine, link);
  const fs::path file = tmp.path() / "file";
  write_bytes(file, "x");
  for (const fs::path& p : {open_to_all, link, file}) {
    auto r = linux_shell::private_folder(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_NE(r.error().find("not a folder private to this user"), std::string::npos) << r.error();
  }
  if (::getuid() == 0) {
    const fs::path theirs = tmp.path() / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(linux_shell::private_folder(theirs).ok());
  }
}

TEST(OwnProgram, AReplacedProgramIsNamedByItsPath) {
  TempDir tmp;
  const fs::path program = tmp.path() / "tidemark";
  const std::string deleted = program.string() + " (deleted)";
  EXPECT_EQ(linux_shell::live_program_path(program), program);
  // The old file was replaced by an upgrade: the new one is at the path.
  write_bytes(program, "new");
  EXPECT_EQ(linux_shell::live_program_path(deleted), program);
  // Removed, not replaced: nothing to name but what the link says.
  fs::remove(program);
  EXPECT_EQ(linux_shell::live_program_path(deleted), fs::path(deleted));
  // A file really called so keeps its name.
  write_bytes(program, "x");
  write_bytes(deleted, "y");
  EXPECT_EQ(linux_shell::live_program_path(deleted), fs::path(deleted));
  EXPECT_EQ(linux_shell::own_program_path(), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tidemark::testing
