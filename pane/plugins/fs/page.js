// Page script of the file-system plug-in: thin wrappers, the scope is checked natively.
(function () {
  "use strict";
  const pane = window.__PANE__;
  if (!pane) return;
  const call = (command, args) => pane.core.invoke("plugin:fs|" + command, args);

  // Binary answers may come as an ArrayBuffer or as a JSON array of byte values.
  function toBytes(answer) {
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
    return Uint8Array.from(answer || []);
  }
  function fromBytes(data) {
    if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return Array.from(data);
  }

  pane.fs = Object.freeze({
    readFile: async (path, options) => toBytes(await call("read_file", { path: path, options: options })),
    readTextFile: (path, options) => call("read_text_file", { path: path, options: options }),
    writeFile: (path, data, options) => call("write_file", { path: path, data: fromBytes(data), options: options }),
    writeTextFile: (path, text, options) => call("write_text_file", { path: path, data: String(text), options: options }),
    exists: (path, options) => call("exists", { path: path, options: options }),
    mkdir: (path, options) => call("mkdir", { path: path, options: options }),
    readDir: (path, options) => call("read_dir", { path: path, options: options }),
    remove: (path, options) => call("remove", { path: path, options: options }),
    rename: (oldPath, newPath, options) => call("rename", { oldPath: oldPath, newPath: newPath, options: options }),
    copyFile: (fromPath, toPath, options) => call("copy_file", { fromPath: fromPath, toPath: toPath, options: options }),
    stat: (path, options) => call("stat", { path: path, options: options }),
    lstat: (path, options) => call("lstat", { path: path, options: options }),
    truncate: (path, length, options) => call("truncate", { path: path, len: length, options: options }),
  });
})();
