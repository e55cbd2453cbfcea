// Page script of the updater plug-in.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;
  const call = (command, args) => invoke("plugin:updater|" + command, args);
  const rid = (update) => (typeof update === "number" ? update : update && update.rid);
  // Calls onProgress({received, total, finished}) for this update's download until the call ends.
  const withProgress = async (command, update, onProgress) => {
    const id = rid(update);
    if (typeof onProgress !== "function") return call(command, { rid: id });
    const stop = await pane.event.listen("updater://download-progress", (event) => {
      if (event.payload && event.payload.rid === id) onProgress(event.payload);
    });
    try {
      return await call(command, { rid: id });
    } finally {
      stop();
    }
  };
  pane.updater = Object.freeze({
    // The newer release ({rid, currentVersion, version, date, body}), or null when there is none.
    check: () => call("check", {}),
    download: (update, onProgress) => withProgress("download", update, onProgress),
    install: (update) => call("install", { rid: rid(update) }),
    downloadAndInstall: (update, onProgress) => withProgress("download_and_install", update, onProgress),
  });
})();
