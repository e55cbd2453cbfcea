/*
 * Reads the updater settings with a SettingsReader that keeps the first failure. Once everything
 * has read cleanly, it requires https endpoints unless insecure transport is allowed.
 */
#include "pane/plugins/updater/settings.hpp"

#include <fmt/format.h>

#include "pane/core/settings_reader.hpp"

namespace pane::updater {

base::Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  // No member at all reads as an empty object, so the missing key is what the error names.
  const nlohmann::json empty = nlohmann::json::object();
  SettingsReader reader(settings.is_null() ? empty : settings, "updater settings");
  UpdaterSettings result;

  std::vector<std::string> endpoint_texts;
  reader.text_list("endpoints", {}, endpoint_texts);
  for (const auto& text : endpoint_texts) {
    // If reading the list failed, no entry is parsed, and the first bad URL ends the loop, so one
    // error is reported.
    if (reader.failed()) break;
    auto url = base::Url::parse(text);
    if (!url) {
      reader.fail_value(fmt::format("`{}` is not a valid URL", text));
      break;
    }
    result.endpoints.push_back(std::move(*url));
  }

  if (const auto* pubkey = reader.find("pubkey")) {
    if (pubkey->is_string())
      result.pubkey = pubkey->get<std::string>();
    else
      reader.fail_kind(*pubkey, "a text");
  } else if (!reader.failed()) {
    // Raised only when nothing failed earlier, so the first error is the one kept.
    reader.fail("missing field `pubkey`");
  }

  // Each flag is given both its camel-case name and its hyphenated one.
  reader.boolean("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
                 result.dangerous_insecure_transport_protocol);
  reader.boolean("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", result.dangerous_accept_invalid_certs);
  reader.boolean("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                 result.dangerous_accept_invalid_hostnames);

  if (const auto* windows = reader.find("windows"); windows && !windows->is_null()) {
    SettingsReader windows_reader(*windows, "`windows`");
    WindowsInstallerSettings installer;
    windows_reader.optional_text("installMode", {}, installer.install_mode);
    windows_reader.text_list("installerArgs", {}, installer.installer_args);
    // A failure inside windows is folded into the outer reader's error, and JSON null there counts
    // as absent.
    if (auto read = windows_reader.result(); !read) reader.fail(read.error().message);
    result.windows = std::move(installer);
  }

  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  if (!result.dangerous_insecure_transport_protocol)
    for (const auto& endpoint : result.endpoints)
      if (endpoint.scheme() != "https") return base::error(std::string(insecure_endpoint_error));
  return result;
}

}  // namespace pane::updater
