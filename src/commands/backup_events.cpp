/*
 * Turns folder-watcher events into page events. Each path of a create or modify event is kept when
 * the extension of its final component, lower-cased, is a listed photo or video type. The kept
 * paths go out together as one JSON array.
 */
#include "src/commands/backup_events.hpp"

#include <algorithm>
#include <string>

#include "base/utf8.hpp"

namespace ombrelta {

bool has_backup_media_extension(const std::filesystem::path& path) {
  std::string_view name = path.native();
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at position 0 rejects hidden names such as ".jpg". "photo." passes this test with an
  // empty extension, which matches no entry.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return false;
  const std::string lower = base::utf8_to_lower(extension);
  return std::find(BACKUP_MEDIA_EXTENSIONS.begin(), BACKUP_MEDIA_EXTENSIONS.end(), lower) !=
         BACKUP_MEDIA_EXTENSIONS.end();
}

std::optional<nlohmann::json> backup_event_payload(const base::Result<base::WatchEvent>& event) {
  if (!event) return std::nullopt;
  if (event->kind != base::WatchEvent::Kind::create && event->kind != base::WatchEvent::Kind::modify)
    return std::nullopt;
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& path : event->paths)
    if (has_backup_media_extension(path)) paths.push_back(base::utf8_lossy(path.native()));
  // An event with no media paths emits nothing, not an empty array.
  if (paths.empty()) return std::nullopt;
  return paths;
}

void on_backup_watch_event(const pane::ApplicationHandle& app, const base::Result<base::WatchEvent>& event) {
  if (auto payload = backup_event_payload(event)) (void)app.emit_event(BACKUP_NEW_FILE_EVENT, *payload);
}

}  // namespace ombrelta
