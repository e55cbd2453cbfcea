#pragma once
// Where an installation may put its temporary files, in the order they are tried.
#include <filesystem>
#include <vector>

namespace pane::updater {

// TMPDIR (else /tmp), the user's cache folder (XDG_CACHE_HOME when absolute, else ~/.cache), then the
// folder of `executable`. One that cannot be determined is left out.
std::vector<std::filesystem::path> temp_folder_candidates(const std::filesystem::path& executable);

}  // namespace pane::updater
