/*
 * Builds the access tables compiled into the program: a catalogue of the program's, the framework
 * core's and the plug-ins' permission manifests, and the grant resolved from the main window's one
 * capability. build_access_tables builds the catalogue first and resolves the capability against
 * it, so every permission the capability names must be found in one of those manifests. A service
 * origin without a host, or a grant that does not resolve, ends the program through base::fatal.
 */
#include "config/access.hpp"

#include <fmt/format.h>

#include "base/url.hpp"
#include "config/deployment.hpp"
#include "pane/core/acl_catalogue.hpp"
#include "pane/plugins/permissions.hpp"

namespace ombrelta::config {
namespace {

// An origin that does not parse, or parses with an empty host name, is fatal, so the remote URL
// patterns are never built around an empty host.
std::string service_host() {
  auto origin = base::Url::parse(deployment::service_origin);
  if (!origin || origin->hostname().empty())
    base::fatal(fmt::format("the service origin {} has no host", deployment::service_origin));
  return origin->hostname();
}

}  // namespace

pane::PermissionCatalogue build_permission_catalogue() {
  pane::PermissionCatalogue catalogue;
  catalogue.emplace(pane::APP_MANIFEST_NAME, app_access_manifest());
  pane::add_core_manifests(catalogue);
  pane::plugins::add_plugin_manifests(catalogue);
  return catalogue;
}

pane::Capability main_capability() {
  const std::string host = service_host();
  return pane::Capability{
      .permissions =
          {
              // The program's own commands (bare: they belong to "__app-acl__").
              "allow-cmd-read-dropped-file",
              "allow-cmd-start-backup-watch",
              "allow-cmd-stop-backup-watch",
              "allow-cmd-target-url",
              "core:default",
              "core:app:default",
              "core:event:default",
              "core:webview:default",
              "core:window:default",
              "deep-link:default",
              "deep-link:allow-get-current",
              "fs:allow-download-read-recursive",
              "fs:allow-download-write-recursive",
              "fs:allow-exists",
              "fs:allow-write-file",
              "notification:default",
              "notification:allow-notify",
              "notification:allow-request-permission",
              "notification:allow-permission-state",
              "opener:default",
              "opener:allow-open-path",
              "opener:allow-open-url",
              "opener:allow-reveal-item-in-dir",
              "os:default",
              "os:allow-platform",
              "os:allow-version",
              "process:default",
              "shell:allow-open",
              "updater:default",
              "updater:allow-check",
              "updater:allow-download",
              "updater:allow-download-and-install",
              "updater:allow-install",
          },
      .windows = {"main"},
      .webviews = {},
      .local = true,
      .remote_urls = {fmt::format("https://{}", host), fmt::format("https://*.{}", host)},
  };
}

pane::AccessTables build_access_tables() {
  // own_manifest_present is true because the catalogue always holds the program's manifest, and
  // this switches off resolve_command_access's waiver for local callers.
  pane::AccessTables tables{.catalogue = build_permission_catalogue(), .grant = {}, .own_manifest_present = true};
  const pane::Capability capability = main_capability();
  auto grant = pane::resolve_capabilities(tables.catalogue, std::span(&capability, 1));
  if (!grant) base::fatal(fmt::format("the capability grant does not resolve: {}", grant.error().message));
  tables.grant = std::move(*grant);
  return tables;
}

}  // namespace ombrelta::config
