#pragma once
// The updater's whole operation on an update that the check found: download into memory, signature
// test, installation by package kind.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "pane/core/app.hpp"
#include "pane/plugins/updater/check.hpp"
#include "pane/plugins/updater/download.hpp"
#include "pane/plugins/updater/package_kind.hpp"

namespace pane::updater {

// Installs verified bytes the way the package kind says, read from the marker now: deb and rpm (after
// their header test) through the package manager with administrator rights, any other kind or none by
// replacing the AppImage at the update's executable path. Blocks until the installers are done.
base::Result<void> install_update(const AvailableUpdate& update, std::string_view bytes);
base::Result<void> install_update_of_kind(std::optional<PackageKind> kind, std::string_view bytes,
                                          const std::filesystem::path& executable);

// The downloaded package once its signature checked out.
using VerifiedOutcome = base::Result<std::shared_ptr<base::ByteBuffer>>;

// Downloads the package into memory, then tests its signature against the settings' public key on a
// worker of the application's runtime. `done` runs on that worker with the verified package, or with the
// error (a download error on the updater's network thread). Nothing reaches the disk.
void download_and_verify_update(const ApplicationHandle& app, AvailableUpdate update, DownloadProgress progress,
                                DownloadFinished finished, std::function<void(VerifiedOutcome)> done);

// download_and_verify_update, then install_update on the same worker; `done` runs there with the outcome.
void download_and_install_update(const ApplicationHandle& app, AvailableUpdate update, DownloadProgress progress,
                                 DownloadFinished finished, std::function<void(base::Result<void>)> done);

}  // namespace pane::updater
