#pragma once
// Installation of a verified Debian or RPM package through the system's package manager.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "pane/plugins/updater/package_kind.hpp"

namespace pane::updater {

// The header test of the kind's route: an ar archive starting with "debian-binary" for deb, the RPM lead
// for rpm. Error: "invalid updater binary format". Other kinds pass; their route checks on its own.
base::Result<void> check_package_format(PackageKind kind, std::string_view bytes);

// Writes the package into a new owner-only directory (TMPDIR or /tmp, then the user's cache folder, then
// the folder of `executable`) and runs `command argument package` as administrator: pkexec, else a
// password from zenity or kdialog fed to "sudo -S", else plain sudo. The directory is always removed.
// Errors: "failed to create temporary directory", the I/O error of the password-fed sudo,
// "Failed to install package".
base::Result<void> install_with_privileges(std::string_view bytes, std::string_view command,
                                           std::string_view argument, std::string_view extension,
                                           const std::filesystem::path& executable);

}  // namespace pane::updater
