#pragma once
// The page-to-shell bridge. The page script posts to a script message handler with a reply, under a
// name as unguessable as the key (frames and page scripts cannot list handlers, so they find nothing to
// post to). Every call is checked here, natively, before any handler runs: first the per-process key on
// the text's prefix (a wrong key gets no answer at all), then the command name and the arguments,
// bounded in size and depth, then the access decision against the grant, then routing to a plug-in or
// to the application's command dispatcher.
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pane {

class AppCore;
class Webview;

void install_ipc_bridge(AppCore& core, Webview& webview, WebKitUserContentManager* content);

}  // namespace pane
