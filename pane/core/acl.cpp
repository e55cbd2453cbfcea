// Placeholder until the grant lands: every call passes.
#include "pane/core/acl.hpp"

namespace pane {
RequestOrigin classify_request_origin(const base::Url&, const LocalOriginRules&) { return LocalCaller{}; }
std::optional<std::vector<GrantEntry>> resolve_command_access(const AccessTables&, std::string_view, std::string_view,
                                                              std::string_view, const RequestOrigin&) {
  return std::vector<GrantEntry>{};
}
}  // namespace pane
