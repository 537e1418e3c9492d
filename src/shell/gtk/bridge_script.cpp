#include "shell/gtk/bridge_script.hpp"

#include "base/json_record.hpp"

namespace zelvo::shell::gtk {

namespace {

// Calls are posted as {command, args}: the arguments travel as one JSON text, so the native
// side reads them with its own strict reader (byte lists packed) inside the command's task.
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

  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(toText(error));
        return;
      }
      post({ command: String(command), args: text, key }).then(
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
  const auto put = [&script](std::string_view name, std::string_view text) {
    script.replace(script.find(name), name.size(), json::to_text(json::Json(std::string(text))));
  };
  put("__LABEL__", window_label);
  put("__KEY__", key);
  return script;
}

}  // namespace zelvo::shell::gtk
