#pragma once
// The command table the page calls through the bridge.
#include <array>
#include <string_view>

#include "lib/app.h"
#include "state/json_form.h"

namespace tidemark {

// In the order the back end registers them.
inline constexpr std::array<std::string_view, 19> COMMAND_NAMES = {
    "get_clipboard_history", "delete_clipboard_item", "toggle_pin_clipboard_item",
    "clear_clipboard_history", "get_favorite_texts", "add_favorite_text",
    "delete_favorite_text", "paste_text", "complete_first_run",
    "is_first_run", "get_global_shortcut", "filter_available_shortcuts",
    "get_settings", "save_settings", "restart_app",
    "get_app_info", "fit_window_height", "get_autostart_enabled",
    "set_autostart_enabled"};

// Runs one command to completion and answers its result or its error text.
// The arguments must be a JSON object; a missing or ill-typed argument is
// refused before any effect, naming the command and the key.
Result<json> dispatch(App& app, std::string_view command, const json& args);

// The shortest decimal form that reads back to the same number, with no
// fraction for whole numbers (540, 540.5).
std::string format_number(double v);

}  // namespace tidemark
