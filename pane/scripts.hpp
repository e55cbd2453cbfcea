#pragma once
// The page scripts of the framework (core) and of its plug-ins, as compiled in.
#include <span>
#include <string_view>

namespace pane::scripts {
extern const std::span<const unsigned char> core, deep_link, fs, notification, opener, os, process, shell, updater;

inline std::string_view text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace pane::scripts
