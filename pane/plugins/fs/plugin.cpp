#include "pane/plugins/named_plugin.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {
std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<NamedPlugin>("fs"); }
}  // namespace pane::plugins
