#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "config/deployment.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {

// Where the start page navigates. The variable is read at every call so that a test or a developer
// can point a running build elsewhere.
void cmd_target_url(pane::CommandCall& call) {
  std::string base(deployment::service_origin);
  if (const char* value = std::getenv("OMBRELTA_TARGET_URL"); value && base::is_valid_utf8(value)) base = value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  call.responder.resolve(fmt::format("{}/app?platform={}", base, "linux"));
}

}  // namespace ombrelta
