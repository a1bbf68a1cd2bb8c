// The program's entry point: the platform this build is for runs the application.
#include "platform/platform.h"

int main(int argc, char** argv) { return tidemark::run_platform_application(argc, argv); }
