#include "pane/plugins/updater/check.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pane::updater {

void set_certificate_location_defaults() {
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
  setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

base::Result<std::optional<AvailableUpdate>> check_for_update(const UpdateChecker& checker) {
  HttpHeaders headers = checker.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  const auto& settings = checker.settings;

  std::optional<base::Error> last_error;
  std::optional<UpdateManifest> manifest;
  for (const auto& endpoint : settings.endpoints) {
    auto url = endpoint_url(endpoint, checker.current_version, checker.target, checker.arch,
                            checker.kind_name ? std::string_view(*checker.kind_name) : "unknown");
    if (!url) return std::unexpected(url.error());

    std::string body;
    const auto response = http_get(*url, headers, settings, {.head = {}, .chunk = [&body](std::string_view chunk) {
                                     body.append(chunk);
                                     return true;
                                   }});
    const bool success_status = response.status >= 200 && response.status <= 299;
    if (response.error) {
      // Once a success status has arrived, a broken body ends the check rather than trying on.
      if (success_status && response.status != 204) return base::error(*response.error);
      last_error = base::Error{*response.error};
      continue;
    }
    if (response.status == 204) return std::optional<AvailableUpdate>{};
    if (!success_status) continue;

    nlohmann::json document;
    try {
      document = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return base::error(fmt::format("error decoding response body: {}", e.what()));
    }
    auto parsed = parse_update_manifest(document);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*parsed);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return base::error("Could not fetch a valid release JSON from the remote");

  const bool due = manifest->version > checker.current_version;
  // A manifest without an entry for this system is an error even when nothing newer is offered.
  auto entry = choose_platform(*manifest, platform_keys(checker.target, checker.arch, checker.kind_name));
  if (!entry) return std::unexpected(entry.error());
  if (!due) return std::optional<AvailableUpdate>{};
  return std::optional<AvailableUpdate>{
      AvailableUpdate{manifest->version, std::move(entry->url), std::move(entry->signature), headers, settings}};
}

}  // namespace pane::updater
