#pragma once
// A notification as a page describes it, and its way to the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pane/core/command.hpp"

namespace pane::plugins::notification {

struct NotificationAction {
  std::string id;     // the page's "action"
  std::string label;  // its "title"
};

struct DesktopNotification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or a file: URI, as the service reads it
  std::vector<NotificationAction> actions;
};

// From the call's arguments: "title" (text, required), "body" and "icon" (texts), "actions" (a list of
// {"action": text, "title": text}); everything else a page's notification options hold is ignored.
std::expected<DesktopNotification, CommandError> read_notification(const CommandCall& call);

// Main thread. Asks the service to show it under `app_name`; `done` runs on the main loop with the
// service's id for it, or the reason it is not shown. Nothing waits on the main loop.
void show_desktop_notification(const DesktopNotification& notification, const std::string& app_name,
                               std::chrono::milliseconds timeout,
                               std::move_only_function<void(base::Result<std::uint32_t>)> done);

}  // namespace pane::plugins::notification
