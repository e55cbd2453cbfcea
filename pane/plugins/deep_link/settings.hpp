#pragma once
// The deep-link plug-in's member of the plug-in settings, and the link given on the command line.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/url.hpp"

namespace pane::deep_link {

enum class AppRole { editor, viewer, shell, ql_generator };

// One desktop protocol record; every member may be absent.
struct DesktopProtocol {
  std::vector<std::string> schemes;
  std::vector<std::string> domains;
  std::optional<std::string> name;
  std::optional<AppRole> role;
};

struct DeepLinkSettings {
  std::vector<DesktopProtocol> desktop;
  std::optional<nlohmann::json> mobile;  // associated domains of mobile platforms; kept, not used here
};

// JSON null (no member) gives no settings; `desktop` is one record or a list of them.
base::Result<std::optional<DeepLinkSettings>> read_deep_link_settings(const nlohmann::json& settings);

// The start link: exactly one argument after the program path, an absolute URL whose scheme equals
// one configured scheme. Parsed schemes are lower case, so a configured "Foo" never matches.
std::optional<base::Url> start_link(const std::vector<std::string>& args_after_program_name,
                                    const DeepLinkSettings& settings);

}  // namespace pane::deep_link
