// Placeholder until the asset table lands.
#include "pane/core/assets.hpp"

namespace pane {
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> global_script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes)
    : entries_(entries), global_script_hashes_(std::move(global_script_hashes)),
      page_script_hashes_(std::move(page_script_hashes)) {}
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view) const { return std::nullopt; }
std::vector<std::string> AssetTable::script_hashes(std::string_view) const { return {}; }
AssetResponse serve_asset(const AssetTable&, std::string_view, std::string_view, const std::optional<std::string>&) {
  return {500, {}, "text/plain", {}};
}
}  // namespace pane
