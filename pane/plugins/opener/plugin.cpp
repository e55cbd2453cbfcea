#include "pane/plugins/named_plugin.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {
std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<NamedPlugin>("opener"); }
}  // namespace pane::plugins
