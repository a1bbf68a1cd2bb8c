#include "state/storage.h"

#include <iostream>

#include "platform/os.h"
#include "state/json_form.h"

namespace tidemark {
namespace fs = std::filesystem;

fs::path default_data_dir() {
  auto parent = os::app_data_parent();
  if (!parent) return fs::path(".");
  return *parent / APP_IDENTIFIER;
}

LoadedState load_state(const LoadOptions& options) {
  std::ostream& err = options.err ? *options.err : std::cerr;
  LoadedState out;
  StoreData& s = out.data;
  s.data_dir = options.data_dir ? *options.data_dir : default_data_dir();
  os::create_private_dirs(s.data_dir);
  s.last_clipboard_seq = options.clipboard_seq;
  out.first_run_marker_present = first_run_marker_exists(s.data_dir);

  const fs::path data_path = s.data_dir / DATA_FILE;
  if (os::path_exists(data_path)) {
    auto fail = [&](const std::string& msg) {
      err << "Load error: " << msg << std::endl;
      s.set_aside_data_file = true;
    };
    auto text = os::read_file(data_path);
    if (!text) {
      fail(text.error());
    } else if (auto doc = parse_strict(*text); !doc) {
      fail(doc.error());
    } else if (!doc->is_object() || (!doc->contains("clipboard_history") && !doc->contains("favorites"))) {
      // Nothing in it is ours to read (another version's or program's file?):
      // it loads as empty without a word, but the first save keeps it aside.
      s.set_aside_data_file = true;
    } else {
      bool history_ok = true;
      if (auto it = doc->find("clipboard_history"); it != doc->end()) {
        auto h = decode_history(*it);
        if (h) {
          s.clipboard_history = std::move(*h);
        } else {
          fail(h.error());
          history_ok = false;
        }
      }
      bool favorites_ok = history_ok;
      if (history_ok) {
        if (auto it = doc->find("favorites"); it != doc->end()) {
          auto f = decode_favorites(*it);
          if (f) {
            s.favorites = std::move(*f);
          } else {
            fail(f.error());
            favorites_ok = false;
          }
        }
      }
      // A failed favourites member leaves the history as read, uncut.
      if (favorites_ok && s.clipboard_history.size() > MAX_ITEMS) s.clipboard_history.resize(MAX_ITEMS);
    }
  }

  const fs::path settings_path = s.data_dir / SETTINGS_FILE;
  if (os::path_exists(settings_path)) {
    auto text = os::read_file(settings_path);
    Result<Settings> settings = Error{};
    if (!text) settings = Error{text.error()};
    else if (auto doc = parse_strict(*text); !doc) settings = Error{doc.error()};
    else settings = decode_settings(*doc);
    if (settings) {
      s.settings = std::move(*settings);
    } else {
      err << "Load settings error: " << settings.error() << std::endl;
      s.set_aside_settings_file = true;
    }
  }
  return out;
}

std::string data_document(const StoreData& s) { return write_data_document(s.clipboard_history, s.favorites); }

std::string settings_document(const StoreData& s) { return write_settings_document(s.settings); }

namespace {

// Keeps a copy of a file that could not be read, so the save that follows
// cannot destroy what the user had. A file that cannot even be read for the
// copy (another user's, say) is moved aside whole instead, or no save could
// ever succeed. When neither works the save fails: the in-memory change
// stays, and nothing on disk is lost.
Result<void> set_aside(const fs::path& file, std::uint64_t now) {
  if (!os::path_exists(file)) return success();
  fs::path aside = file;
  aside += ".corrupt-" + std::to_string(now);
  if (auto bytes = os::read_file(file)) {
    if (auto w = os::write_file_durable(aside, *bytes); !w) return w;
  } else if (auto moved = os::replace_file(file, aside); !moved) {
    return Error{bytes.error()};
  }
  std::cerr << "Kept the unreadable " << file.filename().string() << " as " << aside.string() << std::endl;
  return success();
}

Result<void> replace_with(StoreData& s, const char* name, bool& needs_set_aside, const std::string& bytes) {
  const fs::path target = s.data_dir / name;
  if (needs_set_aside) {
    if (auto r = set_aside(target, s.clock()); !r) return r;
    needs_set_aside = false;
  }
  fs::path tmp = target;
  tmp += ".tmp";
  if (auto w = os::write_file_durable(tmp, bytes); !w) return w;
  return os::replace_file(tmp, target);
}

}  // namespace

Result<void> save_data_file(StoreData& s) {
  return replace_with(s, DATA_FILE, s.set_aside_data_file, data_document(s));
}

Result<void> save_settings_file(StoreData& s) {
  return replace_with(s, SETTINGS_FILE, s.set_aside_settings_file, settings_document(s));
}

bool first_run_marker_exists(const fs::path& data_dir) { return os::path_exists(data_dir / FIRST_RUN_MARKER); }

Result<void> write_first_run_marker(const fs::path& data_dir) {
  // Only the marker's existence counts, so a write that fails half-way must
  // not leave it behind: it appears whole or not at all.
  const fs::path marker = data_dir / FIRST_RUN_MARKER;
  fs::path tmp = marker;
  tmp += ".tmp";
  auto r = os::write_file_durable(tmp, "1");
  if (r) r = os::replace_file(tmp, marker);
  if (!r) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
  return r;
}

}  // namespace tidemark
