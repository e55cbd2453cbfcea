#pragma once
// The AppImage route of an installation: the verified bytes replace the file the program runs from.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace pane::updater {

inline constexpr std::string_view appimage_backup_name = "current_app.AppImage";

// Moves `target` aside into a new owner-only folder on its own file system (the first of the temporary
// folder candidates that is), then writes the new program at its path: from a gzip-compressed tar, the
// first regular-file entry whose name has the extension "AppImage", with the entry's mode; otherwise the
// bytes themselves, with the old file's mode. On any failure the old file is put back. The folder, with
// the old file in it, is removed at the end. Errors: the I/O error's text, "temp directory is not on the
// same mount point as the AppImage", "binary for the current target not found in the archive", the
// archive's text.
base::Result<void> replace_appimage(std::string_view bytes, const std::filesystem::path& target);

}  // namespace pane::updater
