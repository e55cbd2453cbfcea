#pragma once
// The update check: asks the manifest endpoints in turn whether a newer release exists for this system.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "pane/plugins/updater/http_client.hpp"
#include "pane/plugins/updater/manifest.hpp"
#include "pane/plugins/updater/settings.hpp"

namespace pane::updater {

struct UpdateChecker {
  UpdaterSettings settings;  // endpoints, key, transport options
  base::SemVer current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::optional<std::string> kind_name;  // "deb", "rpm", ...; none when the package kind is not known
  HttpHeaders headers;
};

struct AvailableUpdate {
  base::SemVer version;
  base::Url download_url;
  std::string signature;
  HttpHeaders headers;
  UpdaterSettings settings;
};

// Nothing when no update is due. Errors: the URL, HTTP and JSON texts, the manifest's texts,
// "Could not fetch a valid release JSON from the remote" and the platform-choice text.
// Blocks the calling thread while it waits on the network.
base::Result<std::optional<AvailableUpdate>> check_for_update(const UpdateChecker& checker);

// Sets SSL_CERT_FILE and SSL_CERT_DIR to the system's CA locations when unset, for this process and the
// programs it starts. Writing the environment is not safe against other threads' reads, so this belongs
// before any other thread starts.
void set_certificate_location_defaults();

}  // namespace pane::updater
