// The framework's page API: window.__PANE__ with core.invoke and the event functions.
// "@@NAME@@" tokens are filled in by the framework before the script is added to a webview.
(function () {
  "use strict";
  if (window.__PANE__) return;
  // The handler's name is as secret as the key: only this script, in the top frame, knows where to post.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["@@PANE_IPC_HANDLER@@"];
  if (!handler) return;

  const KEY = "@@PANE_IPC_KEY@@";
  const LIMIT = @@PANE_CALL_LIMIT@@;
  const TOO_LARGE = "@@PANE_CALL_TOO_LARGE@@";
  const post = handler.postMessage.bind(handler);
  // Taken before any page script runs, so that what is posted is always well-formed text.
  const stringify = JSON.stringify;
  const text = String;
  const fromCharCode = String.fromCharCode;
  const apply = Reflect.apply;
  const rejected = (command) => Promise.reject(TOO_LARGE.replace("{}", () => command));

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // What precedes a JSON body, and the whole text of a call without arguments, made once per command name:
  // a page calls few names, over and over, and posting the same text again neither builds nor hashes a new
  // string. Kept in a dictionary of no prototype, which page scripts cannot reach into, and only for short
  // names.
  const heads = Object.create(null);
  const HEADS_KEPT = 256;
  let headsKept = 0;
  function jsonHead(command) {
    let head = heads[command];
    if (head === undefined) {
      const prefix = KEY + "j" + stringify(command) + "\n";
      head = { text: prefix, bare: prefix + "{}" };
      if (headsKept < HEADS_KEPT && command.length <= 256) {
        heads[command] = head;
        headsKept++;
      }
    }
    return head;
  }

  // The promise resolves with the command's JSON answer and rejects with its error text.
  // Over the size limit a call is refused here, before its text is copied anywhere.
  function invoke(cmd, args, options) {
    void options;
    const command = text(cmd);
    let message;
    if (args === undefined) {
      message = jsonHead(command).bare;
    } else if (isBytes(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      if (bytes.length > LIMIT) return rejected(command);
      // Typed arrays do not survive the message channel as such: bytes travel as a string of
      // code points 0-255.
      let binary = "";
      for (let at = 0; at < bytes.length; at += 0x8000) {
        binary += apply(fromCharCode, null, bytes.subarray(at, at + 0x8000));
      }
      message = KEY + "b" + stringify(command) + "\n" + binary;
    } else {
      const body = text(stringify(args));
      if (body.length > LIMIT) return rejected(command);
      message = jsonHead(command).text + body;
    }
    return post(message).then(receive, rejectWithText);
  }

  function rejectWithText(error) {
    throw error instanceof Error ? error.message : error;
  }

  // Not an async function: a plain answer settles the page's promise on the next microtask, with no
  // promise of its own to adopt on the way.
  function receive(answer) {
    if (answer === null || typeof answer !== "object") return answer;
    if (typeof answer.__PANE_TRANSFER__ === "string" && answer.upload !== true) return download(answer);
    if (answer.__PANE_CHANNEL__ === undefined) return answer;
    return fetchPieces(answer);
  }

  // A large text answer arrives as a channel marker; its pieces are fetched and joined. A few fetches
  // are kept on their way, so that the shell makes the next piece while the page takes one; the shell
  // answers fetches in the order they were posted, so the n-th answer is piece n. A transfer marker's
  // bytes (or text) are fetched from its one-time address.
  const FETCH = "@@PANE_FETCH_COMMAND@@";
  const AHEAD = 4;
  const ignore = () => {};
  async function fetchPieces(answer) {
    const request = KEY + "j" + stringify(FETCH) + "\n" + stringify({ id: answer.__PANE_CHANNEL__ });
    const count = answer.pieces;
    const pieces = [];
    const coming = [];
    let asked = 0;
    const ask = () => {
      const fetched = post(request);
      fetched.catch(ignore);  // after a failed piece the ones behind it fail too, and are not awaited
      coming.push(fetched);
      asked++;
    };
    while (asked < count && asked < AHEAD) ask();
    for (let i = 0; i < count; i++) {
      const piece = await coming.shift().catch((error) => {
        pieces.length = 0;  // a failed piece (the file changed): what came so far is not the text
        rejectWithText(error);
      });
      if (asked < count) ask();
      pieces.push(piece);
    }
    return pieces.join("");
  }

  // Taken before any page script runs: a ticket's address goes nowhere but to the shell.
  const fetchUrl = window.fetch.bind(window);
  const arrayBufferOf = Response.prototype.arrayBuffer;
  const textOf = Response.prototype.text;
  const decoder = new TextDecoder();
  const decode = TextDecoder.prototype.decode;
  const lost = (error) => {
    throw "the transfer did not complete: " + (error instanceof Error ? error.message : text(error));
  };
  const transferOptions = { cache: "no-store", credentials: "omit", mode: "cors", redirect: "error" };

  // Never a part of the bytes as if it were the whole answer: a short or failed transfer rejects.
  async function download(marker) {
    const response = await fetchUrl(marker.__PANE_TRANSFER__, transferOptions).catch(lost);
    if (!response.ok) throw await apply(textOf, response, []).catch(lost);
    const bytes = new Uint8Array(await apply(arrayBufferOf, response, []).catch(lost));
    if (bytes.length !== marker.size) lost(bytes.length + " of " + marker.size + " bytes arrived");
    return marker.text ? apply(decode, decoder, [bytes]) : bytes;
  }

  // Bytes for a command that takes them through a transfer: the call (its arguments checked, what it
  // writes to opened) answers an upload marker, the bytes are posted to it piece by piece (each piece's
  // answer is the next one's marker), and the promise settles with the command's answer or its error text.
  async function upload(cmd, args, bytes) {
    const command = text(cmd);
    if (bytes.length > LIMIT) return rejected(command);
    let marker = await invoke(command, args);
    for (let at = 0; ; ) {
      if (marker === null || typeof marker !== "object" || marker.upload !== true || !(marker.piece > 0)) {
        lost("no upload marker");
      }
      const end = Math.min(bytes.length, at + marker.piece);
      const last = end === bytes.length;
      const response = await fetchUrl(marker.__PANE_TRANSFER__ + (last ? "?last" : ""),
                                      Object.assign({ method: "POST", body: bytes.subarray(at, end) }, transferOptions))
        .catch(lost);
      const answer = await apply(textOf, response, []).catch(lost);
      if (!response.ok) throw answer;
      if (last) return parse(answer);
      marker = parse(answer);
      at = end;
    }
  }

  // Page event listeners: name -> Map(id -> handler).
  const listeners = new Map();
  let nextId = 1;

  // The shell hands the payload over as JSON text, or a large one as a transfer to fetch. Listeners hear
  // events in the order they were sent: while a transfer is on its way the events behind it wait.
  const parse = JSON.parse;
  let delivered = Promise.resolve();
  let waiting = 0;
  function deliver(name, payloadText) {
    const forName = listeners.get(name);
    if (!forName) return;
    const payload = parse(payloadText);
    for (const [id, fn] of Array.from(forName)) {
      try {
        fn({ event: name, payload: payload, id: id });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }
  function queue(name, payloadText) {
    waiting++;
    const coming = Promise.resolve(payloadText);
    coming.catch(ignore);  // reported below, in its turn
    delivered = delivered.then(() => coming).then((payload) => deliver(name, payload)).catch((error) => {
      setTimeout(() => { throw "the event " + name + " was lost: " + text(error); });
    }).then(() => { waiting--; });
  }
  function dispatchEvent(name, payloadText) {
    if (waiting === 0) deliver(name, payloadText);
    else queue(name, payloadText);
  }
  function dispatchLargeEvent(name, transfer, size) {
    queue(name, download({ __PANE_TRANSFER__: transfer, size: size, text: true }));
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

  // A large payload goes as the bytes of its JSON text, posted to a transfer.
  const INLINE_EVENT = @@PANE_INLINE_EVENT@@;
  const encoder = new TextEncoder();
  const encode = TextEncoder.prototype.encode;
  function emit(name, payload) {
    const value = payload === undefined ? null : payload;
    const body = stringify(value);
    if (body === undefined || body.length <= INLINE_EVENT) return invoke("plugin:event|emit", { event: name, payload: value });
    const bytes = apply(encode, encoder, [body]);
    return upload("plugin:event|emit", { event: name, size: bytes.length, __transfer: true }, bytes);
  }

  // Callbacks that a command may send messages to (a channel of the call). Ids are random, so that a
  // message meant for a document that has just gone finds nothing in the one that follows.
  const callbacks = new Map();
  const parseMessage = JSON.parse;
  const fillRandom = crypto.getRandomValues.bind(crypto);
  function transformCallback(fn, once) {
    if (typeof fn !== "function") throw new TypeError("transformCallback needs a function");
    const random = new Uint32Array(1);
    do fillRandom(random); while (random[0] === 0 || callbacks.has(random[0]));
    callbacks.set(random[0], { fn: fn, once: !!once });
    return random[0];
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, text) {
    const callback = callbacks.get(id);
    if (!callback) return;
    if (callback.once) callbacks.delete(id);
    try {
      callback.fn(parseMessage(text));
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  }

  const api = {
    core: Object.freeze({ invoke: invoke, transformCallback: transformCallback, unregisterCallback: unregisterCallback }),
    event: Object.freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit }),
    metadata: Object.freeze({ os: "@@PANE_OS_NAME@@", pattern: { pattern: "brownfield" } }),
  };
  Object.defineProperty(api, "__dispatchEvent", { value: dispatchEvent });
  Object.defineProperty(api, "__dispatchLargeEvent", { value: dispatchLargeEvent });
  Object.defineProperty(api, "__callback", { value: runCallback });
  Object.defineProperty(api, "__upload", { value: upload });
  Object.defineProperty(window, "__PANE__", { value: api, configurable: false, enumerable: false, writable: false });
})();
