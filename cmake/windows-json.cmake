# The JSON library for the Windows build: its headers alone. Debian's CMake
# package of it adds /usr/include to the include path, where the host's C
# library headers would shadow mingw's; a folder in the build tree that holds
# only a link to the nlohmann headers keeps them apart.
find_path(TIDEMARK_NLOHMANN_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TIDEMARK_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup-deps.sh)")
endif()
set(TIDEMARK_JSON_ONLY ${CMAKE_BINARY_DIR}/json-only)
file(MAKE_DIRECTORY ${TIDEMARK_JSON_ONLY})
file(CREATE_LINK ${TIDEMARK_NLOHMANN_INCLUDE}/nlohmann ${TIDEMARK_JSON_ONLY}/nlohmann SYMBOLIC)

add_library(tidemark_json INTERFACE)
target_include_directories(tidemark_json SYSTEM INTERFACE ${TIDEMARK_JSON_ONLY})
add_library(nlohmann_json::nlohmann_json ALIAS tidemark_json)
