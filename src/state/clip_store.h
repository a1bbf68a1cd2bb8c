#pragma once
// The back end's whole in-memory state and the rules of its two lists.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clipboard_owner.h"
#include "common/clock.h"
#include "common/result.h"
#include "common/window_handle.h"

namespace tidemark {

inline constexpr std::size_t MAX_ITEMS = 20;
inline constexpr std::size_t MAX_TEXT_BYTES = 10240;

inline constexpr const char* EMPTY_FAVORITE_ERROR = "名字和内容都不能为空";
inline constexpr const char* UNKNOWN_FAVORITE_ERROR = "找不到这条常用文本，可能已被删除";
inline constexpr const char* POISONED_ERROR = "poisoned lock: another task failed inside";

struct ClipboardItem {
  std::string id;
  std::string text;
  bool pinned = false;
  std::uint64_t created_at = 0;
  std::uint64_t pinned_at = 0;
  bool operator==(const ClipboardItem&) const = default;
};

struct FavoriteItem {
  std::string id;
  std::string name;
  std::string text;
  std::uint64_t created_at = 0;
  bool operator==(const FavoriteItem&) const = default;
};

struct Settings {
  std::optional<std::string> shortcut;
  std::optional<std::string> theme;
  // Programs whose copies are never kept, by ClipboardOwner id; written to
  // the file only once the user has chosen any.
  std::optional<std::vector<std::string>> ignored_apps;
  bool operator==(const Settings&) const = default;
};

enum class CaptureOutcome { Inserted, Moved, TooLong };

std::string new_item_id();

// The fields guarded by the AppState mutex.
struct StoreData {
  std::vector<ClipboardItem> clipboard_history;
  std::vector<FavoriteItem> favorites;
  Settings settings;
  std::filesystem::path data_dir;
  std::optional<std::string> registered_shortcut;
  std::uint32_t last_clipboard_seq = 0;
  bool skip_next_clipboard_change = false;
  std::optional<WindowHandle> shown_from_window;
  std::optional<WindowHandle> last_external_window;
  std::optional<WindowHandle> launcher_window;
  // Programs seen copying lately, newest first; never saved.
  std::vector<ClipboardOwner> recent_sources;

  // A file that failed to load is copied aside before the first save replaces it.
  bool set_aside_data_file = false;
  bool set_aside_settings_file = false;

  // Time source of the store operations; tests replace it.
  std::uint64_t (*clock)() = now_millis;
};

CaptureOutcome capture_text(StoreData& s, std::string_view text);
std::vector<ClipboardItem> sorted_history(const StoreData& s);
void toggle_pin(StoreData& s, std::string_view id);
void delete_item(StoreData& s, std::string_view id);
void clear_unpinned(StoreData& s);
std::vector<FavoriteItem> sorted_favorites(const StoreData& s);
// Inserts the trimmed favourite; the caller saves afterwards.
Result<void> add_favorite(StoreData& s, std::string_view name, std::string_view text);
// Trims as add_favorite does; the favourite keeps its id and its place.
Result<void> update_favorite(StoreData& s, std::string_view id, std::string_view name, std::string_view text);
void delete_favorite(StoreData& s, std::string_view id);

// The one AppState of the process: the store behind its one mutex.
//
// C++ mutexes do not poison, so this one does it by hand: a holder that leaves
// the lock through an exception marks the state unusable, and every later
// lock() answers POISONED_ERROR.
class AppState {
 public:
  explicit AppState(StoreData data) : data_(std::move(data)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  class Lock {
   public:
    Lock(Lock&& o) noexcept : owner_(o.owner_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {
      o.owner_ = nullptr;
    }
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    StoreData& operator*() { return owner_->data_; }
    StoreData* operator->() { return &owner_->data_; }
    void unlock() {
      lock_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class AppState;
    explicit Lock(AppState& a) : owner_(&a), lock_(a.mutex_), exceptions_(std::uncaught_exceptions()) {}
    AppState* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Result<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return Error{POISONED_ERROR};
    return l;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  StoreData data_;
};

}  // namespace tidemark
