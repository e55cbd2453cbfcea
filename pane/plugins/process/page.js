// Page script of the process plug-in.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;
  pane.process = Object.freeze({
    exit: (code) => invoke("plugin:process|exit", { code: code === undefined ? 0 : code }),
    relaunch: () => invoke("plugin:process|restart"),
  });
})();
