#include "pane/plugins/named_plugin.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {
std::unique_ptr<Plugin> make_shell_plugin() { return std::make_unique<NamedPlugin>("shell"); }
}  // namespace pane::plugins
