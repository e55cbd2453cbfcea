#include "pane/core/color_scheme.hpp"

#include <cstdlib>
#include <filesystem>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "pane/core/app_core.hpp"

namespace pane {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";

void apply(GVariant* value) {
  // 1 prefers dark, 2 prefers light, 0 no preference; some portals wrap the value once more.
  GVariant* inner = value ? g_variant_ref(value) : nullptr;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(inner) == 1,
                 nullptr);
  if (inner) g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) apply(value);
  if (value) g_variant_unref(value);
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
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // GDBus delivers the signal on the main context from its own worker thread.
  g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // The first answer decides the scheme before the window paints; a desktop without the portal
  // answers at once with an error.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
}

}  // namespace pane
