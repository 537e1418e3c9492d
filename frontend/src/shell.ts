// What the native shell tells the page about where it runs. The shell injects the object before
// any page script runs; a plain browser has none, so the page then behaves as outside the shell.
interface ShellGlobals {
  windowLabel?: unknown;
}

declare global {
  interface Window {
    __ZELVO_SHELL__?: ShellGlobals;
  }
}

function shellGlobals(): ShellGlobals | undefined {
  const globals: unknown = window.__ZELVO_SHELL__;
  return typeof globals === "object" && globals !== null ? (globals as ShellGlobals) : undefined;
}

export function isInsideShell(): boolean {
  return shellGlobals() !== undefined;
}

// The label of the window showing this page, or undefined outside the shell.
export function currentWindowLabel(): string | undefined {
  const label = shellGlobals()?.windowLabel;
  return typeof label === "string" ? label : undefined;
}
