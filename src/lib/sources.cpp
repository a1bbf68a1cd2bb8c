#include "lib/sources.h"

#include <algorithm>

#include "state/storage.h"

namespace tidemark {

using nlohmann::json;

namespace {

bool listed(const StoreData& s, const std::string& id) {
  const auto& apps = s.settings.ignored_apps;
  return apps && std::find(apps->begin(), apps->end(), id) != apps->end();
}

json answer(App& app, const StoreData& s) {
  json sources = json::array(), ignored = json::array();
  for (const auto& o : s.recent_sources)
    sources.push_back({{"id", o.id}, {"name", o.name}, {"ignored", listed(s, o.id)}});
  if (s.settings.ignored_apps)
    for (const auto& id : *s.settings.ignored_apps) ignored.push_back({{"id", id}, {"name", source_name(id)}});
  return {{"available", app.platform.clipboard.tells_owner()}, {"sources", sources}, {"ignored", ignored}};
}

}  // namespace

std::string source_name(const std::string& id) {
  // A name from the window's class is the id's own tail.
  if (id.rfind("wm-class:", 0) == 0) return id.substr(9);
  return program_name(id);
}

bool pass_over_copy_from(StoreData& s, const std::optional<ClipboardOwner>& owner) {
  if (!owner || owner->id.empty()) return false;
  auto& seen = s.recent_sources;
  seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const ClipboardOwner& o) { return o.id == owner->id; }),
             seen.end());
  seen.insert(seen.begin(), *owner);
  if (seen.size() > RECENT_SOURCES_MAX) seen.resize(RECENT_SOURCES_MAX);
  return listed(s, owner->id);
}

Result<json> clipboard_sources(App& app) {
  auto lock = app.lock_state();
  if (!lock) return Error{lock.error()};
  return answer(app, **lock);
}

Result<json> set_source_ignored(App& app, const std::string& id, bool ignored) {
  if (id.empty()) return Error{"程序标识不能为空"};
  auto lock = app.lock_state();
  if (!lock) return Error{lock.error()};
  StoreData& s = **lock;
  if (listed(s, id) != ignored) {
    auto apps = s.settings.ignored_apps.value_or(std::vector<std::string>{});
    if (ignored) apps.push_back(id);
    else apps.erase(std::remove(apps.begin(), apps.end(), id), apps.end());
    const auto before = s.settings.ignored_apps;
    s.settings.ignored_apps = std::move(apps);
    if (auto r = save_settings_file(s); !r) {
      // What the user sees must be what is kept.
      s.settings.ignored_apps = before;
      return Error{r.error()};
    }
  }
  return answer(app, s);
}

}  // namespace tidemark
