#pragma once
// The package kind that this copy of the program was shipped in, as the packaging step marked it.
#include <optional>
#include <string_view>

namespace pane::updater {

enum class PackageKind { deb, rpm, appimage, msi, nsis };

// 24 fixed bytes and a three-letter code. The packaging step (scripts/mark-package-kind) finds the
// prefix in the binary and overwrites the code, so the prefix must occur there once only: code reads it
// from the marker itself and never spells it out again.
extern const char PACKAGE_KIND_MARKER[28];
// The first 24 bytes of the marker.
std::string_view package_kind_prefix();

// Reads the marker each time, since the packaged binary may carry another code than the built one.
// Nothing for a marker of another length, prefix or code.
std::optional<PackageKind> package_kind();
std::optional<PackageKind> package_kind_from_marker(std::string_view marker);

// "deb", "rpm", "appimage", "msi" or "nsis".
std::string_view package_kind_name(PackageKind kind);

}  // namespace pane::updater
