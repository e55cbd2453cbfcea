#pragma once
// Calls a plug-in's page command as the bridge does, on the test's main thread, and runs the main loop
// until the call is answered (work on the runtime's workers, D-Bus replies and timers all come back
// through it). Header-only: for test binaries that link the framework.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "pane/core/command.hpp"
#include "pane/core/plugin.hpp"
#include "tests/support/main_loop.hpp"

namespace test_support {

struct CallOutcome {
  bool handled = false;
  std::optional<std::variant<pane::Answer, pane::CommandError>> outcome;

  bool answered() const { return outcome.has_value(); }
  // The error text, or nothing when the call succeeded or is not answered.
  std::optional<std::string> error() const {
    if (const auto* failure = outcome ? std::get_if<pane::CommandError>(&*outcome) : nullptr) return failure->message;
    return std::nullopt;
  }
  // The answer as JSON (a text answer as a JSON string), or nothing.
  std::optional<nlohmann::json> value() const {
    const auto* answer = outcome ? std::get_if<pane::Answer>(&*outcome) : nullptr;
    if (!answer) return std::nullopt;
    if (const auto* text = std::get_if<pane::TextAnswer>(answer)) return nlohmann::json(text->text);
    return std::get<nlohmann::json>(*answer);
  }
  // "= <value>" or "! <error>": one text for tables of cases.
  std::string text() const {
    if (auto failure = error()) return "! " + *failure;
    if (auto answer = value()) return "= " + answer->dump();
    return handled ? "(no answer)" : "(not handled)";
  }
};

// Starts the call; the outcome fills in when it is answered.
inline std::shared_ptr<CallOutcome> start_plugin_call(const pane::Plugin& plugin, const pane::ApplicationHandle& app,
                                                      std::string command, pane::InvokeBody body) {
  auto result = std::make_shared<CallOutcome>();
  pane::CommandCall call{.command = std::move(command),
                         .body = std::move(body),
                         .app = app,
                         .window_label = "main",
                         .webview_label = "main",
                         .grants = {},
                         .responder = pane::Responder([result](auto outcome) { result->outcome = std::move(outcome); })};
  result->handled = plugin.handle_command(call);
  return result;
}

// Calls and waits for the answer.
inline CallOutcome call_plugin(const pane::Plugin& plugin, const pane::ApplicationHandle& app, std::string command,
                               pane::InvokeBody body = nlohmann::json::object()) {
  auto result = start_plugin_call(plugin, app, std::move(command), std::move(body));
  if (result->handled) run_main_loop_until([&] { return result->answered(); });
  return *result;
}

}  // namespace test_support
