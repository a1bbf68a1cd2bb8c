#include "lib/desktop_shell.h"

namespace tidemark {

DesktopShell::DesktopShell() : bridge_(nullptr, [this](const std::string& message) { deliver_to_page(message); }) {}

void DesktopShell::set_commands(CommandHandler handler) {
  commands_ = handler;
  bridge_.set_commands([this, handler = std::move(handler)](const std::string& name, const json& args) {
    Result<json> answer = handler(name, args);
    command_answered(name, static_cast<bool>(answer));
    return answer;
  });
}

Result<void> DesktopShell::start_up() {
  if (!start_up_) return Error{"the application gave the shell no start-up"};
  return start_up_();
}

void DesktopShell::second_start(InstanceMessage message) {
  if (second_start_) second_start_(std::move(message.args), std::move(message.cwd));
}

}  // namespace tidemark
