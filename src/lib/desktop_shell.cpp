#include "lib/desktop_shell.h"

namespace tidemark {

DesktopShell::DesktopShell() : bridge_(nullptr, [this](const std::string& message) { deliver_to_page(message); }) {}

void DesktopShell::set_commands(CommandHandler handler) {
  commands_ = handler;
  bridge_.set_commands(std::move(handler));
}

Result<void> DesktopShell::start_up() {
  if (!start_up_) return Error{"the application gave the shell no start-up"};
  return start_up_();
}

void DesktopShell::second_start(InstanceMessage message) {
  if (second_start_) second_start_(std::move(message.args), std::move(message.cwd));
}

}  // namespace tidemark
