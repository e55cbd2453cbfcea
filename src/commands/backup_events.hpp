#pragma once
// What the folder watcher's handler passes on to the page: new or changed photos and videos.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/folder_watcher.hpp"
#include "pane/core/app.hpp"

namespace ombrelta {

inline constexpr std::array<std::string_view, 15> BACKUP_MEDIA_EXTENSIONS = {
    "jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "tiff", "bmp", "mp4", "mov", "m4v", "avi", "mkv", "webm"};

inline constexpr std::string_view BACKUP_NEW_FILE_EVENT = "ombrelta://backup/new-file";

// The text after the final component's last '.', when that '.' is not its first character, is valid
// UTF-8 and lower-cases (full Unicode mapping) to one of BACKUP_MEDIA_EXTENSIONS.
bool has_backup_media_extension(const std::filesystem::path& path);

// The PathList for one watcher event: the media paths of a create or modify event, in order and as
// text (bytes that are not UTF-8 become U+FFFD); nothing when the event does not qualify.
std::optional<nlohmann::json> backup_event_payload(const base::Result<base::WatchEvent>& event);

// The watcher's handler: emits BACKUP_NEW_FILE_EVENT for every qualifying event. Runs on the
// watcher's thread; takes no lock of the program's own.
void on_backup_watch_event(const pane::ApplicationHandle& app, const base::Result<base::WatchEvent>& event);

}  // namespace ombrelta
