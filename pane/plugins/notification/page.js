// Page script of the notification plug-in: the page's Notification interface is replaced by one
// that shows desktop notifications through the plug-in.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const invoke = pane.core.invoke;

  let permission = "default";
  // The answer arrives after the page's first scripts ran; until then pages see "default".
  invoke("plugin:notification|is_permission_granted").then(
    (granted) => { if (granted === true) permission = "granted"; },
    () => {});

  async function requestPermission(callback) {
    const answer = await invoke("plugin:notification|request_permission");
    if (answer === "granted" || answer === "denied" || answer === "default") permission = answer;
    if (typeof callback === "function") callback(permission);
    return permission;
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification: a title is required");
      const settings = Object.assign({}, options, { title: String(title) });
      this.title = settings.title;
      this.body = settings.body === undefined ? "" : String(settings.body);
      this.icon = settings.icon === undefined ? "" : String(settings.icon);
      this.tag = settings.tag === undefined ? "" : String(settings.tag);
      this.data = settings.data === undefined ? null : settings.data;
      this.onshow = this.onerror = this.onclick = this.onclose = null;
      invoke("plugin:notification|notify", settings).then(
        () => this.fire("show"),
        (error) => { console.error(error); this.fire("error"); });
    }
    fire(type) {
      const event = new Event(type);
      const handler = this["on" + type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
    close() {}
    static get permission() { return permission; }
    static get maxActions() { return 0; }
  }
  Notification.requestPermission = requestPermission;

  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
  pane.notification = Object.freeze({
    isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
    requestPermission: requestPermission,
    sendNotification: (options) =>
      invoke("plugin:notification|notify", typeof options === "string" ? { title: options } : options),
  });
})();
