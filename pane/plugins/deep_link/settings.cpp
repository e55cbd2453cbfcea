/*
 * Turns the deep-link member of the plug-in settings into DeepLinkSettings, and picks the start
 * link out of the command line. read_deep_link_settings accepts `desktop` as either one protocol
 * object or an array of them. Each record goes through read_protocol, and the first failing record
 * ends the whole read with its error. `mobile` is kept as raw JSON. start_link then matches the
 * program's arguments against the schemes gathered from every `desktop` record.
 */
#include "pane/plugins/deep_link/settings.hpp"

#include <fmt/format.h>

#include "pane/core/settings_reader.hpp"

namespace pane::deep_link {
namespace {

// Reads one protocol record. `what` names the record in error messages, for example "`desktop`
// entry 2". The role text must be one of the four listed names, each mapped to its AppRole.
base::Result<DesktopProtocol> read_protocol(const nlohmann::json& value, std::string_view what) {
  SettingsReader reader(value, what);
  DesktopProtocol protocol;
  reader.text_list("schemes", {}, protocol.schemes);
  reader.text_list("domains", {}, protocol.domains);
  reader.optional_text("name", {}, protocol.name);
  reader.optional_choice("role", {},
                         {{"Editor", AppRole::editor},
                          {"Viewer", AppRole::viewer},
                          {"Shell", AppRole::shell},
                          {"QLGenerator", AppRole::ql_generator}},
                         protocol.role);
  // The reads above are not checked one by one. A failure in any of them surfaces here through
  // result(), so a record with one bad field is rejected whole.
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  return protocol;
}

}  // namespace

base::Result<std::optional<DeepLinkSettings>> read_deep_link_settings(const nlohmann::json& settings) {
  // Null means the member is absent. That is a success with no settings, not an error.
  if (settings.is_null()) return std::optional<DeepLinkSettings>{};
  SettingsReader reader(settings, "deep-link settings");
  DeepLinkSettings result;
  // An absent or null `desktop` leaves the list empty instead of failing.
  if (const auto* desktop = reader.find("desktop"); desktop && !desktop->is_null()) {
    if (desktop->is_array()) {
      for (std::size_t i = 0; i < desktop->size(); ++i) {
        // The index in the label lets the message point at the failing entry. The first failing
        // entry stops the loop.
        auto protocol = read_protocol((*desktop)[i], fmt::format("`desktop` entry {}", i));
        if (!protocol) return std::unexpected(protocol.error());
        result.desktop.push_back(std::move(*protocol));
      }
    } else if (!desktop->is_object()) {
      // A value that is neither an array nor an object, such as a string, returns nothing here.
      // The reader's result() below reports the failure.
      reader.fail_kind(*desktop, "a protocol object or a list of them");
    } else {
      auto protocol = read_protocol(*desktop, "`desktop`");
      if (!protocol) return std::unexpected(protocol.error());
      result.desktop.push_back(std::move(*protocol));
    }
  }
  // Taken as it is, without checking its shape.
  if (const auto* mobile = reader.find("mobile"); mobile && !mobile->is_null()) result.mobile = *mobile;
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  return std::optional{std::move(result)};
}

std::optional<base::Url> start_link(const std::vector<std::string>& args_after_program_name,
                                    const DeepLinkSettings& settings) {
  // Any other count, none or two arguments say, means there is no start link.
  if (args_after_program_name.size() != 1) return std::nullopt;
  auto url = base::Url::parse(args_after_program_name.front());
  if (!url) return std::nullopt;
  // Schemes are compared exactly, and the first match across all protocols returns the URL. An
  // argument that does not parse, or whose scheme matches nothing, gives nothing.
  for (const auto& protocol : settings.desktop)
    for (const auto& scheme : protocol.schemes)
      if (url->scheme() == scheme) return url;
  return std::nullopt;
}

}  // namespace pane::deep_link
