// The program's entry point: the Linux desktop shell runs the application.
#include "platform/linux/gtk_shell.h"

int main(int argc, char** argv) { return tidemark::linux_shell::run_linux_application(argc, argv); }
