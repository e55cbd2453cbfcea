#pragma once
// The framework's plug-ins, each from its default constructor.
#include <memory>

#include "pane/core/plugin.hpp"

namespace pane::plugins {
std::unique_ptr<Plugin> make_shell_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_notification_plugin();
std::unique_ptr<Plugin> make_deep_link_plugin();
}  // namespace pane::plugins
