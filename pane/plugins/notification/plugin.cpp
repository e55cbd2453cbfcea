#include "pane/plugins/named_plugin.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {
std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NamedPlugin>("notification"); }
}  // namespace pane::plugins
