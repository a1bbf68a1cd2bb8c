#include "platform/gnome/desktop.h"

#include <linux/input-event-codes.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace tidemark::gnome_shell {

namespace {
constexpr std::uint32_t KEYSYM_CONTROL_L = 0xffe3;
constexpr std::uint32_t KEYSYM_V = 0x76;
}  // namespace

GnomeDesktop::GnomeDesktop(std::unique_ptr<MutterKeyboard> mutter,
                           std::unique_ptr<linux_shell::PortalKeyboard> portal, std::function<bool()> keys_up,
                           std::function<std::optional<std::uint32_t>()> v_key)
    : mutter_(std::move(mutter)), portal_(std::move(portal)), keys_up_(std::move(keys_up)), v_key_(std::move(v_key)) {}

DesktopAbility GnomeDesktop::paste_ability() const {
  if (mutter_) return {true, "mutter-remote-desktop"};
  if (portal_ && portal_->usable()) return {true, "remote-desktop-portal"};
  return {false, "copy-only"};
}

Result<void> GnomeDesktop::press(SynthKey key, bool down) {
  if (mutter_) {
    if (key == SynthKey::Control) return mutter_->keysym(KEYSYM_CONTROL_L, down);
    // Released as it was pressed, whatever the layouts are by then.
    if (down) v_code_ = v_key_ ? v_key_() : std::nullopt;
    return v_code_ ? mutter_->key(*v_code_, down) : mutter_->keysym(KEYSYM_V, down);
  }
  if (portal_) return portal_->key(key == SynthKey::Control ? KEY_LEFTCTRL : KEY_V, down);
  return Error{"this desktop lets no program type keys"};
}

void GnomeDesktop::send_key(SynthKey key, bool down) {
  std::lock_guard lock(mutex_);
  if (!down) {
    // A key whose press did not go is not released.
    if (held_.erase(key)) (void)press(key, false);
    if (held_.empty()) failed_ = false;
    return;
  }
  if (failed_) return;
  if (held_.empty() && keys_up_) {
    for (int waited = 0; waited < KEYS_UP_WAIT_MS && !keys_up_(); waited += KEYS_UP_STEP_MS)
      std::this_thread::sleep_for(std::chrono::milliseconds(KEYS_UP_STEP_MS));
  }
  if (auto r = press(key, true); r) {
    held_.insert(key);
  } else {
    failed_ = true;
    std::cerr << "desktop: the paste's keys did not go: " << r.error() << std::endl;
  }
}

}  // namespace tidemark::gnome_shell
