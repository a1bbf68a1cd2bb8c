#include "platform/linux/own_program.h"

#include <string>
#include <string_view>
#include <system_error>

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

fs::path own_program_path() {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : live_program_path(target);
}

fs::path live_program_path(const fs::path& link_target) {
  constexpr std::string_view mark = " (deleted)";
  const std::string& s = link_target.native();
  if (s.size() <= mark.size() || s.compare(s.size() - mark.size(), mark.size(), mark) != 0) return link_target;
  const fs::path plain = s.substr(0, s.size() - mark.size());
  std::error_code ec;
  // A file really named "… (deleted)" stays as it is.
  return fs::exists(plain, ec) && !fs::exists(link_target, ec) ? plain : link_target;
}

}  // namespace tidemark::linux_shell
