#pragma once
// The updater's whole operation on an update that the check found: download into memory, signature
// test, installation by package kind.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "pane/plugins/updater/check.hpp"
#include "pane/plugins/updater/package_kind.hpp"

namespace pane::updater {

// Installs verified bytes the way the package kind says, read from the marker now: deb and rpm (after
// their header test) through the package manager with administrator rights, any other kind or none by
// replacing the AppImage at the update's executable path. Blocks until the installers are done.
base::Result<void> install_update(const AvailableUpdate& update, std::string_view bytes);
base::Result<void> install_update_of_kind(std::optional<PackageKind> kind, std::string_view bytes,
                                          const std::filesystem::path& executable);

}  // namespace pane::updater
