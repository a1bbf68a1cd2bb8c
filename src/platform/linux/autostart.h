#pragma once
// Log-on start through an XDG autostart entry in the user's autostart folder.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tidemark::linux_shell {

class XdgAutostart : public Autostart {
 public:
  // entry: the .desktop file; program: the absolute path started at log-on.
  XdgAutostart(std::filesystem::path entry, std::filesystem::path program, std::vector<std::string> args);
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  // $XDG_CONFIG_HOME/autostart/<id>.desktop (default ~/.config/autostart).
  static std::filesystem::path default_entry(const std::string& id);
  // The Exec line's value: each argument quoted as desktop entries require.
  static std::string exec_line(const std::filesystem::path& program, const std::vector<std::string>& args);

 private:
  std::filesystem::path entry_, program_;
  std::vector<std::string> args_;
};

}  // namespace tidemark::linux_shell
