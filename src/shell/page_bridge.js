// Put into every page by the desktop shell before the page's own scripts run: the page's one way
// to the native side (commands) and back (events).
//
//   window.__QUORVELLE__.invoke(command, args = {}, { headers } = {})
//     args: a plain object of camelCase arguments, or the bytes of an upload (ArrayBuffer or a
//     typed array). Resolves with the JSON reply, or an ArrayBuffer for a raw-bytes reply.
//     Rejects with the command error {code, message}, or with a text: the argument error, an
//     unknown command, or a failure of the bridge itself.
//   window.__QUORVELLE__.listen(event, handler) → Promise of an unsubscribe function
//     handler receives {event, id, payload}.
//
// The two addresses below are the desktop shell's: its call scheme, and no event source (the
// shell delivers events by running __dispatch in the page). The UI test host puts its own here
// (config/page_script.hpp): calls under /ipc/ and events as server-sent events.
(() => {
  "use strict";
  if (window.__QUORVELLE__) return;
  const endpoint = "ipc://localhost/";
  const eventSource = "";
  const listeners = new Map();
  let nextId = 1;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(command, args = {}, options = {}) {
    const headers = new Headers(options && options.headers ? options.headers : {});
    let body;
    if (isBytes(args)) {
      headers.set("Content-Type", "application/octet-stream");
      body = args;
    } else {
      headers.set("Content-Type", "application/json");
      body = JSON.stringify(args === undefined ? {} : args);
    }
    const response = await fetch(endpoint + encodeURIComponent(String(command)), {
      method: "POST",
      headers,
      body,
      cache: "no-store",
    });
    const kind = response.headers.get("X-Quorvelle-Reply");
    if (kind === "bytes") return response.arrayBuffer();
    const text = await response.text();
    if (kind === "value") return JSON.parse(text);
    if (kind === "error" || kind === "argument-error") throw JSON.parse(text);
    throw text || "command " + command + " failed";
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new TypeError("listen: the handler is not a function"));
    const id = nextId++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return Promise.resolve(() => {
      handlers.delete(id);
    });
  }

  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  if (eventSource) {
    const source = new EventSource(eventSource);
    source.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      dispatch(event, payload);
    };
  }

  Object.defineProperty(window, "__QUORVELLE__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
