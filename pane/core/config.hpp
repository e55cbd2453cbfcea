#pragma once
// The application configuration that the program compiles in and hands to the framework.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"

namespace pane {

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };

struct PreventOverflow {
  std::optional<std::array<double, 2>> margin;  // width, height
};

// The settings of one window; defaults are the framework's.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // relative to the application's own pages, or absolute
  // An own page (relative like `url`) shown instead of the webview's error page while the window's first
  // remote document cannot be reached for a network reason; the address is tried again until it answers.
  // Absent: the webview's error page.
  std::optional<std::string> retry_page;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::optional<std::string> title;  // the framework's default title when absent
  bool fullscreen = false, focus = true, focusable = true, transparent = false, maximized = false,
       visible = true, decorations = true, always_on_bottom = false, always_on_top = false,
       visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;  // absent: follow the desktop's colour scheme
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<std::array<double, 2>> traffic_light_position;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier, additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false, allow_link_preview = true, disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
  std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

// Reads the JSON form (camelCase keys, also their dashed forms); absent keys take the defaults.
base::Result<WindowSettings> window_settings_from_json(const nlohmann::json& value);

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
  bool freeze_prototype = false;
  bool csp_modification_disabled = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::string pattern = "brownfield";
  std::vector<nlohmann::json> inline_capabilities;
  std::optional<std::map<std::string, std::string>> extra_headers;
};

struct BuildSettings {
  std::optional<base::Url> development_url;
  std::optional<std::string> frontend_directory;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

using PluginSettings = std::map<std::string, nlohmann::json>;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_page_object = true;
  bool identifier_as_gtk_app_id = false;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
};

struct PackageMetadata {
  std::string name;
  base::SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

}  // namespace pane
