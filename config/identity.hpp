#pragma once
// The program's name, written once; its version is CMake's project version (config/release.hpp).
#include <string_view>

namespace ombrelta::identity {
inline constexpr std::string_view product_name = "Ombrelta";
}  // namespace ombrelta::identity
