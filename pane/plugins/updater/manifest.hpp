#pragma once
// The update manifest that an endpoint answers with, the choice of this system's entry in it, and the
// endpoint URL with its placeholders filled in.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"

namespace pane::updater {

struct UpdatePlatformEntry {
  base::Url url;          // the package
  std::string signature;  // Base64 of a minisign signature file
};

struct UpdateManifest {
  base::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, checked but kept as given
  // Static form: platform key to entry. When present, `url` and `signature` are not read.
  std::optional<std::map<std::string, UpdatePlatformEntry, std::less<>>> platforms;
  // Dynamic form: one package for every platform key.
  std::optional<base::Url> url;
  std::optional<std::string> signature;
};

// Any other member is ignored. Errors: "missing field `version`", "invalid value for `pub_date`: {}",
// "the `url` field was not set on the updater response", "the `signature` field was not set on the
// updater response", and the reader's type and value texts.
base::Result<UpdateManifest> parse_update_manifest(const nlohmann::json& document);

// Checks an RFC 3339 date-time; the error names the fault.
base::Result<void> check_rfc3339_date_time(std::string_view text);

// "{target}-{arch}-{kind}" when the package kind is known, then "{target}-{arch}".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> kind_name);

// The entry of the first key that the manifest serves. Error: "None of the fallback platforms `{keys}`
// were found in the response `platforms` object".
base::Result<UpdatePlatformEntry> choose_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// The version as the endpoint receives it: controls, "+" and non-ASCII bytes percent-encoded.
std::string version_text_for_url(const base::SemVer& version);

// `endpoint` with {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} replaced, both in their
// percent-encoded form (path) and as they are (query). `kind_name` is "unknown" when the kind is not known.
base::Result<base::Url> endpoint_url(const base::Url& endpoint, const base::SemVer& current_version,
                                     std::string_view target, std::string_view arch, std::string_view kind_name);

}  // namespace pane::updater
