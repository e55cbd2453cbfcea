#pragma once
// The page-to-shell bridge. Pages post to the script message handler "__pane_ipc" with a reply; every
// call is checked here, natively, before any handler runs: first the per-process key (a wrong key gets
// no answer at all), then the access decision against the grant, then routing to a plug-in or to the
// application's command dispatcher.
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pane {

class AppCore;
class Webview;

inline constexpr std::string_view IPC_HANDLER_NAME = "__pane_ipc";

void install_ipc_bridge(AppCore& core, Webview& webview, WebKitUserContentManager* content);

}  // namespace pane
