#pragma once
// The update check: asks the manifest endpoints in turn whether a newer release exists for this system.
#include <filesystem>
#include <functional>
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
  std::filesystem::path executable;  // the AppImage file when the program runs from one, else the program
};

struct AvailableUpdate {
  base::SemVer version;
  base::Url download_url;
  std::string signature;
  HttpHeaders headers;
  UpdaterSettings settings;
  std::filesystem::path executable;  // what the installation replaces or works beside
  std::optional<std::string> notes;     // the manifest's, for the page
  std::optional<std::string> pub_date;
};

// Nothing when no update is due. Errors: the URL, HTTP and JSON texts, the manifest's texts,
// "Could not fetch a valid release JSON from the remote" and the platform-choice text.
using CheckOutcome = base::Result<std::optional<AvailableUpdate>>;
using CheckDone = std::function<void(CheckOutcome)>;

// Starts the check and returns at once; `done` runs once with the outcome, on the updater's network
// thread (or on the caller's, when the first endpoint's URL is already wrong).
void check_for_update(const UpdateChecker& checker, CheckDone done);

// Sets SSL_CERT_FILE and SSL_CERT_DIR to the system's CA locations when unset, for this process and the
// programs it starts. Writing the environment is not safe against other threads' reads, so this belongs
// before any other thread starts.
void set_certificate_location_defaults();

}  // namespace pane::updater
