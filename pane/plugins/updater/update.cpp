#include "pane/plugins/updater/update.hpp"

#include "pane/plugins/updater/appimage.hpp"
#include "pane/plugins/updater/install.hpp"

namespace pane::updater {

base::Result<void> install_update(const AvailableUpdate& update, std::string_view bytes) {
  return install_update_of_kind(package_kind(), bytes, update.executable);
}

base::Result<void> install_update_of_kind(std::optional<PackageKind> kind, std::string_view bytes,
                                          const std::filesystem::path& executable) {
  if (kind == PackageKind::deb || kind == PackageKind::rpm) {
    if (auto format = check_package_format(*kind, bytes); !format) return format;
    return kind == PackageKind::deb ? install_with_privileges(bytes, "dpkg", "-i", "deb", executable)
                                    : install_with_privileges(bytes, "rpm", "-U", "rpm", executable);
  }
  return replace_appimage(bytes, executable);
}

}  // namespace pane::updater
