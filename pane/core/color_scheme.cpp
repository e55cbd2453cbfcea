#include "pane/core/color_scheme.hpp"

#include <cstdlib>
#include <filesystem>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"

namespace pane {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";

void apply(GVariant* value) {
  // 1 prefers dark, 2 prefers light, 0 no preference; some portals wrap the value once more.
  auto inner = base::GRef<GVariant>::retain(value);
  while (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner = base::GRef<GVariant>::adopt(g_variant_get_variant(inner.get()));
  if (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 g_variant_get_uint32(inner.get()) == 1, nullptr);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  const auto owned = base::GRef<GVariant>::adopt(value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
    apply(owned.get());
}

bool session_bus_reachable() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

}  // namespace

void follow_desktop_color_scheme(AppCore& core) {
  for (const auto& window : core.context.config.windows)
    if (window.theme) return;  // a configured theme wins
  // Without a bus address GDBus would try to autolaunch a bus; there is no desktop to follow then.
  if (!session_bus_reachable()) return;
  // Kept by the core: the subscription below lives as long as the connection.
  core.settings_bus = base::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  GDBusConnection* bus = core.settings_bus.get();
  if (!bus) return;
  // GDBus delivers the signal on the main context from its own worker thread.
  g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // The first answer decides the scheme before the window paints; a desktop without the portal
  // answers at once with an error.
  auto reply = base::GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr));
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    apply(base::GRef<GVariant>::adopt(value).get());
  }
}

}  // namespace pane
