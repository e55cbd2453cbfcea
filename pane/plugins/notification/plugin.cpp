// The notification plug-in: desktop notifications for pages, through the session bus's notification
// service. The desktop asks no permission of its own, so pages always have it; scheduling, channels,
// listeners and action types have no counterpart there: those commands check their arguments and answer
// that nothing is pending, active or registered.
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "pane/core/config.hpp"
#include "pane/plugins/notification/desktop_notification.hpp"
#include "pane/plugins/notification/permissions.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

using notification::DesktopNotification;

// Five seconds; used by make_notification_plugin for every Notify call.
constexpr std::chrono::milliseconds SERVICE_TIMEOUT{5000};

// The product name from the config when it is set, else the package name.
std::string app_name(const ApplicationHandle& app) {
  return app.config().product_name.empty() ? app.package().name : app.config().product_name;
}

// A required argument that must be a JSON array (of ids, action types, notifications).
std::expected<nlohmann::json, CommandError> read_list(const CommandCall& call, std::string_view key) {
  auto value = read_required_arg<nlohmann::json>(call, key);
  // A missing argument keeps the error from read_required_arg; a present value that is not an
  // array is a type error.
  if (value && !value->is_array()) return std::unexpected(invalid_args(call, key, invalid_type_detail(*value, "a sequence")));
  return value;
}

// Example: "notify: the desktop's notification service did not show it: " followed by the bus
// error's text.
std::string refusal(const std::string& command, const std::string& reason) {
  return fmt::format("{}: the desktop's notification service did not show it: {}", command, reason);
}

// Shows the list from `next` onwards, one at a time. The next notification is sent only from the
// previous one's reply, and the shared list stays alive across those asynchronous calls. The first
// failure rejects the call and stops; notifications already shown stay shown.
void show_from(std::shared_ptr<std::vector<DesktopNotification>> notifications, std::size_t next, std::string name,
               std::chrono::milliseconds timeout, std::string command, Responder responder) {
  // Past the last one, an empty batch included, the call resolves to null.
  if (next == notifications->size()) return responder.resolve(nullptr);
  const DesktopNotification& notification = (*notifications)[next];
  notification::show_desktop_notification(
      notification, name, timeout,
      [notifications, next, name, timeout, command, responder](base::Result<std::uint32_t> shown) mutable {
        if (!shown) return responder.reject(refusal(command, shown.error().message));
        show_from(std::move(notifications), next + 1, std::move(name), timeout, std::move(command), std::move(responder));
      });
}

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(std::chrono::milliseconds timeout) : timeout_(timeout) {
    add_command("notify", [this](CommandCall& call) { show(call); });
    add_command("show", [this](CommandCall& call) { show(call); });
    add_command("batch", [this](CommandCall& call) { batch(call); });

    // The desktop asks no permission, so each permission command answers "granted" or true.
    constant("is_permission_granted", true);
    constant("request_permission", "granted");
    constant("permission_state", "granted");
    constant("check_permissions", "granted");
    // Nothing is ever pending, active or listed as a channel.
    constant("get_pending", nlohmann::json::array());
    constant("get_active", nlohmann::json::array());
    constant("list_channels", nlohmann::json::array());

    // These accept their argument only to check it, then answer null.
    no_op("cancel", "notifications", read_list);
    no_op("remove_active", "notifications", read_list);
    no_op("register_action_types", "types", read_list);
    no_op("register_listener", "event", read_required_arg<std::string>);
    no_op("delete_channel", "id", read_required_arg<std::string>);
    add_command("create_channel", [](CommandCall& call) {
      // Both "id" and "name" must be texts; the first missing one rejects the call.
      for (auto key : {"id", "name"})
        if (auto text = read_required_arg<std::string>(call, key); !text) return call.responder.reject(std::move(text.error().message));
      call.responder.resolve(nullptr);
    });
  }
  std::string_view name() const override { return notification::PLUGIN_NAME; }

 private:
  void show(CommandCall& call) const {
    auto notification = notification::read_notification(call);
    // Argument errors reject before anything goes to the bus.
    if (!notification) return call.responder.reject(std::move(notification.error().message));
    notification::show_desktop_notification(
        *notification, app_name(call.app), timeout_,
        [responder = call.responder, command = call.command](base::Result<std::uint32_t> shown) mutable {
          if (!shown) return responder.reject(refusal(command, shown.error().message));
          responder.resolve(nullptr);
        });
  }

  // Every notification is checked before the first is shown; then they go one after the other, in order.
  void batch(CommandCall& call) const {
    auto list = read_list(call, "notifications");
    if (!list) return call.responder.reject(std::move(list.error().message));
    auto notifications = std::make_shared<std::vector<DesktopNotification>>();
    for (auto& options : *list) {
      // Each element is read as the body of its own call with the batch's command name.
      CommandCall item{.command = call.command, .body = std::move(options)};
      auto notification = notification::read_notification(item);
      // One bad element rejects the whole batch before any notification is shown.
      if (!notification) return call.responder.reject(std::move(notification.error().message));
      notifications->push_back(std::move(*notification));
    }
    show_from(notifications, 0, app_name(call.app), timeout_, call.command, call.responder);
  }

  void constant(std::string command, nlohmann::json value) {
    // The value is captured once and answered on every call.
    add_command(std::move(command), [value = std::move(value)](CommandCall& call) { call.responder.resolve(value); });
  }

  // Checks the one argument, then answers null.
  template <class Reader>
  void no_op(std::string command, std::string_view key, Reader read) {
    add_command(std::move(command), [key, read](CommandCall& call) {
      // `read` is read_list or read_required_arg<std::string>; its error message becomes the
      // rejection.
      if (auto value = read(call, key); !value) return call.responder.reject(std::move(value.error().message));
      call.responder.resolve(nullptr);
    });
  }

  // The bus timeout for every Notify call this plug-in makes.
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return make_notification_plugin_with_timeout(SERVICE_TIMEOUT); }

// The same plug-in with a Notify timeout chosen by the caller.
std::unique_ptr<Plugin> make_notification_plugin_with_timeout(std::chrono::milliseconds service_timeout) {
  return std::make_unique<NotificationPlugin>(service_timeout);
}

}  // namespace pane::plugins
