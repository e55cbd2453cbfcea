/*
 * Turns one bridge call into a command name and its arguments, compares the per-process key, and
 * routes an admitted call. read_ipc_head and then read_ipc_body run on the text after the key;
 * route_ipc_request checks the key again, asks decide_call for the grants, and sends
 * "plugin:<name>|<command>" to the named plug-in and any other name to the application's
 * dispatcher. After the key check, every refusal goes through the responder's reject, so only a
 * wrong key comes back as dropped.
 */
#include "pane/core/ipc_router.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/bounded_json.hpp"
#include "base/utf8.hpp"
#include "pane/core/app_core.hpp"

namespace pane {

namespace {

// Code points 0-255 (as UTF-8) back to the bytes they stand for; nothing when another code point occurs.
std::optional<RawBytes> bytes_from_binary_string(std::string_view utf8) {
  RawBytes bytes;
  // Each code point gives exactly one byte, so the output is never longer than the input.
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // Lead bytes 0xC2 and 0xC3 cover U+0080 to U+00FF. For "é" (C3 A9): ((0xC3 & 3) << 6) |
      // (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
      bytes.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      // A lead byte of a code point above 255, a stray continuation byte, or 0xC2/0xC3 at the end
      // refuses the whole string.
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace

std::string invalid_body_text(std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `args` for command `{}`: {}", command, detail);
}

std::string call_too_large_text(std::string_view command) {
  return invalid_body_text(command, fmt::format("more than {} bytes ({} MiB), the most one call may carry",
                                                CALL_SIZE_LIMIT, CALL_SIZE_LIMIT >> 20));
}

std::expected<IpcHead, std::string> read_ipc_head(std::string_view head) {
  if (head.empty() || (head[0] != 'j' && head[0] != 'b')) return std::unexpected(std::string(MALFORMED_CALL));
  // The usual name has nothing to unescape.
  std::string_view quoted = head.substr(1);
  // Takes j"greet" as kind 'j' and command "greet" without parsing it as JSON.
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    bool plain = std::ranges::none_of(
        inner, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
    if (plain && base::is_valid_utf8(inner)) return IpcHead{head[0], std::string(inner)};
  }
  // No nesting at all: the name is one JSON string.
  auto name = base::parse_bounded_json(head.substr(1), 0);
  if (!name || !name->is_string()) return std::unexpected(std::string(COMMAND_NAME_NOT_TEXT));
  return IpcHead{head[0], name->get<std::string>()};
}

std::expected<InvokeBody, std::string> read_ipc_body(const IpcHead& head, std::string_view text) {
  if (head.kind == 'b') {
    // Each byte is one or two UTF-8 bytes here; the limit is on the bytes themselves.
    if (text.size() > 2 * CALL_SIZE_LIMIT) return std::unexpected(call_too_large_text(head.command));
    auto bytes = bytes_from_binary_string(text);
    if (!bytes) return std::unexpected(invalid_body_text(head.command, "the bytes hold a code point above 255"));
    if (bytes->size() > CALL_SIZE_LIMIT) return std::unexpected(call_too_large_text(head.command));
    return InvokeBody(std::move(*bytes));
  }
  if (text.size() > CALL_SIZE_LIMIT) return std::unexpected(call_too_large_text(head.command));
  // Skips the JSON parser for the most frequent body.
  if (text == "{}") return InvokeBody(nlohmann::json::object());  // the common call without arguments
  auto body = base::parse_bounded_json(text);
  if (!body) return std::unexpected(invalid_body_text(head.command, body.error().message));
  return InvokeBody(std::move(*body));
}

bool ipc_key_matches(std::string_view expected, std::string_view given) {
  // A length mismatch returns at once. The bytes are then combined with OR and no early exit, so
  // the time does not depend on where the first differing byte is.
  if (expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return difference == 0;
}

std::shared_ptr<const RequestOrigin> caller_origin(const AppCore& core, const std::string& document_url) {
  if (auto url = base::Url::parse(document_url))
    return std::make_shared<const RequestOrigin>(classify_request_origin(*url, core.local_origin_rules));
  return std::make_shared<const RequestOrigin>(RemoteCaller{base::Url{}});
}

IpcOutcome route_ipc_request(AppCore& core, IpcRequest request, Responder responder) {
  // The key is checked here too, so this function refuses a wrong key whatever its caller has
  // already checked.
  if (!ipc_key_matches(core.ipc_key, request.key)) return IpcOutcome::dropped;

  // A request without an origin is decided as a remote caller with an empty address.
  static const RequestOrigin unknown_caller = RemoteCaller{base::Url{}};
  auto grants = decide_call(core.context.access, core.authority_lock, request.command, request.window_label,
                            request.webview_label, request.origin ? *request.origin : unknown_caller);
  // A denied call is answered with the refusal rather than dropped.
  if (!grants) {
    responder.reject(std::move(grants.error().message));
    return IpcOutcome::answered_or_pending;
  }

  CommandCall call{.command = {},
                   .body = std::move(request.body),
                   .app = ApplicationHandle(core.shared_from_this()),
                   .window_label = std::move(request.window_label),
                   .webview_label = std::move(request.webview_label),
                   .grants = std::move(*grants),
                   .responder = responder};

  constexpr std::string_view plugin_prefix = "plugin:";
  std::string_view key = request.command;
  // "plugin:image|new" gives plug-in "image" and command "new"; "plugin:image" with no bar gives
  // an empty command, which the plug-in receives.
  if (key.starts_with(plugin_prefix)) {
    std::string_view rest = key.substr(plugin_prefix.size());
    auto bar = rest.find('|');
    std::string_view plugin_name = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    Plugin* plugin = core.find_plugin(plugin_name);
    if (!plugin) {
      responder.reject(fmt::format("plugin {} not found", plugin_name));
      return IpcOutcome::answered_or_pending;
    }
    call.command = std::string(command);
    if (!plugin->handle_command(call)) responder.reject(fmt::format("Command {} not found", command));
    return IpcOutcome::answered_or_pending;
  }

  // Copied, not moved: `key` views request.command and is still used in the message below.
  call.command = request.command;
  // An unset dispatcher is reported the same way as an unknown command.
  if (!core.dispatcher || !core.dispatcher(call)) responder.reject(fmt::format("Command {} not found", key));
  return IpcOutcome::answered_or_pending;
}

}  // namespace pane
