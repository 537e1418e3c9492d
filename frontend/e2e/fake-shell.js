// A scripted stand-in for the native shell, loaded as a classic script before the page's module
// so that `window.__ZELVO_SHELL__` exists when the page starts, as in the real program.
//
// The script is configured by the page address: `?shell=<JSON>` with
//   label      the window label (default "main")
//   responses  command name -> one step, or a list of steps taken in turn (the last one repeats)
// A step is {ok: value} or {error: text}, optionally with `hold: true` (it settles only when the
// test calls `__fakeShell.release(command)`) or `delayMs`. A command without a step is rejected,
// as the real shell rejects what it does not know.
(() => {
  const config = JSON.parse(new URLSearchParams(location.search).get("shell") || "{}");
  const responses = config.responses || {};
  const calls = [];
  const held = new Map();
  const listeners = new Map();
  let nextChannelId = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = onmessage || (() => {});
    }
    toJSON() {
      return { channel: this.id };
    }
  }

  function takeStep(command) {
    const entry = responses[command];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  }

  function invoke(command, args) {
    calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    const step = takeStep(command) || { error: `comando não simulado: ${command}` };
    return new Promise((resolve, reject) => {
      const settle = () => ("error" in step ? reject(step.error) : resolve(step.ok ?? null));
      if (step.hold) {
        if (!held.has(command)) held.set(command, []);
        held.get(command).push(settle);
      } else if (step.delayMs) {
        setTimeout(settle, step.delayMs);
      } else {
        settle();
      }
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  }

  window.__ZELVO_SHELL__ = { windowLabel: config.label || "main", invoke, listen, Channel };

  // What the tests reach through `executeScript`.
  window.__fakeShell = {
    calls,
    commands: () => calls.map((call) => call.command),
    heldCount: (command) => (held.get(command) || []).length,
    respond(command, steps) {
      responses[command] = steps;
    },
    release(command) {
      const settle = (held.get(command) || []).shift();
      if (settle) settle();
      return Boolean(settle);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler(payload);
      return (listeners.get(event) || new Set()).size;
    },
  };
})();
