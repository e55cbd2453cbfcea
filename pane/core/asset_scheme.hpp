#pragma once
// Serves the embedded assets to the webview under the application's own URL scheme, and transfers
// (transfer.hpp) under pane://transfer/.
typedef struct _WebKitWebContext WebKitWebContext;

namespace pane {
class AppCore;
void register_asset_scheme(AppCore& core, WebKitWebContext* context);
}  // namespace pane
