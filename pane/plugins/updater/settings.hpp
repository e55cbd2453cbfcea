#pragma once
// The updater plug-in's member of the plug-in settings.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/url.hpp"

namespace pane::updater {

inline constexpr std::string_view insecure_endpoint_error =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Installer options of another platform; read so that a shared configuration stays valid.
struct WindowsInstallerSettings {
  std::optional<std::string> install_mode;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<base::Url> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                // Base64 of a minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::optional<WindowsInstallerSettings> windows;
};

// `pubkey` is required, so JSON null (no settings at all) fails with "missing field `pubkey`". Unless
// insecure transport is allowed, every endpoint must be https. Other members are ignored.
base::Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

}  // namespace pane::updater
