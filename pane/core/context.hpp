#pragma once
// The record that the program builds once at start and hands to the framework.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pane/core/acl.hpp"
#include "pane/core/assets.hpp"
#include "pane/core/config.hpp"

namespace pane {

// 32-bit RGBA, rows top to bottom, alpha not premultiplied; used in place.
struct WindowIcon {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GeneratedContext {
  AppConfig config;
  PackageMetadata package;
  WindowIcon default_window_icon;
  AccessTables access;
  AssetTable assets;
  // Run at the start of every top-level document, in order, before the document's own scripts.
  std::vector<std::string_view> page_scripts;
};

}  // namespace pane
