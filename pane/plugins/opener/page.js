// Page script of the opener plug-in: links meant for a new window (target "_blank", or a click with
// Ctrl or Shift) open in the desktop's default handler.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];

  function openUrl(url, openWith) {
    return invoke("plugin:opener|open_url", openWith === undefined ? { url: url } : { url: url, with: openWith });
  }
  function revealItemInDir(path) {
    return invoke("plugin:opener|reveal_item_in_dir", { path: path });
  }

  // On window, bubbling: every handler of the page has had its chance to cancel first.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || typeof link.href !== "string" || link.href === "") return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href).catch((error) => console.error(error));
  });

  pane.opener = Object.freeze({ openUrl: openUrl, revealItemInDir: revealItemInDir });
})();
