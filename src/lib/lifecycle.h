#pragma once
// The program's life: assembly, start-up in its fixed order, the tray, a
// second start, and the ways it ends.
#include <functional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "state/json_form.h"

namespace tidemark {

inline constexpr std::uint64_t FIRST_RUN_NOTICE_MS = 500;
inline constexpr std::uint64_t NO_SHORTCUT_NOTICE_MS = 600;
inline constexpr const char* AUTOSTART_ARG = "--autostart";
// What a compositor's key binding runs where no program may take a global
// shortcut: a second start with it shows the launcher or hides it.
inline constexpr const char* TOGGLE_ARG = "--toggle";
inline constexpr const char* TRAY_TOOLTIP = "剪贴板管理器";

// Assembles the application and runs it; answers the process's exit code.
int run_application(ApplicationBuilder& builder);

Result<void> start_up(App& app);
bool has_autostart_arg(const std::vector<std::string>& args);
bool has_toggle_arg(const std::vector<std::string>& args);
void on_tray_icon_event(App& app, const TrayIconEvent& event);
void on_tray_menu_event(App& app, const std::string& id);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
void quit_application(App& app);

}  // namespace tidemark
