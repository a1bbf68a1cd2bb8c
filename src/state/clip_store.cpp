#include "state/clip_store.h"

#include <algorithm>

#include "platform/os.h"
#include "common/utf8.h"

namespace tidemark {

std::string new_item_id() {
  unsigned char b[16];
  os::random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

CaptureOutcome capture_text(StoreData& s, std::string_view text) {
  if (text.size() > MAX_TEXT_BYTES) return CaptureOutcome::TooLong;
  const std::uint64_t now = s.clock();
  auto& h = s.clipboard_history;
  auto found = std::find_if(h.begin(), h.end(), [&](const ClipboardItem& it) { return it.text == text; });
  if (found != h.end()) {
    found->created_at = now;
    std::rotate(h.begin(), found, found + 1);
    return CaptureOutcome::Moved;
  }
  h.insert(h.begin(), ClipboardItem{new_item_id(), std::string(text), false, now, 0});
  // The cap spares nothing, pinned items included.
  if (h.size() > MAX_ITEMS) h.resize(MAX_ITEMS);
  return CaptureOutcome::Inserted;
}

std::vector<ClipboardItem> sorted_history(const StoreData& s) {
  std::vector<ClipboardItem> out = s.clipboard_history;
  std::stable_sort(out.begin(), out.end(), [](const ClipboardItem& a, const ClipboardItem& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.pinned_at != b.pinned_at) return a.pinned_at > b.pinned_at;
    return a.created_at > b.created_at;
  });
  return out;
}

void toggle_pin(StoreData& s, std::string_view id) {
  for (auto& it : s.clipboard_history) {
    if (it.id == id) {
      it.pinned = !it.pinned;
      it.pinned_at = it.pinned ? s.clock() : 0;
      return;
    }
  }
}

void delete_item(StoreData& s, std::string_view id) {
  std::erase_if(s.clipboard_history, [&](const ClipboardItem& it) { return it.id == id; });
}

void clear_unpinned(StoreData& s) {
  std::erase_if(s.clipboard_history, [](const ClipboardItem& it) { return !it.pinned; });
}

std::vector<FavoriteItem> sorted_favorites(const StoreData& s) {
  std::vector<FavoriteItem> out = s.favorites;
  std::stable_sort(out.begin(), out.end(),
                   [](const FavoriteItem& a, const FavoriteItem& b) { return a.created_at > b.created_at; });
  return out;
}

Result<void> add_favorite(StoreData& s, std::string_view name, std::string_view text) {
  std::string_view n = utf8::trim_white_space(name);
  std::string_view t = utf8::trim_white_space(text);
  if (n.empty() || t.empty()) return Error{EMPTY_FAVORITE_ERROR};
  s.favorites.insert(s.favorites.begin(), FavoriteItem{new_item_id(), std::string(n), std::string(t), s.clock()});
  return success();
}

Result<void> update_favorite(StoreData& s, std::string_view id, std::string_view name, std::string_view text) {
  std::string_view n = utf8::trim_white_space(name);
  std::string_view t = utf8::trim_white_space(text);
  if (n.empty() || t.empty()) return Error{EMPTY_FAVORITE_ERROR};
  // Every entry with the id, as delete_favorite removes every one: a
  // hand-edited file may repeat an id.
  bool found = false;
  for (auto& f : s.favorites) {
    if (f.id != id) continue;
    f.name = n;
    f.text = t;
    found = true;
  }
  if (!found) return Error{UNKNOWN_FAVORITE_ERROR};
  return success();
}

void delete_favorite(StoreData& s, std::string_view id) {
  std::erase_if(s.favorites, [&](const FavoriteItem& it) { return it.id == id; });
}

}  // namespace tidemark
