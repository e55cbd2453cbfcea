/*
 * Checks a page's request to open a link against the opener's URL scope and the list of allowed
 * opener programs, then opens the parsed address in a blocking task.
 */
#include "pane/plugins/opener/open_url.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/url.hpp"
#include "pane/plugins/opener/launcher.hpp"
#include "pane/plugins/opener/permissions.hpp"
#include "pane/plugins/opener/scope.hpp"

namespace pane::plugins::opener {

namespace {

// The call is refused when there is no opener scope or its lists do not build; otherwise UrlScope
// decides.
bool in_scope(const CommandCall& call, const base::Url& url) {
  const ScopeLists* lists = call.app.global_scope(PLUGIN_NAME);
  if (!lists) return false;
  auto scope = UrlScope::from_lists(*lists);
  return scope && scope->admits(url);
}

}  // namespace

void open_url_for_page(CommandCall& call, std::string_view key) {
  auto text = read_required_arg<std::string>(call, key);
  if (!text) return call.responder.reject(std::move(text.error().message));
  auto with = read_optional_arg<std::string>(call, "with");
  if (!with) return call.responder.reject(std::move(with.error().message));
  auto url = base::Url::parse(*text);
  // An address that does not parse gets the same "not allowed" answer as one outside the scope.
  if (!url || !in_scope(call, *url))
    return call.responder.reject(fmt::format("{}: not allowed to open url {}", call.command, *text));
  if (*with && !is_address_opener(**with))
    return call.responder.reject(fmt::format("{}: not allowed to open with {}", call.command, **with));
  // The parsed address's href, not the page's text, is handed to the launcher, and the start runs
  // in a blocking task.
  call.answer_blocking([command = call.command, address = url->href(), with = std::move(*with)]() -> CommandResult {
    auto opened = with ? open_with_program(*with, address) : open_in_default_handler(address);
    if (!opened) return std::unexpected(CommandError{fmt::format("{} {}: {}", command, address, opened.error().message)});
    return nlohmann::json(nullptr);
  });
}

}  // namespace pane::plugins::opener
