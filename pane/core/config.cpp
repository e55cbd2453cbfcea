/*
 * Turns a JSON window-settings object into WindowSettings. Each key is read through SettingsReader
 * under its camelCase name and, for most keys, a second dashed spelling. Plain fields use the
 * reader's typed methods, while the composite ones are looked up with find, checked here, and
 * reported with fail_kind when their shape is wrong. Those are the overflow margin, traffic-light
 * position, effects, background colour and data-store identifier. The reader keeps failures as it
 * goes, and result() at the end decides whether the settings or the error is returned.
 */
#include "pane/core/config.hpp"

#include "base/ascii.hpp"

#include "pane/core/settings_reader.hpp"

namespace pane {
namespace {

using nlohmann::json;

// Only JSON integers from 0 to 255 pass; a float such as 1.0 and any negative or larger number
// give nothing.
std::optional<std::uint8_t> byte_value(const json& value) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < 0 || number > 255) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", or a list of three or four bytes.
std::optional<Color> color_value(const json& value) {
  // An array is read element by element; a string is read as hex digits after '#'.
  std::vector<std::uint8_t> channels;
  if (value.is_array()) {
    for (const auto& item : value) {
      const auto channel = byte_value(item);
      if (!channel) return std::nullopt;
      channels.push_back(*channel);
    }
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.front() != '#') return std::nullopt;
    const std::size_t digits = text.size() - 1;
    const bool short_form = digits == 3 || digits == 4;
    // The digit count picks the form, so "#12345" (five digits) is rejected.
    if (!short_form && digits != 6 && digits != 8) return std::nullopt;
    const std::size_t width = short_form ? 1 : 2;
    for (std::size_t i = 1; i < text.size(); i += width) {
      const int high = base::hex_digit_value(text[i]);
      // In the short form width is 1, so each digit serves as both high and low: "#1a2" gives
      // 0x11, 0xaa, 0x22.
      const int low = base::hex_digit_value(text[i + width - 1]);
      if (high < 0 || low < 0) return std::nullopt;
      channels.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
  }
  // Arrays of any other length fail here. So do values that are neither array nor string, which
  // leave channels empty.
  if (channels.size() != 3 && channels.size() != 4) return std::nullopt;
  // Without a fourth channel the alpha is 255.
  return Color{channels[0], channels[1], channels[2], channels.size() == 4 ? channels[3] : std::uint8_t{255}};
}

// Both named members must exist and be numbers; other members are ignored.
std::optional<std::array<double, 2>> pair_value(const json& value, const char* first, const char* second) {
  if (!value.is_object()) return std::nullopt;
  const auto a = value.find(first), b = value.find(second);
  if (a == value.end() || b == value.end() || !a->is_number() || !b->is_number()) return std::nullopt;
  return std::array{a->get<double>(), b->get<double>()};
}

}  // namespace

base::Result<WindowSettings> window_settings_from_json(const json& value) {
  WindowSettings settings;
  SettingsReader reader(value, "window settings");
  auto& s = settings;
  reader.text("label", {}, s.label);
  reader.boolean("create", {}, s.create);
  reader.text("url", {}, s.url);
  reader.optional_text("userAgent", "user-agent", s.user_agent);
  reader.boolean("dragDropEnabled", "drag-drop-enabled", s.drag_drop_enabled);
  reader.boolean("center", {}, s.center);
  reader.optional_number("x", {}, s.x);
  reader.optional_number("y", {}, s.y);
  reader.number("width", {}, s.width);
  reader.number("height", {}, s.height);
  reader.optional_number("minWidth", "min-width", s.min_width);
  reader.optional_number("minHeight", "min-height", s.min_height);
  reader.optional_number("maxWidth", "max-width", s.max_width);
  reader.optional_number("maxHeight", "max-height", s.max_height);
  // true gives the default margin, false leaves prevent_overflow unset, and an object gives its
  // width and height as the margin.
  if (const auto* value = reader.find("preventOverflow", "prevent-overflow"); value && !value->is_null()) {
    if (value->is_boolean()) {
      if (value->get<bool>()) s.prevent_overflow = PreventOverflow{};
    } else if (auto margin = pair_value(*value, "width", "height")) {
      s.prevent_overflow = PreventOverflow{margin};
    } else {
      reader.fail_kind(*value, "a boolean or a margin object with the numbers `width` and `height`");
    }
  }
  reader.boolean("resizable", {}, s.resizable);
  reader.boolean("maximizable", {}, s.maximizable);
  reader.boolean("minimizable", {}, s.minimizable);
  reader.boolean("closable", {}, s.closable);
  reader.optional_text("title", {}, s.title);
  reader.boolean("fullscreen", {}, s.fullscreen);
  reader.boolean("focus", {}, s.focus);
  reader.boolean("focusable", {}, s.focusable);
  reader.boolean("transparent", {}, s.transparent);
  reader.boolean("maximized", {}, s.maximized);
  reader.boolean("visible", {}, s.visible);
  reader.boolean("decorations", {}, s.decorations);
  reader.boolean("alwaysOnBottom", "always-on-bottom", s.always_on_bottom);
  reader.boolean("alwaysOnTop", "always-on-top", s.always_on_top);
  reader.boolean("visibleOnAllWorkspaces", "visible-on-all-workspaces", s.visible_on_all_workspaces);
  reader.boolean("contentProtected", "content-protected", s.content_protected);
  reader.boolean("skipTaskbar", "skip-taskbar", s.skip_taskbar);
  reader.optional_text("windowClassname", {}, s.window_classname);
  // A theme set in any window stops the app following the desktop colour scheme.
  reader.optional_choice("theme", {}, {{"light", Theme::light}, {"dark", Theme::dark}}, s.theme);
  reader.choice("titleBarStyle", "title-bar-style",
                {{"visible", TitleBarStyle::visible},
                 {"transparent", TitleBarStyle::transparent},
                 {"overlay", TitleBarStyle::overlay}},
                s.title_bar_style);
  if (const auto* position = reader.find("trafficLightPosition", "traffic-light-position");
      position && !position->is_null()) {
    if (auto xy = pair_value(*position, "x", "y"))
      s.traffic_light_position = xy;
    else
      reader.fail_kind(*position, "a position object with the numbers `x` and `y`");
  }
  reader.boolean("hiddenTitle", "hidden-title", s.hidden_title);
  reader.boolean("acceptFirstMouse", "accept-first-mouse", s.accept_first_mouse);
  reader.optional_text("tabbingIdentifier", "tabbing-identifier", s.tabbing_identifier);
  reader.optional_text("additionalBrowserArgs", "additional-browser-args", s.additional_browser_args);
  reader.boolean("shadow", {}, s.shadow);
  if (const auto* effects = reader.find("windowEffects", "window-effects"); effects && !effects->is_null()) {
    // The effects object is kept as JSON; only its being an object is checked here.
    if (effects->is_object())
      s.window_effects = *effects;
    else
      reader.fail_kind(*effects, "an effects object");
  }
  reader.boolean("incognito", {}, s.incognito);
  reader.optional_text("parent", {}, s.parent);
  reader.optional_text("proxyUrl", "proxy-url", s.proxy_url);
  // The URL is checked only while no failure is recorded yet.
  if (s.proxy_url && !reader.failed() && !base::Url::parse(*s.proxy_url))
    reader.fail_value("expected an absolute URL");
  reader.boolean("zoomHotkeysEnabled", "zoom-hotkeys-enabled", s.zoom_hotkeys_enabled);
  reader.boolean("browserExtensionsEnabled", "browser-extensions-enabled", s.browser_extensions_enabled);
  reader.boolean("useHttpsScheme", "use-https-scheme", s.use_https_scheme);
  reader.optional_boolean("devtools", {}, s.devtools);
  if (const auto* color = reader.find("backgroundColor", "background-color"); color && !color->is_null()) {
    if (auto parsed = color_value(*color))
      s.background_color = parsed;
    else
      reader.fail_kind(*color, "a colour: \"#rrggbb\", \"#rrggbbaa\" or a list of 3 or 4 bytes");
  }
  reader.optional_choice("backgroundThrottling", "background-throttling",
                         {{"disabled", BackgroundThrottling::disabled},
                          {"suspend", BackgroundThrottling::suspend},
                          {"throttle", BackgroundThrottling::throttle}},
                         s.background_throttling);
  reader.boolean("javascriptDisabled", "javascript-disabled", s.javascript_disabled);
  reader.boolean("allowLinkPreview", "allow-link-preview", s.allow_link_preview);
  reader.boolean("disableInputAccessoryView", "disable_input_accessory_view", s.disable_input_accessory_view);
  reader.optional_text("dataDirectory", "data-directory", s.data_directory);
  // The identifier must be exactly 16 byte values. The first element that is not a byte ends the
  // loop and rejects the whole list.
  if (const auto* id = reader.find("dataStoreIdentifier", "data-store-identifier"); id && !id->is_null()) {
    std::array<std::uint8_t, 16> bytes{};
    bool valid = id->is_array() && id->size() == bytes.size();
    for (std::size_t i = 0; valid && i < bytes.size(); ++i) {
      const auto byte = byte_value((*id)[i]);
      valid = byte.has_value();
      if (valid) bytes[i] = *byte;
    }
    if (valid)
      s.data_store_identifier = bytes;
    else
      reader.fail_kind(*id, "a list of 16 bytes");
  }
  reader.choice("scrollBarStyle", "scroll-bar-style",
                {{"default", ScrollBarStyle::default_style}, {"fluentOverlay", ScrollBarStyle::fluent_overlay}},
                s.scroll_bar_style);
  reader.optional_text("activityName", "activity-name", s.activity_name);
  reader.optional_text("createdByActivityName", "created-by-activity-name", s.created_by_activity_name);
  reader.optional_text("requestedBySceneIdentifier", "requested-by-scene-identifier",
                       s.requested_by_scene_identifier);
  reader.boolean("generalAutofillEnabled", "general-autofill-enabled", s.general_autofill_enabled);
  // The reader's result is checked once, after every key; the settings are returned only if no key
  // failed.
  if (auto result = reader.result(); !result) return std::unexpected(result.error());
  return settings;
}

}  // namespace pane
