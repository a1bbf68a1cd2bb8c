#include "platform/windows/autostart.h"

#include "platform/os.h"
#include "platform/windows/text.h"

namespace tidemark::windows {

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it holds
// white space or a quote (or is empty), backslashes doubled before a quote.
std::wstring quote_arg(std::wstring_view a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(a);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

WinAutostart::WinAutostart(std::wstring program, std::vector<std::string> args, std::wstring key,
                           std::wstring value_name)
    : program_(std::move(program)), args_(std::move(args)), key_(std::move(key)), value_name_(std::move(value_name)) {}

std::wstring WinAutostart::run_command(std::wstring_view program, const std::vector<std::string>& args) {
  // The program name ends at the closing quote: a path holds no quote of its own.
  std::wstring command = L"\"" + std::wstring(program) + L"\"";
  for (const auto& a : args) command += L" " + quote_arg(to_wide(a));
  return command;
}

std::wstring WinAutostart::own_program() { return own_program_path(); }

std::wstring WinAutostart::where() const { return L"HKEY_CURRENT_USER\\" + key_ + L"\\" + value_name_; }

Result<void> WinAutostart::enable() {
  if (program_.empty()) return Error{"cannot write " + to_utf8(where()) + ": the program's own path is unknown"};
  HKEY key = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (s == ERROR_SUCCESS) {
    const std::wstring command = run_command(program_, args_);
    s = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (s != ERROR_SUCCESS) return Error{"cannot write " + to_utf8(where()) + ": " + os::error_text(static_cast<int>(s))};
  return success();
}

Result<void> WinAutostart::disable() {
  HKEY key = nullptr;
  LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key);
  if (s == ERROR_SUCCESS) {
    s = RegDeleteValueW(key, value_name_.c_str());
    RegCloseKey(key);
  }
  // Nothing to remove is no error.
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
    return Error{"cannot remove " + to_utf8(where()) + ": " + os::error_text(static_cast<int>(s))};
  return success();
}

Result<bool> WinAutostart::is_enabled() {
  const LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), value_name_.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr);
  if (s == ERROR_SUCCESS) return true;
  if (s == ERROR_FILE_NOT_FOUND) return false;
  return Error{"cannot read " + to_utf8(where()) + ": " + os::error_text(static_cast<int>(s))};
}

}  // namespace tidemark::windows
