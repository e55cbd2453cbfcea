/*
 * Checks how pane::window_settings_from_json turns a JSON value into WindowSettings: the defaults
 * for absent keys, each key in both of its spellings, colours, nulls, and the exact error text for
 * wrong kinds. Every successful read goes through read_ok. On a failed read, read_ok records a
 * test failure and still returns default settings, so the later expectations run. Error messages
 * are compared by prefix, so a message may carry more detail after the expected text.
 */
#include "pane/core/config.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;
using pane::WindowSettings;

// The streamed message is built only when the check fails, so error() is read only on a failed
// result; value_or then gives default settings instead of touching an empty one.
WindowSettings read_ok(const json& value) {
  auto settings = pane::window_settings_from_json(value);
  EXPECT_TRUE(settings.has_value()) << value.dump() << ": " << settings.error().message;
  return settings.value_or(WindowSettings{});
}

TEST(WindowSettingsFromJson, AbsentKeysTakeTheFrameworkDefaults) {
  // An unknown key must be ignored, not rejected: the empty object and one with an unrecognised
  // key must give the same defaults.
  for (const json& value : {json::object(), json{{"someFutureKey", 1}}}) {
    const auto s = read_ok(value);
    EXPECT_EQ(s.label, "main");
    EXPECT_TRUE(s.create);
    EXPECT_EQ(s.url, "index.html");
    EXPECT_TRUE(s.drag_drop_enabled);
    EXPECT_FALSE(s.center);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 600);
    // The size limits and the position are optionals that start empty; their boolean test is false
    // only when none of them is set.
    EXPECT_FALSE(s.min_width || s.min_height || s.max_width || s.max_height || s.x || s.y);
    EXPECT_FALSE(s.title.has_value());
    EXPECT_TRUE(s.resizable && s.maximizable && s.minimizable && s.closable && s.focus && s.visible &&
                s.decorations && s.shadow && s.allow_link_preview && s.general_autofill_enabled);
    EXPECT_FALSE(s.fullscreen || s.maximized || s.always_on_top || s.skip_taskbar || s.incognito ||
                 s.javascript_disabled || s.zoom_hotkeys_enabled);
    EXPECT_FALSE(s.theme.has_value());
    EXPECT_FALSE(s.devtools.has_value());
    EXPECT_EQ(s.scroll_bar_style, pane::ScrollBarStyle::default_style);
  }
}

TEST(WindowSettingsFromJson, ReadsTheMainWindowOfTheProgram) {
  // Keys that are given override the defaults, and keys that are left out, such as maxWidth and
  // resizable, keep theirs.
  const auto s = read_ok(json::parse(R"({
    "label": "main", "url": "index.html", "title": "Ombrelta", "width": 1280, "height": 820,
    "minWidth": 820, "minHeight": 600, "center": true, "dragDropEnabled": false
  })"));
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.url, "index.html");
  EXPECT_EQ(s.title, "Ombrelta");
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 820);
  EXPECT_EQ(s.min_width, 820);
  EXPECT_EQ(s.min_height, 600);
  EXPECT_FALSE(s.max_width.has_value());
  EXPECT_TRUE(s.center);
  EXPECT_FALSE(s.drag_drop_enabled);
  EXPECT_TRUE(s.resizable);
}

TEST(WindowSettingsFromJson, AcceptsEachKeyInBothSpellings) {
  // Each case pairs the camelCase key with its alias (mostly kebab-case, once snake_case) and a
  // predicate that is true only when the value reached the matching field.
  struct Case {
    const char* key;
    const char* alias;
    json value;
    std::function<bool(const WindowSettings&)> took_effect;
  };
  const Case cases[] = {
      {"userAgent", "user-agent", "agent/1", [](auto& s) { return s.user_agent == "agent/1"; }},
      {"dragDropEnabled", "drag-drop-enabled", false, [](auto& s) { return !s.drag_drop_enabled; }},
      {"minWidth", "min-width", 10.5, [](auto& s) { return s.min_width == 10.5; }},
      {"maxHeight", "max-height", 900, [](auto& s) { return s.max_height == 900; }},
      {"alwaysOnTop", "always-on-top", true, [](auto& s) { return s.always_on_top; }},
      {"visibleOnAllWorkspaces", "visible-on-all-workspaces", true,
       [](auto& s) { return s.visible_on_all_workspaces; }},
      {"skipTaskbar", "skip-taskbar", true, [](auto& s) { return s.skip_taskbar; }},
      {"titleBarStyle", "title-bar-style", "overlay",
       [](auto& s) { return s.title_bar_style == pane::TitleBarStyle::overlay; }},
      {"preventOverflow", "prevent-overflow", json{{"width", 4}, {"height", 8}},
       [](auto& s) { return s.prevent_overflow && s.prevent_overflow->margin == std::array{4.0, 8.0}; }},
      {"trafficLightPosition", "traffic-light-position", json{{"x", 1}, {"y", 2}},
       [](auto& s) { return s.traffic_light_position == std::array{1.0, 2.0}; }},
      {"proxyUrl", "proxy-url", "http://127.0.0.1:3128/",
       [](auto& s) { return s.proxy_url == "http://127.0.0.1:3128/"; }},
      {"backgroundColor", "background-color", "#102030",
       [](auto& s) { return s.background_color && s.background_color->green == 0x20; }},
      {"backgroundThrottling", "background-throttling", "suspend",
       [](auto& s) { return s.background_throttling == pane::BackgroundThrottling::suspend; }},
      {"allowLinkPreview", "allow-link-preview", false, [](auto& s) { return !s.allow_link_preview; }},
      {"disableInputAccessoryView", "disable_input_accessory_view", true,
       [](auto& s) { return s.disable_input_accessory_view; }},
      {"dataDirectory", "data-directory", "/tmp/data", [](auto& s) { return s.data_directory == "/tmp/data"; }},
      {"dataStoreIdentifier", "data-store-identifier", json(std::vector<int>(16, 7)),
       [](auto& s) { return s.data_store_identifier && (*s.data_store_identifier)[15] == 7; }},
      {"scrollBarStyle", "scroll-bar-style", "fluentOverlay",
       [](auto& s) { return s.scroll_bar_style == pane::ScrollBarStyle::fluent_overlay; }},
      {"requestedBySceneIdentifier", "requested-by-scene-identifier", "scene",
       [](auto& s) { return s.requested_by_scene_identifier == "scene"; }},
      {"generalAutofillEnabled", "general-autofill-enabled", false,
       [](auto& s) { return !s.general_autofill_enabled; }},
  };
  for (const auto& c : cases) {
    for (const char* spelling : {c.key, c.alias}) {
      SCOPED_TRACE(spelling);
      EXPECT_TRUE(c.took_effect(read_ok(json{{spelling, c.value}})));
    }
    // Each spelling on its own must set the field, but giving both in one object must fail, and
    // the message must name the camelCase key.
    const auto both = pane::window_settings_from_json(json{{c.key, c.value}, {c.alias, c.value}});
    ASSERT_FALSE(both.has_value()) << c.key;
    EXPECT_NE(both.error().message.find(c.key), std::string::npos) << both.error().message;
  }
}

TEST(WindowSettingsFromJson, ReadsColoursAndOptionalNulls) {
  struct Case {
    json value;
    pane::Color color;
  };
  // Hex strings of 3, 4, 6 or 8 digits and arrays of 3 or 4 numbers are accepted, and a missing
  // alpha is 255; a short form doubles each digit, so "#f804" gives ff, 88, 00, 44, that is 255,
  // 136, 0, 68.
  const Case cases[] = {
      {"#ff8000", {255, 128, 0, 255}},
      {"#FF800040", {255, 128, 0, 64}},
      {"#f80", {255, 136, 0, 255}},
      {"#f804", {255, 136, 0, 68}},
      {json::array({1, 2, 3}), {1, 2, 3, 255}},
      {json::array({1, 2, 3, 4}), {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto s = read_ok(json{{"backgroundColor", c.value}});
    ASSERT_TRUE(s.background_color.has_value());
    EXPECT_EQ(s.background_color->red, c.color.red);
    EXPECT_EQ(s.background_color->green, c.color.green);
    EXPECT_EQ(s.background_color->blue, c.color.blue);
    EXPECT_EQ(s.background_color->alpha, c.color.alpha);
  }
  // For these optional keys, null leaves the field empty instead of being a type error, unlike
  // width and label in the next test.
  const auto nulls = read_ok(json{{"title", nullptr}, {"minWidth", nullptr}, {"theme", nullptr}, {"devtools", nullptr}});
  EXPECT_FALSE(nulls.title || nulls.min_width || nulls.theme || nulls.devtools);
  // preventOverflow also takes a boolean: false leaves it unset and true sets it.
  EXPECT_FALSE(read_ok(json{{"preventOverflow", false}}).prevent_overflow.has_value());
  EXPECT_TRUE(read_ok(json{{"preventOverflow", true}}).prevent_overflow.has_value());
  EXPECT_EQ(read_ok(json{{"theme", "dark"}}).theme, pane::Theme::dark);
}

TEST(WindowSettingsFromJson, RejectsWrongKindsNamingTheKeyAndTheKind) {
  struct Case {
    json value;
    const char* message;
  };
  // Messages name the key in the spelling the input used and the expected kind, and type errors
  // add the kind found. Enum names match case-sensitively, so "Dark" is a bad value, not a bad
  // type. nlohmann::json keeps object keys sorted, which puts center before width.
  const Case cases[] = {
      {json{{"dragDropEnabled", "false"}},
       "invalid type for `dragDropEnabled`: expected a boolean, found a text"},
      {json{{"drag-drop-enabled", 0}}, "invalid type for `drag-drop-enabled`: expected a boolean, found a number"},
      {json{{"width", "1280"}}, "invalid type for `width`: expected a number, found a text"},
      {json{{"width", nullptr}}, "invalid type for `width`: expected a number, found null"},
      {json{{"minWidth", true}}, "invalid type for `minWidth`: expected a number, found a boolean"},
      {json{{"title", 5}}, "invalid type for `title`: expected a text, found a number"},
      {json{{"label", nullptr}}, "invalid type for `label`: expected a text, found null"},
      {json{{"theme", "Dark"}}, "invalid value for `theme`: expected one of `light`, `dark`"},
      {json{{"theme", 1}}, "invalid type for `theme`: expected one of `light`, `dark`, found a number"},
      {json{{"scrollBarStyle", nullptr}},
       "invalid type for `scrollBarStyle`: expected one of `default`, `fluentOverlay`, found null"},
      {json{{"backgroundColor", "#12345"}}, "invalid type for `backgroundColor`"},
      {json{{"backgroundColor", json::array({1, 2, 256})}}, "invalid type for `backgroundColor`"},
      {json{{"dataStoreIdentifier", json(std::vector<int>(15, 1))}}, "invalid type for `dataStoreIdentifier`"},
      {json{{"preventOverflow", json{{"width", 1}}}}, "invalid type for `preventOverflow`"},
      {json{{"windowEffects", "blur"}}, "invalid type for `windowEffects`: expected an effects object, found a text"},
      {json{{"proxyUrl", "not a url"}}, "invalid value for `proxyUrl`: expected an absolute URL"},
      // The first problem in key order is the one reported.
      {json{{"width", "a"}, {"center", "b"}}, "invalid type for `center`"},
      {json::array(), "invalid type for window settings: expected an object, found a list"},
      {nullptr, "invalid type for window settings: expected an object, found null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto settings = pane::window_settings_from_json(c.value);
    ASSERT_FALSE(settings.has_value());
    // rfind at position 0 succeeds only when the message starts with the expected text.
    EXPECT_EQ(settings.error().message.rfind(c.message, 0), 0u) << settings.error().message;
  }
}

}  // namespace
