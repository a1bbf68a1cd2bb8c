#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "state/clip_store.h"

namespace tidemark::fake {

std::uint64_t FakeClock::now_millis() {
  std::lock_guard g(m_);
  return now_;
}

void FakeClock::sleep_ms(std::uint64_t ms) {
  {
    std::lock_guard g(m_);
    now_ += ms;
    sleeps_.push_back(ms);
  }
  if (after_sleep) after_sleep(ms);
}

void FakeClock::set_now(std::uint64_t t) {
  std::lock_guard g(m_);
  now_ = t;
}

std::vector<std::uint64_t> FakeClock::sleeps() {
  std::lock_guard g(m_);
  return sleeps_;
}

bool FakeThreads::spawn(std::function<void()> body) {
  if (fail) return false;
  std::lock_guard g(m_);
  ++spawned;
  queue_.push_back(std::move(body));
  return true;
}

void FakeThreads::run_pending() {
  while (run_one()) {
  }
}

bool FakeThreads::run_one() {
  std::function<void()> body;
  {
    std::lock_guard g(m_);
    if (queue_.empty()) return false;
    body = std::move(queue_.front());
    queue_.pop_front();
  }
  body();
  return true;
}

std::size_t FakeThreads::pending() {
  std::lock_guard g(m_);
  return queue_.size();
}

std::uint32_t FakeClipboard::sequence_number() {
  std::lock_guard g(m_);
  return seq_;
}

std::optional<std::string> FakeClipboard::read_text() {
  std::lock_guard g(m_);
  ++reads;
  if (!text_) return std::nullopt;
  std::string_view text(*text_);
  text = text.substr(0, std::min(text.find('\0'), MAX_TEXT_BYTES + 1));
  return utf8::repair(text);
}

Result<void> FakeClipboard::write_text(std::string_view text) {
  {
    std::lock_guard g(m_);
    if (write_error) return Error{*write_error};
    writes.emplace_back(text);
    text_ = std::string(text);
    owner_.reset();
    ++seq_;
  }
  announce();
  return success();
}

void FakeClipboard::copy(std::optional<std::string> text) {
  {
    std::lock_guard g(m_);
    text_ = std::move(text);
    owner_.reset();
    ++seq_;
  }
  announce();
}

void FakeClipboard::copy_from(ClipboardOwner owner, std::optional<std::string> text) {
  {
    std::lock_guard g(m_);
    text_ = std::move(text);
    owner_ = std::move(owner);
    ++seq_;
  }
  announce();
}

std::optional<ClipboardOwner> FakeClipboard::owner() {
  std::lock_guard g(m_);
  ++owner_asks;
  return tells ? owner_ : std::nullopt;
}

bool FakeClipboard::watch_changes(std::function<void()> changed) {
  std::lock_guard g(m_);
  if (!announces) return false;
  changed_ = std::move(changed);
  return true;
}

void FakeClipboard::announce() {
  std::function<void()> changed;
  {
    std::lock_guard g(m_);
    changed = changed_;
  }
  if (changed) changed();
}

std::optional<std::string> FakeClipboard::content() {
  std::lock_guard g(m_);
  return text_;
}

bool FakeInstanceKeys::acquire(const std::string& key, Handler handler) {
  std::lock_guard g(m_);
  return holders_.emplace(key, std::move(handler)).second;
}

bool FakeInstanceKeys::hand_over(const std::string& key, std::vector<std::string> args, std::string cwd) {
  Handler handler;
  {
    std::lock_guard g(m_);
    auto it = holders_.find(key);
    if (it == holders_.end()) return false;
    handler = it->second;
  }
  if (handler) handler(std::move(args), std::move(cwd));
  return true;
}

void FakeInstanceKeys::release(const std::string& key) {
  std::lock_guard g(m_);
  holders_.erase(key);
}

std::optional<WindowHandle> FakeDesktop::foreground_window() {
  std::lock_guard g(m_);
  return foreground_;
}

bool FakeDesktop::is_minimized(WindowHandle w) {
  std::lock_guard g(m_);
  return minimized.count(w) != 0;
}

void FakeDesktop::restore(WindowHandle w) {
  {
    std::lock_guard g(m_);
    minimized.erase(w);
  }
  note("restore " + std::to_string(w));
}

void FakeDesktop::attach_input(WindowHandle w, bool attach) {
  note(std::string(attach ? "attach " : "detach ") + std::to_string(w));
}

void FakeDesktop::bring_to_front(WindowHandle w) {
  bool moved = false;
  {
    std::lock_guard g(m_);
    if (!refuse_focus) {
      moved = foreground_ != w;
      foreground_ = w;
    }
  }
  note("front " + std::to_string(w));
  if (moved) announce();
}

bool FakeDesktop::watch_foreground(std::function<void()> changed) {
  std::lock_guard g(m_);
  if (!announces) return false;
  changed_ = std::move(changed);
  return true;
}

void FakeDesktop::announce() {
  std::function<void()> changed;
  {
    std::lock_guard g(m_);
    changed = changed_;
  }
  if (changed) changed();
}

void FakeDesktop::send_key(SynthKey key, bool down) {
  note(std::string("key ") + (key == SynthKey::Control ? "Control" : "V") + (down ? " down" : " up"));
}

void FakeDesktop::set_foreground(std::optional<WindowHandle> w) {
  bool moved = false;
  {
    std::lock_guard g(m_);
    moved = foreground_ != w;
    foreground_ = w;
  }
  if (moved) announce();
}

std::vector<std::string> FakeDesktop::log() {
  std::lock_guard g(m_);
  return log_;
}

void FakeDesktop::note(std::string s) {
  {
    std::lock_guard g(m_);
    log_.push_back(s);
  }
  if (on_log) on_log(s);
}

Result<void> FakeHotKeys::register_chord(const KeyChord& chord, Handler handler) {
  const int k = key(chord);
  log.push_back("register " + std::to_string(k));
  if (held_elsewhere.count(k)) return Error{"HotKey already registered by another program"};
  if (handlers.count(k)) return Error{"HotKey already registered"};
  handlers[k] = std::move(handler);
  return success();
}

Result<void> FakeHotKeys::unregister_chord(const KeyChord& chord) {
  const int k = key(chord);
  log.push_back("unregister " + std::to_string(k));
  if (!handlers.erase(k)) return Error{"HotKey not registered"};
  return success();
}

void FakeHotKeys::press(const KeyChord& chord, KeyState state) {
  auto it = handlers.find(key(chord));
  if (it != handlers.end()) it->second(chord, state);
}

bool FakeKeyObserver::install(Callback callback) {
  if (fail) return false;
  ++installs;
  callback_ = std::move(callback);
  return true;
}

void FakeKeyObserver::uninstall() { callback_ = nullptr; }

void FakeKeyObserver::key(ObservedKey k, bool down, bool injected) {
  if (callback_) callback_(ObservedKeyEvent{k, down, injected});
}

Result<void> FakeAutostart::enable() {
  if (error) return Error{*error};
  enabled = true;
  return success();
}

Result<void> FakeAutostart::disable() {
  if (error) return Error{*error};
  enabled = false;
  return success();
}

Result<bool> FakeAutostart::is_enabled() {
  if (error) return Error{*error};
  return enabled;
}

Result<bool> FakeWindow::is_visible() {
  note("is_visible");
  return visible;
}

Result<bool> FakeWindow::is_focused() {
  note("is_focused");
  return focused;
}

Result<void> FakeWindow::show() {
  visible = true;
  note("show");
  return success();
}

Result<void> FakeWindow::hide() {
  if (hide_error) return Error{*hide_error};
  visible = false;
  focused = false;
  note("hide");
  return success();
}

Result<void> FakeWindow::set_focus() {
  focused = true;
  note("focus");
  return success();
}

Result<bool> FakeWindow::is_always_on_top() { return always_on_top; }

Result<void> FakeWindow::set_always_on_top(bool on) {
  always_on_top = on;
  note(on ? "always_on_top" : "not_always_on_top");
  return success();
}

Result<void> FakeWindow::start_move_drag() {
  note("move_drag");
  return success();
}

Result<void> FakeWindow::start_resize_drag(ResizeEdge edge) {
  resize_edge = edge;
  note("resize_drag");
  return success();
}

Result<void> FakeWindow::toggle_maximize() {
  maximized = !maximized;
  note("toggle_maximize");
  return success();
}

Result<WindowHandle> FakeWindow::native_handle() { return handle; }

Result<PhysicalSize> FakeWindow::outer_size() { return size; }

Result<double> FakeWindow::scale_factor() {
  if (!scale) return Error{"no scale factor"};
  return *scale;
}

Result<void> FakeWindow::set_size_logical(double width, double height) {
  logical_width = width;
  logical_height = height;
  // As a system sizes a window: the logical size at the window's scale.
  const double s = scale.value_or(1.0);
  size = {static_cast<std::uint32_t>(std::lround(width * s)), static_cast<std::uint32_t>(std::lround(height * s))};
  note("set_size");
  return success();
}

Result<void> FakeWindow::set_rounded_region(int right, int bottom, int ellipse) {
  regions.emplace_back(right, bottom, ellipse);
  note("region");
  return success();
}

void FakeWindow::on_event(std::function<void(WindowEvent&)> h) {
  handler = std::move(h);
  note("subscribe");
}

bool FakeWindow::deliver(WindowEventKind kind) {
  WindowEvent e{kind, false};
  if (handler) handler(e);
  return e.prevent_close;
}

std::vector<std::string> FakeWindow::log() {
  std::lock_guard g(m_);
  return log_;
}

void FakeWindow::note(std::string s) {
  {
    std::lock_guard g(m_);
    log_.push_back(s);
  }
  if (on_log) on_log(s);
}

Window* FakeShell::find_window(std::string_view label) {
  return has_window && label == "main" ? &window : nullptr;
}

Result<void> FakeShell::emit(std::string_view event) {
  {
    std::lock_guard g(m_);
    events_.emplace_back(event);
  }
  if (on_emit) on_emit(std::string(event));
  return success();
}

Result<void> FakeShell::create_tray(TrayConfig config) {
  if (tray_error) return Error{*tray_error};
  tray = std::move(config);
  if (on_emit) on_emit("<tray>");
  return success();
}

bool FakeShell::request_exit(int code) {
  if (refuse_exit) return false;
  exit_requested = code;
  return true;
}

void FakeShell::cleanup() { cleaned_up = true; }

void FakeShell::exit_now(int code) { exited = code; }

Result<void> FakeShell::restart() {
  ++restarts;
  if (restart_error) return Error{*restart_error};
  return success();
}

std::vector<std::string> FakeShell::events() {
  std::lock_guard g(m_);
  return events_;
}

int FakeShell::count(const std::string& event) {
  std::lock_guard g(m_);
  int n = 0;
  for (const auto& e : events_) n += e == event;
  return n;
}

}  // namespace tidemark::fake
