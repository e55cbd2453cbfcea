/*
 * Reads a page's notification arguments into a DesktopNotification and sends it to the Notify
 * method of the desktop notification service over the session bus. read_notification checks the
 * required title, the optional body and icon, and the list of actions. show_desktop_notification
 * then cleans each text for the bus, packs the Notify arguments and hands the service's numeric
 * id, or the bus error, to the caller's callback.
 */
#include "pane/plugins/notification/desktop_notification.hpp"

#include "base/gref.hpp"
#include "base/utf8.hpp"
#include "pane/core/session_bus.hpp"

namespace pane::plugins::notification {

namespace {

// The shape named in the type error for a bad "actions" value or item.
constexpr std::string_view ACTIONS_SHAPE = "a sequence of {action, title} texts";

// An absent "actions" gives an empty list. A value that is not an array, or the first malformed
// item, gives an invalid_args error showing that value.
std::expected<std::vector<NotificationAction>, CommandError> read_actions(const CommandCall& call) {
  auto value = read_optional_arg<nlohmann::json>(call, "actions");
  if (!value) return std::unexpected(value.error());
  std::vector<NotificationAction> actions;
  // The outer optional held the read result; this inner one is empty when the argument is absent.
  if (!*value) return actions;
  if (!(*value)->is_array()) return std::unexpected(invalid_args(call, "actions", invalid_type_detail(**value, ACTIONS_SHAPE)));
  for (const auto& item : **value) {
    const bool well_formed = item.is_object() && item.contains("action") && item["action"].is_string() &&
                             item.contains("title") && item["title"].is_string();
    if (!well_formed) return std::unexpected(invalid_args(call, "actions", invalid_type_detail(item, ACTIONS_SHAPE)));
    actions.push_back({item["action"].get<std::string>(), item["title"].get<std::string>()});
  }
  return actions;
}

// D-Bus texts must be UTF-8 without NUL; a page's JSON texts are UTF-8 already, so this only guards.
std::string bus_text(std::string_view text) { return base::utf8_lossy(text.substr(0, text.find('\0'))); }

}  // namespace

std::expected<DesktopNotification, CommandError> read_notification(const CommandCall& call) {
  DesktopNotification notification;
  auto title = read_required_arg<std::string>(call, "title");
  if (!title) return std::unexpected(title.error());
  notification.title = std::move(*title);
  // An absent body or icon becomes an empty text; a value of the wrong type is an error.
  for (auto [key, field] : {std::pair{"body", &notification.body}, std::pair{"icon", &notification.icon}}) {
    auto text = read_optional_arg<std::string>(call, key);
    if (!text) return std::unexpected(text.error());
    *field = text->value_or("");
  }
  auto actions = read_actions(call);
  if (!actions) return std::unexpected(actions.error());
  notification.actions = std::move(*actions);
  return notification;
}

void show_desktop_notification(const DesktopNotification& notification, const std::string& app_name,
                               std::chrono::milliseconds timeout,
                               std::move_only_function<void(base::Result<std::uint32_t>)> done) {
  // Notify takes the actions as one flat text array of alternating id and label: [{action:"ok",
  // title:"OK"}] becomes ["ok", "OK"].
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& action : notification.actions) {
    g_variant_builder_add(&actions, "s", bus_text(action.id).c_str());
    g_variant_builder_add(&actions, "s", bus_text(action.label).c_str());
  }
  GVariantBuilder hints;
  // The hints dictionary is sent empty.
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout: the service's own)
  auto parameters = base::GRef<GVariant>::sink(
      g_variant_new("(susssasa{sv}i)", bus_text(app_name).c_str(), 0u, bus_text(notification.icon).c_str(),
                    bus_text(notification.title).c_str(), bus_text(notification.body).c_str(), &actions, &hints, -1));
  // The reply must have the type "(u)"; otherwise the call fails with the caller's timeout.
  call_on_session_bus({.destination = "org.freedesktop.Notifications",
                       .object_path = "/org/freedesktop/Notifications",
                       .interface_name = "org.freedesktop.Notifications",
                       .method = "Notify",
                       .parameters = std::move(parameters),
                       .reply_type = G_VARIANT_TYPE("(u)"),
                       .timeout = timeout},
                      [done = std::move(done)](BusReply reply) mutable {
                        // Bus errors are passed on unchanged.
                        if (!reply) return done(std::unexpected(reply.error()));
                        guint32 id = 0;
                        // The service's id is the only element of the reply tuple.
                        g_variant_get(reply->get(), "(u)", &id);
                        done(id);
                      });
}

}  // namespace pane::plugins::notification
