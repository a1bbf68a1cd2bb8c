#pragma once
// The tray icon: StatusNotifier hosts through AppIndicator, XEmbed trays
// through a status icon. A desktop without either still runs the program.
#include <filesystem>

#include "platform/platform.h"

namespace tidemark::linux_shell {

class Tray {
 public:
  // icon_dir holds "tidemark.png".
  // xembed: the display is X11's, where an XEmbed tray can show the icon
  // when no StatusNotifier host is there.
  Tray(TrayConfig config, const std::filesystem::path& icon_dir, bool xembed);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Takes the icon away (at exit).
  void remove();

 struct Impl;

 private:
  Impl* impl_;
};

}  // namespace tidemark::linux_shell
