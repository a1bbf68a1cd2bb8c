#include "platform/linux/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/os.h"

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

namespace {

std::string quote_arg(const std::string& a) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ are escaped.
  const bool plain = !a.empty() && a.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  if (plain) return a;
  std::string out = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "%" introduces field codes in Exec, so a literal one is doubled; and the
// whole value is a string value, where a backslash is escaped again.
std::string escape_value(const std::string& exec) {
  std::string out;
  for (char c : exec) {
    if (c == '%') out += "%%";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path entry, fs::path program, std::vector<std::string> args)
    : entry_(std::move(entry)), program_(std::move(program)), args_(std::move(args)) {}

fs::path XdgAutostart::default_entry(const std::string& id) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0]) config = fs::path(home) / ".config";
  else config = ".config";
  return config / "autostart" / (id + ".desktop");
}

std::string XdgAutostart::exec_line(const fs::path& program, const std::vector<std::string>& args) {
  std::string exec = quote_arg(program.string());
  for (const auto& a : args) exec.append(" ").append(quote_arg(a));
  return escape_value(exec);
}

Result<void> XdgAutostart::enable() {
  std::error_code ec;
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return Error{"cannot create " + entry_.parent_path().string() + ": " + os::error_text(ec.value())};
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=tidemark\n"
       << "Comment=剪贴板管理器\n"
       << "Exec=" << exec_line(program_, args_) << "\n"
       << "Icon=tidemark\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  fs::path tmp = entry_;
  tmp += ".tmp";
  if (auto w = os::write_file_durable(tmp, text.str()); !w) return Error{"cannot write " + tmp.string() + ": " + w.error()};
  ::chmod(tmp.c_str(), 0644);
  if (auto r = os::replace_file(tmp, entry_); !r) return Error{"cannot write " + entry_.string() + ": " + r.error()};
  return success();
}

Result<void> XdgAutostart::disable() {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
    return Error{"cannot remove " + entry_.string() + ": " + os::error_text(errno)};
  return success();
}

Result<bool> XdgAutostart::is_enabled() {
  if (!os::path_exists(entry_)) return false;
  auto text = os::read_file(entry_);
  if (!text) return Error{"cannot read " + entry_.string() + ": " + text.error()};
  // An entry the user switched off in a session's settings stays on disk as hidden.
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace tidemark::linux_shell
