#include "pane/plugins/updater/check.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"

namespace pane::updater {
namespace {

// One check in progress: the endpoints are asked one after another, each from the end of the one before.
struct Check : std::enable_shared_from_this<Check> {
  UpdateChecker checker;
  HttpHeaders headers;
  CheckDone done;
  std::size_t next = 0;
  std::optional<base::Error> last_error;
  std::string body;

  void ask_next() {
    const auto& endpoints = checker.settings.endpoints;
    if (next == endpoints.size()) return conclude(std::nullopt);
    const auto& endpoint = endpoints[next++];
    auto url = endpoint_url(endpoint, checker.current_version, checker.target, checker.arch,
                            checker.kind_name ? std::string_view(*checker.kind_name) : "unknown");
    if (!url) return done(std::unexpected(url.error()));
    body.clear();
    http_get(*url, headers, checker.settings,
             {.head = {},
              .chunk =
                  [self = shared_from_this()](std::string_view chunk) {
                    self->body.append(chunk);
                    return true;
                  }},
             [self = shared_from_this()](HttpOutcome response) { self->answered(std::move(response)); });
  }

  void answered(HttpOutcome response) {
    const bool success_status = response.status >= 200 && response.status <= 299;
    if (response.error) {
      // Once a success status has arrived, a broken body ends the check rather than trying on.
      if (success_status && response.status != 204) return done(base::error(*response.error));
      last_error = base::Error{*response.error};
      return ask_next();
    }
    if (response.status == 204) return done(std::optional<AvailableUpdate>{});
    if (!success_status) return ask_next();

    // It comes from the network: read with the nesting bound, so nothing recursive meets a deep value.
    auto document = base::parse_bounded_json(body);
    if (!document) return done(base::error(fmt::format("error decoding response body: {}", document.error().message)));
    body = {};
    auto parsed = parse_update_manifest(*document);
    if (!parsed) {
      last_error = parsed.error();
      return ask_next();
    }
    last_error.reset();
    conclude(std::move(*parsed));
  }

  void conclude(std::optional<UpdateManifest> manifest) {
    if (last_error) return done(std::unexpected(*last_error));
    if (!manifest) return done(base::error("Could not fetch a valid release JSON from the remote"));

    const bool due = manifest->version > checker.current_version;
    // A manifest without an entry for this system is an error even when nothing newer is offered.
    auto entry = choose_platform(*manifest, platform_keys(checker.target, checker.arch, checker.kind_name));
    if (!entry) return done(std::unexpected(entry.error()));
    if (!due) return done(std::optional<AvailableUpdate>{});
    done(std::optional<AvailableUpdate>{AvailableUpdate{manifest->version, std::move(entry->url),
                                                        std::move(entry->signature), headers, checker.settings,
                                                        checker.executable, manifest->notes, manifest->pub_date}});
  }
};

}  // namespace

void set_certificate_location_defaults() {
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
  setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

void check_for_update(const UpdateChecker& checker, CheckDone done) {
  auto check = std::make_shared<Check>();
  check->checker = checker;
  check->headers = checker.headers;
  if (!has_header(check->headers, "Accept")) check->headers.emplace_back("Accept", "application/json");
  check->done = std::move(done);
  check->ask_next();
}

}  // namespace pane::updater
