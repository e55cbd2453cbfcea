/*
 * Carries JSON messages from any thread to a page callback. from_argument reads the callback id
 * and takes the calling document's handle table. send checks that table, builds the script on the
 * caller's thread, and posts it to the main thread, which checks again before evaluating it in the
 * webview found by label.
 */
#include "pane/core/page_channel.hpp"

#include <fmt/format.h>

#include "pane/core/app_core.hpp"
#include "pane/core/webview.hpp"

namespace pane {

std::expected<PageChannel, CommandError> PageChannel::from_argument(const CommandCall& call, std::string_view key) {
  auto id = read_required_arg<std::uint32_t>(call, key);
  if (!id) return std::unexpected(id.error());
  // The call's resource table is shared, so the channel sees its retirement.
  return PageChannel(call.app, call.webview_label, *id, call.resources());
}

bool PageChannel::is_open() const { return document_ && !document_->retired(); }

bool PageChannel::send(const nlohmann::json& message) const {
  if (!is_open()) return false;
  app_.run_on_main_thread([app = app_, webview = webview_, document = document_,
                           script = page_channel_script(id_, message)] {
    // Checked again here, where documents go: a message never reaches the document that follows.
    if (document->retired()) return;
    auto found = app.core().webviews.find(webview);
    // A webview closed meanwhile is no longer found, and the message is dropped after send already
    // returned true.
    if (found != app.core().webviews.end()) found->second->eval_script(script);
  });
  return true;
}

std::string page_channel_script(std::uint32_t id, const nlohmann::json& message) {
  // Invalid UTF-8 in strings becomes U+FFFD instead of throwing.
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string literal = nlohmann::json(text).dump(-1, ' ', true);  // ASCII only: no line separators
  return fmt::format("window.__PANE__&&window.__PANE__.__callback&&window.__PANE__.__callback({},{})", id, literal);
}

}  // namespace pane
