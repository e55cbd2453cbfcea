// Page script of the OS plug-in: the facts gathered at start, read-only.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  pane.os = Object.freeze({
    eol: "\n",
    os_type: "linux",
    platform: "linux",
    family: "unix",
    version: "@@PANE_OS_VERSION@@",
    arch: "@@PANE_OS_ARCH@@",
    exe_extension: "",
  });
})();
