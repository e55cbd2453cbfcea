#pragma once
// Opening a link for a page, shared by the opener's open_url and the shell's open: the address must
// pass the opener's URL scope (mail, telephone and web links in this grant), and a program named with
// "with" must be one of the address openers; the parsed address, not the page's text, goes to the
// desktop. Main thread.
#include <string_view>

#include "pane/core/command.hpp"

namespace pane::plugins::opener {

// Reads the address from argument `key` and the optional "with", checks both and answers the call:
// null once a launcher started, or "{command}: not allowed to open url {url}",
// "{command}: not allowed to open with {program}", "{command} {url}: {reason}".
void open_url_for_page(CommandCall& call, std::string_view key);

}  // namespace pane::plugins::opener
