#pragma once
// The toolkit-free half of the bridge: key check, access decision and routing of one page call.
#include <string>

#include "pane/core/command.hpp"

namespace pane {

class AppCore;

struct IpcRequest {
  std::string key;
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

}  // namespace pane
