#pragma once
// The program's own page commands. Main thread.
#include <string_view>
#include <vector>

#include "pane/core/command.hpp"

namespace ombrelta {

// Runs the named command and answers the call; false (the call unanswered) for any other name.
bool dispatch_command(pane::CommandCall& call);

// The names dispatch_command answers, in its order.
std::vector<std::string_view> own_command_names();

}  // namespace ombrelta
