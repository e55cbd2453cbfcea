/*
 * Assembles the context the program starts from: the configuration with its one main window and
 * its build, bundle and plug-in settings, the package metadata, the access tables, the embedded
 * assets and the page scripts. Every compiled-in value that must parse (the service origin, the
 * development URL, the package version) is checked, and a failure is fatal, so a bad release or
 * deployment value stops the program at start.
 */
#include "config/access.hpp"
#include "config/context.hpp"
#include "config/deployment.hpp"
#include "config/identity.hpp"
#include "config/release.hpp"

#include <string>

#include "assets/embedded.hpp"
#include "base/error.hpp"
#include "pane/scripts.hpp"

namespace ombrelta::config {
namespace {

pane::WindowSettings main_window() {
  pane::WindowSettings window;  // the framework's defaults, except:
  window.label = "main";
  window.url = "index.html";
  // The start page's waiting screen, while the shell tries the remote application again.
  window.retry_page = "index.html?waiting";
  window.title = std::string(identity::product_name);
  window.width = 1280;
  window.height = 820;
  window.min_width = 820;
  window.min_height = 600;
  window.center = true;
  window.drag_drop_enabled = false;  // the page names dropped files to cmd_read_dropped_file
  return window;
}

pane::BuildSettings build_settings() {
  const auto origin = base::Url::parse(deployment::service_origin);
  if (!origin) base::fatal("the service origin does not parse as a URL");
  // Only the service origin's host is kept; the scheme is always https and the path and platform
  // query are fixed, whatever the origin's own path.
  auto development_url = base::Url::parse("https://" + origin->host() + "/app?platform=macos");
  if (!development_url) base::fatal("the development URL does not parse");
  return {std::move(development_url), "../dist"};
}

pane::PluginSettings plugin_settings() {
  pane::PluginSettings plugins;
  // Registers the ombrelta URL scheme for the deep-link plug-in's desktop handling.
  plugins["deep-link"] = {{"desktop", {{"schemes", {"ombrelta"}}}}};
  // One update endpoint and the trusted key, both from the release definitions and copied into
  // std::string so the settings own them.
  plugins["updater"] = {{"endpoints", {std::string(release::update_endpoint)}},
                        {"pubkey", std::string(release::update_pubkey)}};
  return plugins;
}

pane::PackageMetadata package_metadata() {
  auto version = base::SemVer::parse(release::version);
  if (!version) base::fatal("the package version does not parse: " + version.error().message);
  const std::string name(identity::product_name);
  return {name, std::move(*version), {name}, name + " macOS shell", "ombrelta-desktop"};
}

}  // namespace

pane::GeneratedContext fill_generated_context(pane::AssetTable assets) {
  pane::AppConfig config;
  config.product_name = identity::product_name;
  config.version = release::version;
  config.identifier = "com.ombrelta.desktop";
  config.windows = {main_window()};
  config.security = pane::SecuritySettings{};  // no policy, no isolation: "brownfield"
  config.global_page_object = true;
  config.identifier_as_gtk_app_id = false;
  config.build = build_settings();
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins = plugin_settings();
  auto package = package_metadata();
  // Fatal if the grant does not resolve, so no context is returned with a partial grant.
  auto access = build_access_tables();

  namespace scripts = pane::scripts;
  return pane::GeneratedContext{
      .config = std::move(config),
      .package = std::move(package),
      .default_window_icon = assets::default_window_icon(),
      .access = std::move(access),
      .assets = std::move(assets),
      .page_scripts = {scripts::text(scripts::core), scripts::text(scripts::deep_link), scripts::text(scripts::fs),
                       scripts::text(scripts::notification), scripts::text(scripts::opener),
                       scripts::text(scripts::os), scripts::text(scripts::process), scripts::text(scripts::shell),
                       scripts::text(scripts::updater)},
  };
}

// Only forwards to fill_generated_context, moving the asset table through.
pane::GeneratedContext build_generated_context(pane::AssetTable assets) {
  return fill_generated_context(std::move(assets));
}

}  // namespace ombrelta::config
