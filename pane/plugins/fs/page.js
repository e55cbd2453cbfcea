// Page script of the file-system plug-in: thin wrappers, the scope is checked natively. Small bytes travel
// as strings of code points 0-255 and are turned into (or from) a Uint8Array here; large ones through a
// transfer of the framework's page script.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const call = (command, args) => pane.core.invoke("plugin:fs|" + command, args);
  const withOptions = (args, options) => Object.assign({}, options || {}, args);
  // Larger data goes through a transfer (one call, then the bytes posted), as larger files come.
  const INLINE_BYTES = 1024 * 1024;

  function toBytes(text) {
    if (text instanceof Uint8Array) return text;  // a large file comes through a transfer as bytes
    if (typeof text !== "string") return Uint8Array.from(text || []);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  function asBytes(data) {
    return data instanceof ArrayBuffer ? new Uint8Array(data)
      : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : Uint8Array.from(data);
  }
  // Arguments and bytes in one raw body: the arguments' JSON text, a line feed, the bytes.
  function withBytes(args, data) {
    const bytes = asBytes(data);
    const head = new TextEncoder().encode(JSON.stringify(args) + "\n");
    const body = new Uint8Array(head.length + bytes.length);
    body.set(head);
    body.set(bytes, head.length);
    return body;
  }

  const path = (p, options) => withOptions({ path: String(p) }, options);
  pane.fs = Object.freeze({
    readFile: async (p, options) => toBytes(await call("read_file", path(p, options))),
    readTextFile: (p, options) => call("read_text_file", path(p, options)),
    writeFile: (p, data, options) => {
      const args = withOptions({ path: String(p) }, options);
      const bytes = asBytes(data);
      if (bytes.length <= INLINE_BYTES) return call("write_file", withBytes(args, bytes));
      return pane.__upload("plugin:fs|write_file", Object.assign(args, { __transfer: true }), bytes);
    },
    writeTextFile: (p, text, options) => call("write_text_file", withOptions({ path: String(p), data: String(text) }, options)),
    exists: (p, options) => call("exists", path(p, options)),
    mkdir: (p, options) => call("mkdir", path(p, options)),
    readDir: (p, options) => call("read_dir", path(p, options)),
    remove: (p, options) => call("remove", path(p, options)),
    rename: (from, to, options) => call("rename", withOptions({ oldPath: String(from), newPath: String(to) }, options)),
    copyFile: (from, to, options) => call("copy_file", withOptions({ fromPath: String(from), toPath: String(to) }, options)),
    stat: (p, options) => call("stat", path(p, options)),
    lstat: (p, options) => call("lstat", path(p, options)),
    truncate: (p, len, options) => call("truncate", withOptions({ path: String(p), len: len || 0 }, options)),
    open: (p, options) => call("open", path(p, options)),
    create: (p, options) => call("create", path(p, options)),
    read: async (rid, len) => toBytes(await call("read", { rid: rid, len: len })),
    write: (rid, data) => call("write", withBytes({ rid: rid }, data)),
    seek: (rid, offset, whence) => call("seek", { rid: rid, offset: offset, whence: whence }),
    fstat: (rid) => call("fstat", { rid: rid }),
    ftruncate: (rid, len) => call("ftruncate", { rid: rid, len: len || 0 }),
    // Calls `onEvent` with each change ({kind, detail, paths, rescan}) below the paths; resolves with the
    // function that ends the watch.
    watch: async (paths, onEvent, options) => {
      const id = pane.core.transformCallback((events) => { for (const event of events) onEvent(event); });
      try {
        const rid = await call("watch", withOptions({ paths: [].concat(paths).map(String), onEvent: id }, options));
        return () => {
          pane.core.unregisterCallback(id);
          return call("unwatch", { rid: rid });
        };
      } catch (error) {
        pane.core.unregisterCallback(id);
        throw error;
      }
    },
    close: (rid) => pane.core.invoke("plugin:resources|close", { rid: rid }),
    // An async iterator over the file's lines; the reader is closed when the loop ends.
    readTextFileLines: async (p, options) => {
      const rid = await call("read_text_file_lines", path(p, options));
      return {
        [Symbol.asyncIterator]() { return this; },
        async next() {
          const line = await call("read_text_file_lines_next", { rid: rid });
          if (line === null) {
            await pane.core.invoke("plugin:resources|close", { rid: rid }).catch(() => {});
            return { done: true, value: undefined };
          }
          return { done: false, value: line };
        },
        async return() {
          await pane.core.invoke("plugin:resources|close", { rid: rid }).catch(() => {});
          return { done: true, value: undefined };
        },
      };
    },
  });
})();
