/*
 * Lists candidate temporary folders in a fixed order, leaving out the cache entry when neither
 * variable gives one.
 */
#include "pane/plugins/updater/temp_folders.hpp"

#include <cstdlib>

namespace pane::updater {

namespace fs = std::filesystem;

std::vector<fs::path> temp_folder_candidates(const fs::path& executable) {
  std::vector<fs::path> folders;
  const char* tmpdir = std::getenv("TMPDIR");
  folders.emplace_back(tmpdir && *tmpdir ? tmpdir : "/tmp");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, and HOME is used instead.
  if (cache && fs::path(cache).is_absolute()) {
    folders.emplace_back(cache);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folders.push_back(fs::path(home) / ".cache");
  }
  // A bare file name has no parent and adds nothing.
  if (executable.has_parent_path()) folders.push_back(executable.parent_path());
  return folders;
}

}  // namespace pane::updater
