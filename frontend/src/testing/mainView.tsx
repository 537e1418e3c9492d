// Mounting the main view against a fake shell, and the page's controls as the tests reach them.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { MainView } from "../MainView";
import { installFakeShell, removeFakeShell, type Answer, type FakeShell } from "./fakeShell";

export let fake: FakeShell;

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

export const status = (connection: string, ...scopes: string[]) => ({ connection, browser: "opened", scopes });
export const pairing = (state: string, extra: Record<string, unknown> = {}) => ({
  transport: "persistentReady",
  pairing: state,
  confirmationCode: null,
  expiresAt: null,
  browser: "notOpened",
  scopes: [],
  ...extra,
});
export const V2_FULL = ["desktop:agent:full", "desktop:chat:write", "desktop:media:write", "desktop:continuity:read"];

export const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

export async function mount(answers: Record<string, Answer> = {}) {
  fake = installFakeShell("main", {
    secure_vault_status: { value: { status: "ready", pairing: "notConnected" } },
    quorvane_connection_status: { value: status("notConnected") },
    pairing_transport_status: { value: pairing("notConnected") },
    ...answers,
  });
  const view = render(<MainView />);
  await flush();
  return view;
}

export const textbox = () => screen.getByRole("textbox") as HTMLTextAreaElement;
export const typeText = (text: string) => fireEvent.change(textbox(), { target: { value: text } });
export async function pressEnter() {
  fireEvent.keyDown(textbox(), { key: "Enter" });
  await flush();
}
export const chatFeedback = () => document.querySelector(".vexa-chat-feedback")?.textContent;
export const messageIds = () =>
  Array.from(document.querySelectorAll(".vexa-messages > article")).map((article) => article.className);
export const openMenuEntry = (name: RegExp) => {
  fireEvent.click(screen.getByRole("button", { name: "Abrir mais opções" }));
  fireEvent.click(screen.getByRole("menuitem", { name }));
};
export const avatarStates = () => fake.callsOf("set_avatar_visual_state").map((call) => call.args?.state);

export function pickFiles(files: File[]) {
  const input = screen.getByLabelText("Selecionar anexos locais") as HTMLInputElement;
  Object.defineProperty(input, "files", { value: files, configurable: true });
  fireEvent.change(input);
}

