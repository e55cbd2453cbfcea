#pragma once
// Calls a page command of one of the framework's parts or plug-ins as a window's page would (after the
// access check), and runs the main loop until it is answered. Header-only: for suites that link pane.
// Main thread only.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "pane/core/app.hpp"
#include "pane/core/command.hpp"
#include "pane/core/plugin.hpp"
#include "tests/support/main_loop.hpp"

namespace test_support {

struct PartAnswer {
  bool answered = false;
  std::optional<nlohmann::json> value;  // when resolved (a text answer as a JSON string)
  std::optional<std::string> error;     // when rejected

  // "value: JSON" or "error: TEXT", for one-line comparisons; empty when unanswered.
  std::string text() const {
    if (value) return "value: " + value->dump();
    if (error) return "error: " + *error;
    return "";
  }
};

inline PartAnswer call_part(const pane::ApplicationHandle& app, std::string_view part, std::string command,
                            pane::InvokeBody body = nlohmann::json::object(), std::string window = "main",
                            unsigned guard_seconds = 30) {
  auto answer = std::make_shared<PartAnswer>();
  pane::CommandCall call{.command = std::move(command),
                         .body = std::move(body),
                         .app = app,
                         .window_label = window,
                         .webview_label = window,
                         .grants = {},
                         .responder = pane::Responder([answer](std::variant<pane::Answer, pane::CommandError> outcome) {
                           answer->answered = true;
                           if (auto* error = std::get_if<pane::CommandError>(&outcome)) {
                             answer->error = error->message;
                             return;
                           }
                           auto& value = std::get<pane::Answer>(outcome);
                           if (auto* text = std::get_if<pane::TextAnswer>(&value))
                             answer->value = nlohmann::json(text->text);
                           else
                             answer->value = std::get<nlohmann::json>(value);
                         })};
  pane::Plugin* plugin = app.find_plugin(part);
  if (!plugin || !plugin->handle_command(call)) {
    answer->answered = true;
    answer->error = "no such command";
    return *answer;
  }
  run_main_loop_until([&] { return answer->answered; }, guard_seconds);
  return *answer;
}

}  // namespace test_support
