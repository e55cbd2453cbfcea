#pragma once
// The toolkit-free half of the bridge: key check, access decision and routing of one page call.
#include <expected>
#include <string>
#include <string_view>

#include "pane/core/command.hpp"

namespace pane {

class AppCore;

struct IpcRequest {
  std::string_view key;  // held by the caller while the call is routed
  std::string command;  // the whole key as called: "plugin:<name>|<command>" or a bare name
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  // Where the calling document is, classified once per document (see caller_origin).
  std::shared_ptr<const RequestOrigin> origin;
};

// Classifies a document's URL; an address that does not parse is a remote caller no pattern admits.
std::shared_ptr<const RequestOrigin> caller_origin(const AppCore& core, const std::string& document_url);

enum class IpcOutcome { dropped, answered_or_pending };

// Checks and routes the call. A wrong key drops it without any answer; every other path answers
// through the responder (at once or later, for asynchronous commands).
IpcOutcome route_ipc_request(AppCore& core, IpcRequest request, Responder responder);

// Constant-time comparison, so the key cannot be guessed byte by byte.
bool ipc_key_matches(std::string_view expected, std::string_view given);

// One call as the page's bridge script posts it: one text, the key, then the head up to the first line
// feed, then the body. The head is the body's kind ('j': JSON text, 'b': a string of code points 0-255
// standing for bytes) followed by the command name as a JSON string: the page's JSON writer escapes a
// lone surrogate (which the raw text would lose on its way here) and every line feed. The key is checked
// on the raw text's prefix before anything of the rest is read.
struct IpcHead {
  char kind;
  std::string command;
};

// The most one call may carry: its arguments as UTF-8 JSON text, or its bytes.
inline constexpr std::size_t CALL_SIZE_LIMIT = std::size_t{256} << 20;
inline constexpr std::string_view COMMAND_NAME_NOT_TEXT = "Command name is not valid text";
inline constexpr std::string_view MALFORMED_CALL = "Malformed bridge call";
// "invalid args `args` for command `{command}`: {detail}", for arguments that cannot be read at all.
std::string invalid_body_text(std::string_view command, std::string_view detail);
// The refusal of a call over CALL_SIZE_LIMIT (the page script gives the same text without posting).
std::string call_too_large_text(std::string_view command);

// The kind and the command name from the head (after the key, before the line feed), or the text that
// refuses the call.
std::expected<IpcHead, std::string> read_ipc_head(std::string_view head);
// The arguments, read with the size limit and the JSON depth bound, or the text that refuses the call.
// A body is never taken for "no arguments" because it could not be read.
std::expected<InvokeBody, std::string> read_ipc_body(const IpcHead& head, std::string_view text);

}  // namespace pane
