#pragma once
// What the back end needs from the desktop, named after the need rather than
// the toolkit. linux/ fills these with GTK and X11, fake/ with test doubles;
// no toolkit type crosses this line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clipboard_owner.h"
#include "common/clock.h"
#include "common/result.h"
#include "common/window_handle.h"
#include "platform/keys.h"

#include <nlohmann/json_fwd.hpp>

namespace tidemark {

struct App;

// Starts detached background threads (never joined).
class Threads {
 public:
  virtual ~Threads() = default;
  // False when the thread could not be started.
  virtual bool spawn(std::function<void()> body) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Changes whenever the clipboard's content changes.
  virtual std::uint32_t sequence_number() = 0;
  // The clipboard's text as valid UTF-8 cut at its first NUL (possibly empty),
  // or nothing when no text could be read.
  virtual std::optional<std::string> read_text() = 0;
  // Puts the text on the clipboard; the error is the system's error text.
  virtual Result<void> write_text(std::string_view text) = 0;
  // Calls `changed` after every later change, on any thread, possibly more
  // than once per change; it must return at once. False (having said why on
  // stderr) when the system will not tell: the caller then polls.
  virtual bool watch_changes(std::function<void()> /*changed*/) { return false; }
  // Which program owns the clipboard now, where the system tells; nothing
  // when it does not, or when no program can be named.
  virtual std::optional<ClipboardOwner> owner() { return std::nullopt; }
  // Whether owner() can ever answer on this desktop.
  virtual bool tells_owner() { return false; }
};

enum class SynthKey { Control, V };

// The foreground window, focus changes and synthesised keys.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::optional<WindowHandle> foreground_window() = 0;
  // The same for a poll that runs all day: a system that reports changes
  // may answer from what it last reported instead of asking each time.
  virtual std::optional<WindowHandle> polled_foreground_window() { return foreground_window(); }
  virtual bool is_minimized(WindowHandle w) = 0;
  virtual void restore(WindowHandle w) = 0;
  // Joins (or leaves) the input state of the window's thread, where the system has one.
  virtual void attach_input(WindowHandle, bool /*attach*/) {}
  // Asks for the window to come to the front with the keyboard focus.
  virtual void bring_to_front(WindowHandle w) = 0;
  // One synthesised key event; the system marks it as injected.
  virtual void send_key(SynthKey key, bool down) = 0;
  // Calls `changed` after every later change of the window in front (as
  // polled_foreground_window answers it), under the same terms as
  // Clipboard::watch_changes; false when the caller must poll.
  virtual bool watch_foreground(std::function<void()> /*changed*/) { return false; }
  // False where no window list is offered (some Wayland compositors): the
  // foreground is never known, and a paste relies on the focus going back to
  // where it was when the launcher hides.
  virtual bool follows_windows() { return true; }
  // False where this desktop lets the program type no key at all: a paste
  // then leaves the entry on the clipboard for the user's own Ctrl+V.
  virtual bool sends_keys() { return true; }
};

enum class KeyState { Pressed, Released };

// The global hot-key registrar: system-wide key chords.
class HotKeys {
 public:
  using Handler = std::function<void(const KeyChord&, KeyState)>;
  virtual ~HotKeys() = default;
  // Fails (with a readable debug text) when the system refuses the chord, in
  // particular when any program, this one included, already holds it.
  virtual Result<void> register_chord(const KeyChord& chord, Handler handler) = 0;
  virtual Result<void> unregister_chord(const KeyChord& chord) = 0;
  // Whether register_chord would take the chord now, leaving nothing held.
  // A registrar whose registration is written somewhere lasting answers
  // without writing it.
  virtual Result<void> probe_chord(const KeyChord& chord) {
    if (auto r = register_chord(chord, [](const KeyChord&, KeyState) {}); !r) return r;
    (void)unregister_chord(chord);
    return success();
  }
};

// A system-wide observer of key events that tells left and right modifier
// keys apart and marks synthesised input; it never swallows a key.
class KeyObserver {
 public:
  using Callback = std::function<void(const ObservedKeyEvent&)>;
  virtual ~KeyObserver() = default;
  // True when events will now be delivered (on the event-loop thread).
  virtual bool install(Callback callback) = 0;
  virtual void uninstall() = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class WindowEventKind { Resized, ScaleFactorChanged, CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool prevent_close = false;  // set by a handler of CloseRequested to keep the window
};

// Where a resize drag takes hold of the window.
enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// The launcher window. Every operation may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  // False where a desktop's key binding may leave the window's focus unknown
  // (a layer surface on Wayland): a toggle then hides it whenever it shows.
  virtual bool reports_focus() { return true; }
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_always_on_top() = 0;
  virtual Result<WindowHandle> native_handle() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<void> set_size_logical(double width, double height) = 0;
  // Cuts the window (drawing and input) to the rounded rectangle from (0,0) to
  // (right,bottom) with corner ellipses of the given size, in physical pixels.
  virtual Result<void> set_rounded_region(int right, int bottom, int ellipse) = 0;
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
  // The page's own window facility and drag regions.
  virtual Result<void> set_always_on_top(bool on) = 0;
  // Moves or resizes the window with the pointer whose primary button is down.
  virtual Result<void> start_move_drag() = 0;
  virtual Result<void> start_resize_drag(ResizeEdge edge) = 0;
  virtual Result<void> toggle_maximize() = 0;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& id)> on_menu_event;
};

// The log-on start registrar.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// What this desktop lets the program do, for the settings panel's about
// section. A reason is a short code the page words ("no-portal", ...), so
// that every text the user reads lives in the page.
struct DesktopAbility {
  bool works = true;
  std::string reason;  // empty when it works as everywhere
};

struct DesktopSupport {
  std::string session;     // "X11", "Wayland" or "Windows"
  std::string compositor;  // "sway", "KWin", ...; empty when unknown or not asked
  DesktopAbility shortcut;
  DesktopAbility double_tap;
  DesktopAbility paste;
  DesktopAbility place;
};

// The window shell: windows by label, events to the page, the tray and the
// process's own life.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual Window* find_window(std::string_view label) = 0;
  // Sends the event with payload null to every page; callable from any thread.
  virtual Result<void> emit(std::string_view event) = 0;
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Asks the event loop to end with the code; false when refused.
  virtual bool request_exit(int code) = 0;
  // Removes the tray icon and closes the windows.
  virtual void cleanup() = 0;
  // Ends the process at once (test doubles record it and return).
  virtual void exit_now(int code) = 0;
  // Starts the program again with the same arguments and ends this one.
  // Returns only when the program cannot be started again; this one runs on.
  virtual Result<void> restart() = 0;
  // The process's arguments, the program path excepted.
  virtual std::vector<std::string> arguments() = 0;
  // What works on this desktop; a shell that knows nothing better says
  // everything does.
  virtual DesktopSupport desktop_support() { return {}; }
};

// Everything the back end reaches outside itself.
struct Platform {
  Clock& clock;
  Threads& threads;
  Clipboard& clipboard;
  Desktop& desktop;
  HotKeys& hotkeys;
  KeyObserver& key_observer;
  Autostart& autostart;
  Shell& shell;
};

// Answers one command of the page: its result, or its error text.
using CommandHandler = std::function<Result<nlohmann::json>(const std::string& command, const nlohmann::json& args)>;

// What the window shell offers for building and running the application.
class ApplicationBuilder {
 public:
  virtual ~ApplicationBuilder() = default;
  virtual void add_hotkey_registrar() = 0;
  virtual void add_autostart_registrar(std::vector<std::string> launch_args) = 0;
  virtual void add_single_instance(std::function<void(std::vector<std::string> args, std::string cwd)> handler) = 0;
  virtual void set_commands(CommandHandler handler) = 0;
  virtual void set_start_up(std::function<Result<void>()> start_up) = 0;
  // Builds, runs the event loop and answers the exit code, or the error that
  // kept the application from being built or run (start-up's included).
  virtual Result<int> run() = 0;
  // The application handle, usable once the registrars are added.
  virtual App& app() = 0;
};

// The platform's desktop program: builds the shell and runs the application;
// answers the process's exit code. Each platform folder defines it.
int run_platform_application(int argc, char** argv);

}  // namespace tidemark
