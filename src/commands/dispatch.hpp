#pragma once
// The program's own page commands. Main thread.
#include "pane/core/command.hpp"

namespace ombrelta {

// Runs the named command and answers the call; false (the call unanswered) for any other name.
bool dispatch_command(pane::CommandCall& call);

}  // namespace ombrelta
