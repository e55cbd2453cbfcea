#pragma once
// The assets compiled into the program: the start page table and the window icon.
#include "pane/core/assets.hpp"
#include "pane/core/context.hpp"

namespace ombrelta::assets {
// The table with its one entry "/index.html" (the Brotli-compressed start page).
pane::AssetTable make_asset_table();
// 32 x 32 RGBA, used in place.
pane::WindowIcon default_window_icon();
}  // namespace ombrelta::assets
