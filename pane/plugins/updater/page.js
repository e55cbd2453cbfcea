// Page script of the updater plug-in.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;
  const call = (command, args) => invoke("plugin:updater|" + command, args === undefined ? {} : args);
  pane.updater = Object.freeze({
    // The newer release, or null when there is none.
    check: (options) => call("check", options),
    download: (update) => call("download", { update: update }),
    install: (update) => call("install", { update: update }),
    downloadAndInstall: (update) => call("download_and_install", { update: update }),
  });
})();
