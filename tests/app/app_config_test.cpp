/*
 * Checks the generated application context against fixed expectations: identity and version, the
 * one main window, the build URL, the two plugin settings, the page scripts, the icon and the
 * embedded assets. context() builds the context once from the embedded asset table, and every test
 * reads that same instance. project_version() takes the version from CMakeLists.txt with a regular
 * expression, so a package, config or About version that drifts from it fails the first test.
 */
#include "config/context.hpp"
#include "config/deployment.hpp"
#include "config/release.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "assets/embedded.hpp"
#include "pane/plugins/deep_link/settings.hpp"
#include "pane/plugins/updater/settings.hpp"
#include "pane/scripts.hpp"
#include "src/lib/about.hpp"

namespace {

// A function-local static: the context is built on first use and then shared by every test in this
// file.
const pane::GeneratedContext& context() {
  static const auto built = ombrelta::config::build_generated_context(ombrelta::assets::make_asset_table());
  return built;
}

// The version in project() of CMakeLists.txt, read as the release scripts read it.
std::string project_version() {
  // If the file cannot be opened, the stream stays empty and the search below finds nothing, so
  // the function returns "" and the ASSERT in the test catches it.
  std::ifstream in(SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch found;
  const std::string content = text.str();
  // The newline before project( keeps an indented or commented-out call from matching. The capture
  // runs up to the first blank or closing parenthesis, so any LANGUAGES or other arguments after
  // the version are left out.
  if (!std::regex_search(content, found, std::regex(R"(\nproject\(ombrelta_desktop VERSION ([^ )]+))"))) return "";
  return found[1];
}

// Product name, identifier and package name are pinned. The package name and the About metadata
// must repeat the config's product name and version.
TEST(AppConfig, IdentityAndPackageAgree) {
  const auto& config = context().config;
  const auto& package = context().package;
  EXPECT_EQ(config.product_name, "Ombrelta");
  EXPECT_EQ(config.identifier, "com.ombrelta.desktop");
  EXPECT_FALSE(config.identifier_as_gtk_app_id);
  EXPECT_TRUE(config.global_page_object);
  EXPECT_EQ(package.name, config.product_name);
  // A release raises the version in CMakeLists.txt only: the program, its package and About say it.
  ASSERT_FALSE(project_version().empty());
  EXPECT_EQ(package.version.to_string(), project_version());
  EXPECT_EQ(package.version.to_string(), config.version);
  const auto about = ombrelta::build_about_metadata();
  EXPECT_EQ(about.name, config.product_name);
  EXPECT_EQ(about.version, config.version);
  EXPECT_EQ(package.package_name, "ombrelta-desktop");
  EXPECT_EQ(package.authors.size(), 1u);
  EXPECT_EQ(config.security.pattern, "brownfield");
  EXPECT_FALSE(config.security.content_security_policy.has_value());
  EXPECT_FALSE(config.security.freeze_prototype);
}

TEST(AppConfig, OneMainWindowOfFixedMinimumSizeWithoutNativeDrops) {
  ASSERT_EQ(context().config.windows.size(), 1u);
  const auto& window = context().config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Ombrelta");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 820);
  EXPECT_EQ(window.min_width, 820);
  EXPECT_EQ(window.min_height, 600);
  // Either maximum size being present fails the check, so the window has no upper size limit.
  EXPECT_FALSE(window.max_width || window.max_height);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.drag_drop_enabled);
  EXPECT_TRUE(window.resizable && window.maximizable && window.visible && window.focus && window.decorations);
  EXPECT_FALSE(window.theme.has_value());  // follows the desktop's colour scheme
  EXPECT_FALSE(window.data_directory.has_value());
}

TEST(AppConfig, BuildSettingsPointAtTheServiceHost) {
  // Only the host of service_origin is used below, so its scheme, port or path do not reach the
  // expected development URL.
  const auto origin = base::Url::parse(ombrelta::deployment::service_origin);
  ASSERT_TRUE(origin.has_value());
  const auto& build = context().config.build;
  ASSERT_TRUE(build.development_url.has_value());
  // The expected URL is always https on that host, with path /app and the platform=macos query.
  EXPECT_EQ(build.development_url->href(), "https://" + origin->host() + "/app?platform=macos");
  EXPECT_EQ(build.frontend_directory, "../dist");
}

TEST(AppConfig, PluginMembersReadWithThePluginReaders) {
  const auto& plugins = context().config.plugins;
  // Exactly two plugin members. at() throws if the deep-link or updater key is absent, which fails
  // the test.
  ASSERT_EQ(plugins.size(), 2u);

  const auto deep_link = pane::deep_link::read_deep_link_settings(plugins.at("deep-link"));
  ASSERT_TRUE(deep_link.has_value()) << deep_link.error().message;
  // The outer Result is the parse and the inner optional is whether deep-link settings are
  // present; both must hold before the dereference below.
  ASSERT_TRUE(deep_link->has_value());
  const auto link = pane::deep_link::start_link({"ombrelta://open"}, **deep_link);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->href(), "ombrelta://open");
  EXPECT_FALSE(pane::deep_link::start_link({"https://ombrelta.example/"}, **deep_link).has_value());

  const auto updater = pane::updater::read_updater_settings(plugins.at("updater"));
  ASSERT_TRUE(updater.has_value()) << updater.error().message;
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].href(), ombrelta::release::update_endpoint);
  EXPECT_EQ(updater->endpoints[0].pathname(), "/ombrelta-public/releases/update.json");
  EXPECT_EQ(updater->pubkey, ombrelta::release::update_pubkey);
  // Besides matching release::update_pubkey, the key text must be exactly 152 characters long.
  EXPECT_EQ(updater->pubkey.size(), 152u);
  // All three transport relaxations of the updater must be off.
  EXPECT_FALSE(updater->dangerous_insecure_transport_protocol || updater->dangerous_accept_invalid_certs ||
               updater->dangerous_accept_invalid_hostnames);
}

TEST(AppConfig, CarriesPageScriptsIconAndAssetsInPlace) {
  namespace scripts = pane::scripts;
  // The expected scripts in the order the context must hold them; the loop compares them by
  // position.
  const std::span<const unsigned char> expected[] = {scripts::core,   scripts::deep_link, scripts::fs,
                                                      scripts::notification, scripts::opener, scripts::os,
                                                      scripts::process, scripts::shell, scripts::updater};
  const auto& page_scripts = context().page_scripts;
  ASSERT_EQ(page_scripts.size(), std::size(expected));
  for (std::size_t i = 0; i < page_scripts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(page_scripts[i].empty());
    // Equal data pointers show that the context refers to the embedded script bytes themselves
    // rather than to copies.
    EXPECT_EQ(static_cast<const void*>(page_scripts[i].data()), static_cast<const void*>(expected[i].data()));
    EXPECT_EQ(page_scripts[i].size(), expected[i].size());
  }
  // The first script, core, must contain the text window.__PANE__.
  EXPECT_NE(page_scripts.front().find("window.__PANE__"), std::string_view::npos);

  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // The icon's pixel buffer must be the very buffer the assets module hands out.
  EXPECT_EQ(icon.pixels.data(), ombrelta::assets::default_window_icon().pixels.data());

  // Exactly one embedded asset, keyed /index.html, and the context must record its own access
  // manifest as present.
  ASSERT_EQ(context().assets.entries().size(), 1u);
  EXPECT_EQ(context().assets.entries().front().key, "/index.html");
  EXPECT_TRUE(context().access.own_manifest_present);
}

}  // namespace
