#pragma once
// Log-on start through a value of the user's Run key, which Windows reads at
// each log-on: one fixed name holding the quoted program path and arguments.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tidemark::windows {

class WinAutostart : public Autostart {
 public:
  static constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* VALUE_NAME = L"tidemark";

  // program: the full path started at log-on; key: a key under HKEY_CURRENT_USER.
  WinAutostart(std::wstring program, std::vector<std::string> args, std::wstring key = RUN_KEY,
               std::wstring value_name = VALUE_NAME);
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  // The value's text: the program path in quotes, then each argument quoted
  // where the command-line rules need it.
  static std::wstring run_command(std::wstring_view program, const std::vector<std::string>& args);
  // The path of the running program, or empty when it cannot be had.
  static std::wstring own_program();

 private:
  std::wstring where() const;

  std::wstring program_;
  std::vector<std::string> args_;
  std::wstring key_, value_name_;
};

}  // namespace tidemark::windows
