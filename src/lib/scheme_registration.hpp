#pragma once
#include <string_view>

#include "pane/core/app.hpp"

namespace ombrelta {

inline constexpr std::string_view URL_SCHEME = "ombrelta";

// Setup: registers the scheme with the desktop on a worker, without waiting; any failure is dropped.
void register_ombrelta_scheme(const pane::ApplicationHandle& app);

}  // namespace ombrelta
