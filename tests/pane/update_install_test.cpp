#include "pane/plugins/updater/package_kind.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using pane::updater::PackageKind;

TEST(PackageKind, ReadsTheCodeAfterTheFixedPrefix) {
  const std::string prefix(pane::updater::package_kind_prefix);
  struct Row {
    std::string marker;
    std::optional<PackageKind> kind;
  };
  const Row rows[] = {
      {prefix + "DEB", PackageKind::deb},   {prefix + "RPM", PackageKind::rpm},
      {prefix + "APP", PackageKind::appimage}, {prefix + "MSI", PackageKind::msi},
      {prefix + "NSS", PackageKind::nsis},  {prefix + "deb", std::nullopt},
      {prefix + "DEBX", std::nullopt},      {prefix + "DE", std::nullopt},
      {"X" + prefix.substr(1) + "DEB", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(pane::updater::package_kind_from_marker(row.marker), row.kind) << row.marker;
}

TEST(PackageKind, ThisProgramCarriesDebInAWholeMarker) {
  EXPECT_EQ(std::string_view(pane::updater::PACKAGE_KIND_MARKER).size(), 27u);
  EXPECT_EQ(pane::updater::package_kind(), PackageKind::deb);
}

}  // namespace
