// What the native shell gives the page. The shell injects `window.__ZELVO_SHELL__` before any
// page script runs; a plain browser has none, so the page then behaves as outside the shell.
//
// The bridge:
// - `invoke(command, args)` resolves with the command's JSON result, or rejects with one text
//   (the native side's sentence, or the shell's own refusal). Names beginning "plugin:" are the
//   shell's built-in commands (for example "plugin:window|hide"). A `Uint8Array` anywhere in
//   `args` travels as bytes and reaches the native side as the list of byte values it holds;
//   only the `main` window may send one, and no more at once than one message's attachments
//   (three): a call with a fourth is refused.
// - `listen(event, handler)` resolves with a function that stops listening.
// - `Channel` carries the progress messages of a built-in command: pass an instance as an
//   argument of `invoke`, and each message arrives at its `onmessage`.
// - Elements carrying the attribute `data-zelvo-drag-region` move the window when pressed with
//   the primary button on the element itself (not on a child), and toggle maximisation on a
//   double click.

export type UnlistenFn = () => void;

export interface ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface ZelvoShell {
  windowLabel: string;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ShellChannel<T>;
}

export const DRAG_REGION_ATTRIBUTE = "data-zelvo-drag-region";

declare global {
  interface Window {
    __ZELVO_SHELL__?: Partial<ZelvoShell>;
  }
}

function shellGlobals(): Partial<ZelvoShell> | undefined {
  const globals: unknown = window.__ZELVO_SHELL__;
  return typeof globals === "object" && globals !== null
    ? (globals as Partial<ZelvoShell>)
    : undefined;
}

export function isInsideShell(): boolean {
  return shellGlobals() !== undefined;
}

// The label of the window showing this page, or undefined outside the shell.
export function currentWindowLabel(): string | undefined {
  const label = shellGlobals()?.windowLabel;
  return typeof label === "string" ? label : undefined;
}

// The shell's bridge; only call inside the shell.
export function shell(): ZelvoShell {
  const globals = shellGlobals();
  if (globals === undefined || typeof globals.invoke !== "function") {
    throw new Error("the page is not running inside the shell");
  }
  return globals as ZelvoShell;
}
