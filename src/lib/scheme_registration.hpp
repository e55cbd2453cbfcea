#pragma once
#include <string_view>

#include "pane/core/app.hpp"

namespace ombrelta {

inline constexpr std::string_view URL_SCHEME = "ombrelta";

// Setup: registers the scheme with the desktop; any failure is dropped. Blocks the main thread until
// the desktop programs have ended.
void register_ombrelta_scheme(const pane::ApplicationHandle& app);

}  // namespace ombrelta
