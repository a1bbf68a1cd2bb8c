#pragma once
// The Linux desktop program: a GTK application whose main loop is the
// event-loop thread, the launcher window with its web view, and the tray.
namespace tidemark::linux_shell {

// Runs the program; answers the process's exit code.
int run_linux_application(int argc, char** argv);

}  // namespace tidemark::linux_shell
