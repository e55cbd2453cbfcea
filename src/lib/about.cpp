/*
 * Fills in the About dialog's details from the build's identity, release and deployment settings.
 */
#include "src/lib/about.hpp"

#include "config/deployment.hpp"
#include "config/identity.hpp"
#include "config/release.hpp"

namespace ombrelta {

namespace {
std::string_view service_host() {
  std::string_view origin = deployment::service_origin;
  if (auto scheme_end = origin.find("://"); scheme_end != std::string_view::npos) origin.remove_prefix(scheme_end + 3);
  return origin;
}
}  // namespace

pane::AboutDetails build_about_metadata() {
  pane::AboutDetails details;
  details.name = identity::product_name;
  details.version = release::version;
  details.website = std::string(deployment::service_origin);
  details.website_label = std::string(service_host());
  return details;
}

}  // namespace ombrelta
