#include "shell/gtk/bridge_script.hpp"

#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "shell/binary_arguments.hpp"

namespace zelvo::shell::gtk {

namespace {

// Calls are posted as {command, args}: the arguments travel as one JSON text, so the native
// side reads them with its own strict reader inside the command's task. A Uint8Array in the
// arguments goes first, as bytes, to the upload path of the app's scheme (in pieces, so that no
// copy of a large attachment is made whole on the way); the JSON text holds the reference it got
// in its place, and the call lists its references as {bytes}. Only a Uint8Array is posted,
// never a Blob or File: this WebKitGTK's UI process does not survive one as a fetch body.
// A call with more byte arguments than its window may hold goes with each of them as an empty
// list instead: the commands that take bytes refuse their count before they look at them. A
// call that fails after some uploads gives their references back, so its window has room at once.
// Answers come back as {ok, value} or {ok, error}; a rejection is always a plain string.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (location.protocol !== "zelvo:" || location.host !== "app") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.zelvo;
  if (!bridge || window.__ZELVO_SHELL__ !== undefined) return;
  const post = bridge.postMessage.bind(bridge);
  const windowLabel = __LABEL__;
  const key = __KEY__;

  const toText = (error) =>
    typeof error === "string" ? error : String(error && error.message !== undefined ? error.message : error);

  const BYTES_PATH = "/__zelvo/bytes";
  const PIECE = 1048576;
  const WINDOW_REFERENCES = __WINDOW_REFERENCES__;
  const fetchOwn = window.fetch.bind(window);
  const sendPiece = async (url, piece) => {
    const response = await fetchOwn(url, { method: "POST", body: piece });
    if (!response.ok) throw new Error("the bytes of an argument were refused (" + response.status + ")");
    return response.text();
  };
  // Adds the reference to `made` once it exists, so that a failed later piece still gives it back.
  const sendBytes = async (bytes, made) => {
    const reference = await sendPiece(BYTES_PATH + "?size=" + bytes.length, bytes.subarray(0, PIECE));
    made.push(reference);
    for (let at = PIECE; at < bytes.length; at += PIECE) {
      await sendPiece(BYTES_PATH + "/" + reference, bytes.subarray(at, at + PIECE));
    }
  };
  // Waited for, so that the window's next call finds the room free.
  const giveBack = (references) =>
    Promise.all(
      references.map((reference) => fetchOwn(BYTES_PATH + "/" + reference, { method: "DELETE" }).catch(() => {})),
    );

  // The arguments as JSON text, each Uint8Array replaced by what `replace` gives for it.
  const argumentText = (args, replace) =>
    JSON.stringify(args === undefined || args === null ? {} : args, (key, value) =>
      value instanceof Uint8Array ? replace(value) : value,
    );

  const CHANGED = "the arguments changed while their bytes were sent";
  const call = async (command, args) => {
    const name = String(command);
    const found = [];
    // Each byte argument as an empty list: too many of them get the command's own refusal of
    // their count, with nothing uploaded.
    const empty = argumentText(args, (bytes) => (found.push(bytes), []));
    if (found.length === 0 || found.length > WINDOW_REFERENCES) return post({ command: name, args: empty, key });
    const references = [];
    try {
      for (const bytes of found) await sendBytes(bytes, references);
      let next = 0;
      const named = argumentText(args, (bytes) => {
        if (found[next] !== bytes) throw new Error(CHANGED);
        return references[next++];
      });
      if (next !== found.length) throw new Error(CHANGED);
      return await post({ command: name, args: named, bytes: references, key });
    } catch (error) {
      // Giving back one the native side has already taken changes nothing.
      await giveBack(references);
      throw error;
    }
  };

  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      call(command, args).then(
        (answer) => {
          if (answer && answer.ok === true) resolve(answer.value);
          else reject(answer && typeof answer.error === "string" ? answer.error : "no answer");
        },
        (error) => reject(toText(error)),
      );
    });

  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return "__CHANNEL__:" + this.#id;
    }
  }

  const listeners = new Map();
  const listen = async (event, handler) => {
    const id = await invoke("plugin:event|listen", { event, target: { kind: "Any" } });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {
      const forEvent = listeners.get(event);
      if (!forEvent || !forEvent.delete(id)) return;
      invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  };

  const internal = Object.freeze({
    emit(event, payload) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const handler of [...forEvent.values()]) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    },
    channel(id, message) {
      const channel = channels.get(id);
      if (channel) channel.onmessage(message);
    },
  });
  Object.defineProperty(window, "__ZELVO_SHELL_INTERNAL__", { value: internal });
  Object.defineProperty(window, "__ZELVO_SHELL__", {
    value: Object.freeze({ windowLabel, invoke, listen, Channel }),
    enumerable: true,
  });

  // Drag region: a primary-button press on the marked element itself (not on a child) moves
  // the window; the second press of a double click toggles maximisation instead.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-zelvo-drag-region")) return;
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(command).catch(() => {});
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view key) {
  std::string script(kScript);
  const auto put = [&script](std::string_view name, const json::Json& value) {
    script.replace(script.find(name), name.size(), json::to_text(value));
  };
  put("__LABEL__", std::string(window_label));
  put("__KEY__", std::string(key));
  put("__WINDOW_REFERENCES__", BinaryArgumentTable::kWindowReferences);
  return script;
}

}  // namespace zelvo::shell::gtk
