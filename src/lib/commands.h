#pragma once
// The commands the page calls through the bridge.
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "state/json_form.h"

namespace tidemark {

// The names of the command table, in the order the back end registers them.
std::vector<std::string_view> command_names();

// Runs one command to completion and answers its result or its error text.
// The arguments must be a JSON object; a missing or ill-typed argument is
// refused before any effect, naming the command and the key.
Result<json> dispatch(App& app, std::string_view command, const json& args);

}  // namespace tidemark
