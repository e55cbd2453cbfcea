// The framework's page API: window.__PANE__ with core.invoke and the event functions.
// "@@NAME@@" tokens are filled in by the framework before the script is added to a webview.
(function () {
  "use strict";
  if (window.__PANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__pane_ipc;
  if (!handler) return;

  const KEY = "@@PANE_IPC_KEY@@";
  const post = handler.postMessage.bind(handler);

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // The promise resolves with the command's JSON answer and rejects with its error text.
  function invoke(cmd, args, options) {
    void options;
    let message;
    if (isBytes(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      // Typed arrays do not survive the message channel as such: bytes travel as a string of
      // code points 0-255.
      let binary = "";
      for (let at = 0; at < bytes.length; at += 0x8000) {
        binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
      }
      message = [KEY, String(cmd), binary];
    } else {
      message = KEY + String(cmd) + "\n" + JSON.stringify(args === undefined ? {} : args);
    }
    return post(message).then(receive, (error) => {
      throw error instanceof Error ? error.message : error;
    });
  }

  // A large text answer arrives as a channel marker; its pieces are fetched in turn and joined.
  const FETCH = "@@PANE_FETCH_COMMAND@@";
  async function receive(answer) {
    if (answer === null || typeof answer !== "object" || answer.__PANE_CHANNEL__ === undefined) return answer;
    const request = KEY + FETCH + "\n" + JSON.stringify({ id: answer.__PANE_CHANNEL__ });
    const pieces = [];
    for (let i = 0; i < answer.pieces; i++) {
      const piece = await post(request).catch((error) => {
        throw error instanceof Error ? error.message : error;
      });
      pieces.push(piece);
    }
    return pieces.join("");
  }

  // Page event listeners: name -> Map(id -> handler).
  const listeners = new Map();
  let nextId = 1;

  function dispatchEvent(name, payload) {
    const forName = listeners.get(name);
    if (!forName) return;
    for (const [id, fn] of Array.from(forName)) {
      try {
        fn({ event: name, payload: payload, id: id });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  function removeListener(name, id) {
    const forName = listeners.get(name);
    if (forName) {
      forName.delete(id);
      if (forName.size === 0) listeners.delete(name);
    }
  }

  async function listen(name, fn) {
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, fn);
    try {
      await invoke("plugin:event|listen", { event: name, handler: id });
    } catch (error) {
      removeListener(name, id);
      throw error;
    }
    return () => unlisten(name, id);
  }

  async function once(name, fn) {
    let unlistenFn = null;
    unlistenFn = await listen(name, (event) => {
      if (unlistenFn) unlistenFn();
      fn(event);
    });
    return unlistenFn;
  }

  function unlisten(name, id) {
    removeListener(name, id);
    return invoke("plugin:event|unlisten", { event: name, eventId: id });
  }

  function emit(name, payload) {
    return invoke("plugin:event|emit", { event: name, payload: payload === undefined ? null : payload });
  }

  const api = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit }),
    metadata: Object.freeze({ os: "@@PANE_OS_NAME@@", pattern: { pattern: "brownfield" } }),
  };
  Object.defineProperty(api, "__dispatchEvent", { value: dispatchEvent });
  Object.defineProperty(window, "__PANE__", { value: api, configurable: false, enumerable: false, writable: false });
})();
