/*
 * Downloads, verifies and installs an update. download_and_verify_update fetches the package,
 * checks its signature against the configured pubkey in a task posted to the runtime, and hands
 * the bytes on only when the check passes. download_and_install_update adds installation on top.
 * Installation chooses its method from the package kind read at that moment.
 */
#include "pane/plugins/updater/update.hpp"

#include "pane/core/runtime.hpp"
#include "pane/plugins/updater/appimage.hpp"
#include "pane/plugins/updater/install.hpp"

namespace pane::updater {

base::Result<void> install_update(const AvailableUpdate& update, std::string_view bytes) {
  return install_update_of_kind(package_kind(), bytes, update.executable);
}

base::Result<void> install_update_of_kind(std::optional<PackageKind> kind, std::string_view bytes,
                                          const std::filesystem::path& executable) {
  // deb and rpm packages are format-checked and then installed with privileges by dpkg -i or rpm
  // -U; every other kind, and an unknown one, goes to replace_appimage.
  if (kind == PackageKind::deb || kind == PackageKind::rpm) {
    if (auto format = check_package_format(*kind, bytes); !format) return format;
    return kind == PackageKind::deb ? install_with_privileges(bytes, "dpkg", "-i", "deb", executable)
                                    : install_with_privileges(bytes, "rpm", "-U", "rpm", executable);
  }
  return replace_appimage(bytes, executable);
}

void download_and_verify_update(const ApplicationHandle& app, AvailableUpdate update, DownloadProgress progress,
                                DownloadFinished finished, std::function<void(VerifiedOutcome)> done) {
  // The update is kept in a shared pointer so that the download and the later verification refer
  // to the same object.
  auto shared = std::make_shared<const AvailableUpdate>(std::move(update));
  download_update(*shared, std::move(progress), std::move(finished),
                  [app, shared, done = std::move(done)](DownloadOutcome bytes) {
                    if (!bytes) return done(std::unexpected(bytes.error()));
                    auto package = std::make_shared<base::ByteBuffer>(std::move(*bytes));
                    // Verification is posted to the runtime instead of running inside the download
                    // callback.
                    app.runtime().post([shared, package = std::move(package), done]() mutable {
                      auto verified =
                          verify_update_signature(package->view(), shared->signature, shared->settings.pubkey);
                      if (!verified) {
                        package.reset();  // the bytes go before anything else happens
                        return done(std::unexpected(verified.error()));
                      }
                      done(std::move(package));
                    });
                  });
}

void download_and_install_update(const ApplicationHandle& app, AvailableUpdate update, DownloadProgress progress,
                                 DownloadFinished finished, std::function<void(base::Result<void>)> done) {
  // A copy is taken before update is moved into the download, for use in the install step.
  auto shared = std::make_shared<const AvailableUpdate>(update);
  download_and_verify_update(app, std::move(update), std::move(progress), std::move(finished),
                             [shared, done = std::move(done)](VerifiedOutcome package) {
                               if (!package) return done(std::unexpected(package.error()));
                               // Installs from the verified bytes, then frees them before done is
                               // told the result.
                               auto installed = install_update(*shared, (*package)->view());
                               package->reset();
                               done(std::move(installed));
                             });
}

}  // namespace pane::updater
