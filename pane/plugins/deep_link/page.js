// Page script of the deep-link plug-in.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  pane.deepLink = Object.freeze({
    // The links the program was started with, or null.
    getCurrent: () => pane.core.invoke("plugin:deep-link|get_current"),
    // handler(urls) for every link that arrives while the program runs; resolves to the unlisten function.
    onOpenUrl: (handler) => pane.event.listen("deep-link://new-url", (event) => handler(event.payload)),
  });
})();
