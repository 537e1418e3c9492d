// A stand-in for the native shell: commands answer from a table, events are emitted by the test.
import type { ShellChannel, ZelvoShell } from "../shell";

export type Answer =
  | { value: unknown }
  | { reject: string }
  | ((args: Record<string, unknown> | undefined) => unknown);

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

// A promise the test settles by hand.
export interface Held<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function held<T = unknown>(): Held<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeShell {
  calls: Call[];
  answers: Record<string, Answer>;
  commands(): string[];
  callsOf(command: string): Call[];
  emit(event: string, payload: unknown): void;
  listeners: Map<string, Set<(payload: unknown) => void>>;
  channels: ShellChannel[];
}

let nextChannelId = 1;

export function installFakeShell(
  windowLabel = "main",
  answers: Record<string, Answer> = {},
): FakeShell {
  const fake: FakeShell = {
    calls: [],
    answers,
    listeners: new Map(),
    channels: [],
    commands: () => fake.calls.map((call) => call.command),
    callsOf: (command) => fake.calls.filter((call) => call.command === command),
    emit(event, payload) {
      for (const handler of fake.listeners.get(event) ?? []) handler(payload);
    },
  };
  class Channel<T> implements ShellChannel<T> {
    readonly id = nextChannelId++;
    constructor(public onmessage: (message: T) => void = () => undefined) {
      fake.channels.push(this as ShellChannel);
    }
  }
  const bridge: ZelvoShell = {
    windowLabel,
    invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      fake.calls.push({ command, args });
      const answer = fake.answers[command];
      if (answer === undefined) return Promise.resolve(null as T);
      if (typeof answer === "function") {
        try {
          return Promise.resolve(answer(args) as T);
        } catch (reason) {
          return Promise.reject(reason);
        }
      }
      return "reject" in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.value as T);
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      const set = fake.listeners.get(event) ?? new Set();
      fake.listeners.set(event, set);
      const wrapped = handler as (payload: unknown) => void;
      set.add(wrapped);
      return Promise.resolve(() => void set.delete(wrapped));
    },
    Channel: Channel as ZelvoShell["Channel"],
  };
  window.__ZELVO_SHELL__ = bridge;
  return fake;
}

export function removeFakeShell(): void {
  delete window.__ZELVO_SHELL__;
}
