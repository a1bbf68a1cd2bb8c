#pragma once
// What every platform's window shell wires the same way: the handlers the
// application hands in (its commands, its start-up, a later start) and the
// page's bridge, whose calls go straight to the command table. A platform
// adds its facilities, its windows and its event loop.
#include <functional>
#include <string>
#include <vector>

#include "lib/instance_message.h"
#include "lib/page_bridge.h"
#include "platform/platform.h"

namespace tidemark {

class DesktopShell : public Shell, public ApplicationBuilder {
 public:
  using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  DesktopShell();

  // ApplicationBuilder
  void add_hotkey_registrar() override {}
  void add_single_instance(SecondStart handler) override { second_start_ = std::move(handler); }
  void set_commands(CommandHandler handler) override;
  void set_start_up(std::function<Result<void>()> start_up) override { start_up_ = std::move(start_up); }

 protected:
  // Hands one of the bridge's messages to the page; the platform's web view
  // (and a test build's automation channel) carries it.
  virtual void deliver_to_page(const std::string& message) = 0;

  // The application's start-up, in the shell's run once its windows exist.
  Result<void> start_up();
  // What a later start handed over.
  void second_start(InstanceMessage message);
  // After each of the page's calls, for a shell that follows what a command
  // changed (its answer goes to the page unchanged).
  virtual void command_answered(const std::string& /*name*/, bool /*ok*/) {}
  const CommandHandler& commands() const { return commands_; }
  PageBridge& bridge() { return bridge_; }

 private:
  SecondStart second_start_;
  CommandHandler commands_;
  std::function<Result<void>()> start_up_;
  PageBridge bridge_;
};

}  // namespace tidemark
