/*
 * Builds the opener plug-in's access manifest: rule_manifest over its three commands, a permission
 * "allow-default-urls" holding four URL scope patterns, and a default group naming that permission
 * together with allow-open-url and allow-reveal-item-in-dir.
 */
#include "pane/plugins/opener/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::opener {

AccessManifest access_manifest() {
  // The default group below names no permission for open_path.
  AccessManifest manifest =
      rule_manifest({"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
  // The links the default group may open: mail, telephone and the web.
  AccessPermission default_urls{.identifier = "allow-default-urls", .scope_allow = std::vector<nlohmann::json>{}};
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"})
    default_urls.scope_allow->push_back(nlohmann::json{{"url", url}});
  // insert_or_assign replaces any entry of the same identifier.
  manifest.permissions.insert_or_assign(default_urls.identifier, std::move(default_urls));
  manifest.default_group = make_group("default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return manifest;
}

}  // namespace pane::plugins::opener
