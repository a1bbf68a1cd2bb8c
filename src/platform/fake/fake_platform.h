#pragma once
// Test doubles of every platform interface: state the tests set, and a log of
// what the back end asked for. Time and threads are fully under test control.
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace tidemark::fake {

class FakeClock : public Clock {
 public:
  std::uint64_t now_millis() override;
  // Advances the fake time instead of waiting, and records the sleep.
  void sleep_ms(std::uint64_t ms) override;

  void set_now(std::uint64_t t);
  std::vector<std::uint64_t> sleeps();
  // Called after every sleep (e.g. to end an endless loop by throwing).
  std::function<void(std::uint64_t ms)> after_sleep;

 private:
  std::mutex m_;
  std::uint64_t now_ = 1'700'000'000'000;
  std::vector<std::uint64_t> sleeps_;
};

// Threads are queued and run when the test says so.
class FakeThreads : public Threads {
 public:
  bool spawn(std::function<void()> body) override;
  // Runs the queued bodies (and those they queue) in the calling thread.
  void run_pending();
  // Runs the oldest queued body alone; false when none is queued.
  bool run_one();
  std::size_t pending();
  bool fail = false;
  int spawned = 0;

 private:
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

class FakeClipboard : public Clipboard {
 public:
  std::uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  // Refused unless `announces` is set; then every copy and write announces itself.
  bool watch_changes(std::function<void()> changed) override;

  // Calls the watcher's callback, as a system event would (nothing when none).
  void announce();
  bool announces = false;

  // A copy by another program: new content and a new sequence number.
  // Reads give it as systems do: up to its first NUL, and no more than
  // enough to tell a text that is too long.
  void copy(std::optional<std::string> text);
  // The same by a program the system names.
  void copy_from(ClipboardOwner owner, std::optional<std::string> text);
  std::optional<ClipboardOwner> owner() override;
  bool tells_owner() override { return tells; }
  bool tells = true;
  int owner_asks = 0;
  std::optional<std::string> content();
  std::optional<std::string> write_error;
  int reads = 0;
  std::vector<std::string> writes;

 private:
  std::mutex m_;
  std::uint32_t seq_ = 1;
  std::optional<std::string> text_;
  std::optional<ClipboardOwner> owner_;
  std::function<void()> changed_;
};

// The single-instance guard: keys held in this process, a later start's
// arguments passed straight to the holder's handler.
class FakeInstanceKeys {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // True when the key was free; the handler then hears every later start.
  bool acquire(const std::string& key, Handler handler);
  // A later start: false when no one holds the key.
  bool hand_over(const std::string& key, std::vector<std::string> args, std::string cwd);
  void release(const std::string& key);

 private:
  std::mutex m_;
  std::map<std::string, Handler> holders_;
};

class FakeDesktop : public Desktop {
 public:
  std::optional<WindowHandle> foreground_window() override;
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  void attach_input(WindowHandle w, bool attach) override;
  void bring_to_front(WindowHandle w) override;
  void send_key(SynthKey key, bool down) override;
  // Refused unless `announces` is set; then every change of the foreground announces itself.
  bool watch_foreground(std::function<void()> changed) override;
  bool follows_windows() override { return windows_followed; }
  bool sends_keys() override { return keys_sent; }

  void announce();
  bool windows_followed = true;
  bool keys_sent = true;
  bool announces = false;
  void set_foreground(std::optional<WindowHandle> w);
  std::vector<std::string> log();
  std::set<WindowHandle> minimized;
  bool refuse_focus = false;  // another window keeps the foreground
  std::function<void(const std::string&)> on_log;

 private:
  void note(std::string s);
  std::mutex m_;
  std::optional<WindowHandle> foreground_;
  std::vector<std::string> log_;
  std::function<void()> changed_;
};

class FakeHotKeys : public HotKeys {
 public:
  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;

  bool holds(const KeyChord& chord) const { return handlers.count(key(chord)) != 0; }
  void hold_elsewhere(const KeyChord& chord) { held_elsewhere.insert(key(chord)); }
  // Delivers a press or release of a registered chord, as the registrar does.
  void press(const KeyChord& chord, KeyState state = KeyState::Pressed);

  std::set<int> held_elsewhere;
  std::map<int, Handler> handlers;
  std::vector<std::string> log;
  static int key(const KeyChord& c) { return c.modifiers * 256 + static_cast<int>(c.key); }
};

class FakeKeyObserver : public KeyObserver {
 public:
  bool install(Callback callback) override;
  void uninstall() override;
  void key(ObservedKey k, bool down = true, bool injected = false);
  bool installed() const { return static_cast<bool>(callback_); }
  bool fail = false;
  int installs = 0;

 private:
  Callback callback_;
};

class FakeAutostart : public Autostart {
 public:
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;
  bool enabled = false;
  std::optional<std::string> error;
};

class FakeWindow : public Window {
 public:
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  bool reports_focus() override { return focus_reported; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_always_on_top() override;
  Result<WindowHandle> native_handle() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_size_logical(double width, double height) override;
  Result<void> set_rounded_region(int right, int bottom, int ellipse) override;
  void on_event(std::function<void(WindowEvent&)> handler) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> start_move_drag() override;
  Result<void> start_resize_drag(ResizeEdge edge) override;
  Result<void> toggle_maximize() override;

  // Delivers a window event as the shell would; answers whether the close stays cancelled.
  bool deliver(WindowEventKind kind);
  std::vector<std::string> log();

  bool visible = false;
  bool focused = false;
  bool focus_reported = true;
  bool always_on_top = false;
  bool maximized = false;
  std::optional<ResizeEdge> resize_edge;
  WindowHandle handle = 0x4242;
  PhysicalSize size{360, 600};
  std::optional<double> scale = 1.0;
  std::optional<std::string> hide_error;
  std::optional<double> logical_width, logical_height;
  std::vector<std::tuple<int, int, int>> regions;
  std::function<void(WindowEvent&)> handler;
  std::function<void(const std::string&)> on_log;

 private:
  void note(std::string s);
  std::mutex m_;
  std::vector<std::string> log_;
};

class FakeShell : public Shell {
 public:
  Window* find_window(std::string_view label) override;
  Result<void> emit(std::string_view event) override;
  Result<void> create_tray(TrayConfig config) override;
  bool request_exit(int code) override;
  void cleanup() override;
  void exit_now(int code) override;
  Result<void> restart() override;
  std::vector<std::string> arguments() override { return args; }
  DesktopSupport desktop_support() override { return support; }

  std::vector<std::string> events();
  int count(const std::string& event);
  std::function<void(const std::string&)> on_emit;

  FakeWindow window;
  bool has_window = true;
  std::vector<std::string> args;
  std::optional<TrayConfig> tray;
  std::optional<std::string> tray_error;
  bool refuse_exit = false;
  std::optional<int> exit_requested, exited;
  bool cleaned_up = false;
  int restarts = 0;
  std::optional<std::string> restart_error;
  DesktopSupport support;

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

struct FakePlatform {
  FakeClock clock;
  FakeThreads threads;
  FakeClipboard clipboard;
  FakeDesktop desktop;
  FakeHotKeys hotkeys;
  FakeKeyObserver key_observer;
  FakeAutostart autostart;
  FakeShell shell;
  Platform platform{clock, threads, clipboard, desktop, hotkeys, key_observer, autostart, shell};
};

}  // namespace tidemark::fake
