# Placeholder until the Windows build lands.
message(FATAL_ERROR "the Windows build is not set up yet")
