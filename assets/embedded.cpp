/*
 * Hands the pane toolkit the assets linked into the program: a one-entry table that serves the
 * compressed start page, and the window icon, whose byte count is checked before it is handed out.
 */
#include "assets/embedded.hpp"

#include <span>

#include "base/error.hpp"

namespace ombrelta::assets {

// Generated at build time from assets/index.html.in and assets/window-icon.rgba.
extern const std::span<const unsigned char> splash_page_compressed;
extern const std::span<const unsigned char> window_icon_pixels;

namespace {
constexpr std::uint32_t icon_side = 32;
}

pane::AssetTable make_asset_table() {
  static const pane::AssetEntry entries[] = {{"/index.html", splash_page_compressed}};
  return pane::AssetTable(entries);
}

pane::WindowIcon default_window_icon() {
  // 32 x 32 x 4 = 4096 bytes; any other size ends the process.
  if (window_icon_pixels.size() != icon_side * icon_side * 4) base::fatal("window icon: expected 32 x 32 RGBA pixels");
  return {window_icon_pixels, icon_side, icon_side};
}

}  // namespace ombrelta::assets
