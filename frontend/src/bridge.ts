import { shell } from "./shell";

// A command of the native side or a built-in "plugin:" command; only call inside the shell.
// A bridge that throws instead of rejecting still reaches the caller as a rejection.
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return shell().invoke<T>(command, args);
  } catch (reason) {
    return Promise.reject(reason);
  }
}

// The text of a rejection: the native side rejects with its sentence.
export function rejectionText(reason: unknown, fallback: string): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return fallback;
}

// For a command whose answer and failure change nothing on the page.
export function ignore(): void {}
