/*
 * Finds out which package kind this binary was shipped as by reading a 28-byte marker that the
 * packaging step can overwrite in place, and gives each kind its name. The prefix is copied out of
 * the marker once and cached, while the whole marker is read anew on each call to package_kind. A
 * marker is accepted only with its exact length, that prefix and one of five codes.
 */
#include "pane/plugins/updater/package_kind.hpp"

#include <cstring>
#include <string>

namespace pane::updater {

namespace {

// Volatile reads keep the compiler from folding the built-in text into the callers.
void read_marker(char (&copy)[sizeof PACKAGE_KIND_MARKER]) {
  const volatile char* source = PACKAGE_KIND_MARKER;
  for (std::size_t i = 0; i < sizeof copy; ++i) copy[i] = source[i];
}

}  // namespace

// A real object, so the packaging step can find and overwrite it.
extern const char PACKAGE_KIND_MARKER[28] = "PANE-PACKAGE-KIND-MARK->DEB";

std::string_view package_kind_prefix() {
  static const std::string prefix = [] {
    char copy[sizeof PACKAGE_KIND_MARKER];
    read_marker(copy);
    return std::string(copy, 24);
  }();
  return prefix;
}

std::optional<PackageKind> package_kind_from_marker(std::string_view marker) {
  // With the built marker, the 24 prefix bytes plus "DEB" make 27; the terminating NUL is the
  // array's 28th byte and is not counted.
  if (marker.size() != 27 || !marker.starts_with(package_kind_prefix())) return std::nullopt;
  const std::string_view code = marker.substr(24);
  if (code == "DEB") return PackageKind::deb;
  if (code == "RPM") return PackageKind::rpm;
  if (code == "APP") return PackageKind::appimage;
  if (code == "MSI") return PackageKind::msi;
  if (code == "NSS") return PackageKind::nsis;
  return std::nullopt;
}

std::optional<PackageKind> package_kind() {
  char copy[sizeof PACKAGE_KIND_MARKER];
  read_marker(copy);
  return package_kind_from_marker(std::string_view(copy, strnlen(copy, sizeof copy)));
}

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::deb: return "deb";
    case PackageKind::rpm: return "rpm";
    case PackageKind::appimage: return "appimage";
    case PackageKind::msi: return "msi";
    case PackageKind::nsis: return "nsis";
  }
  return "deb";
}

}  // namespace pane::updater
