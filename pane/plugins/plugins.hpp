#pragma once
// The framework's plug-ins, each from its default constructor.
#include <chrono>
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

// The notification plug-in with its own bound on the notification service's answer (5 s by default).
std::unique_ptr<Plugin> make_notification_plugin_with_timeout(std::chrono::milliseconds service_timeout);
}  // namespace pane::plugins
