// Page script of the shell plug-in: links that ask for a new window open in the desktop's
// default handler instead of inside the webview.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;
  const schemes = ["http://", "https://", "mailto:", "tel:"];

  function open(path, openWith) {
    return invoke("plugin:shell|open", openWith === undefined ? { path: path } : { path: path, with: openWith });
  }

  window.addEventListener("click", (event) => {
    // The opener's script runs first and takes most of these; never open a link twice.
    if (event.defaultPrevented) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || link.target !== "_blank") return;
    const href = typeof link.href === "string" ? link.href : "";
    if (!schemes.some((scheme) => href.startsWith(scheme))) return;
    event.preventDefault();
    open(href).catch((error) => console.error(error));
  });

  pane.shell = Object.freeze({ open: open });
})();
