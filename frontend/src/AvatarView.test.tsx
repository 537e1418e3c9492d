import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import { AvatarView } from "./AvatarView";
import { installFakeShell, removeFakeShell, type FakeShell } from "./testing/fakeShell";

let fake: FakeShell;

beforeEach(() => {
  fake = installFakeShell("avatar");
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

const button = () => screen.getByRole("button", { name: "Abrir Zelvo Bot" });
const flush = () => act(async () => undefined);

describe("AppRoot", () => {
  it.each([
    ["plain browser", undefined, "Zelvo Bot Desktop"],
    ["shell, avatar", "avatar", "Acesso flutuante local do Zelvo Bot"],
    ["shell, main", "main", "Zelvo Bot Desktop"],
    ["shell, other label", "Avatar", "Zelvo Bot Desktop"],
  ])("%s", async (_case, label, landmark) => {
    removeFakeShell();
    if (label !== undefined) installFakeShell(label);
    render(<AppRoot />);
    await flush();
    expect(screen.getByRole("main", { name: landmark })).toBeTruthy();
  });
});

describe("AvatarView press, drag and click", () => {
  type Step =
    | ["down", number, number, number]
    | ["move", number, number]
    | ["up"]
    | ["click"];
  it.each<[string, Step[], number, number]>([
    ["a 5 px move then release opens", [["down", 0, 10, 10], ["move", 13, 14], ["up"], ["click"]], 0, 1],
    ["a 6 px move drags and swallows the click", [["down", 0, 10, 10], ["move", 16, 10], ["up"], ["click"]], 1, 0],
    ["the secondary button neither drags nor opens", [["down", 2, 10, 10], ["move", 40, 40], ["up"]], 0, 0],
    [
      "a drag without click, then a new press, opens on the next click",
      [["down", 0, 0, 0], ["move", 0, 9], ["down", 0, 5, 5], ["up"], ["click"]],
      1,
      1,
    ],
    ["one drag per press", [["down", 0, 0, 0], ["move", 0, 9], ["move", 0, 30]], 1, 0],
  ])("%s", async (_case, steps, drags, opens) => {
    render(<AvatarView />);
    await flush();
    for (const step of steps) {
      if (step[0] === "down") {
        fireEvent.pointerDown(button(), { button: step[1], clientX: step[2], clientY: step[3], pointerId: 1 });
      } else if (step[0] === "move") {
        fireEvent.pointerMove(button(), { clientX: step[1], clientY: step[2], pointerId: 1 });
      } else if (step[0] === "up") {
        fireEvent.pointerUp(button(), { pointerId: 1 });
      } else {
        fireEvent.click(button());
      }
    }
    await flush();
    expect(fake.callsOf("plugin:window|start_dragging")).toHaveLength(drags);
    if (drags > 0) expect(fake.callsOf("plugin:window|start_dragging")[0].args).toEqual({ label: "avatar" });
    expect(fake.callsOf("open_main_from_avatar")).toHaveLength(opens);
  });

  it("marks the drag until the start-dragging call settles, even when it fails", async () => {
    fake.answers["plugin:window|start_dragging"] = { reject: "not granted" };
    const { container } = render(<AvatarView />);
    fireEvent.pointerDown(button(), { button: 0, clientX: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerMove(button(), { clientX: 6, clientY: 0, pointerId: 1 });
    expect(container.querySelector(".vexa-avatar-float.is-dragging")).not.toBeNull();
    await flush();
    expect(container.querySelector(".is-dragging")).toBeNull();
  });

  it("shows the hidden status after a failed open and keeps trying", async () => {
    fake.answers.open_main_from_avatar = { reject: "janela não autorizada" };
    render(<AvatarView />);
    fireEvent.click(button());
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Não foi possível abrir a janela principal.");
    fake.answers.open_main_from_avatar = { value: null };
    fireEvent.click(button());
    await flush();
    expect(fake.callsOf("open_main_from_avatar")).toHaveLength(2);
    expect(screen.getByRole("status")).toBeTruthy();
  });
});

describe("AvatarView events", () => {
  it("takes only the five visual states", async () => {
    const { container } = render(<AvatarView />);
    await flush();
    const look = () => container.querySelector(".vexa-avatar")!.className;
    for (const [payload, expected] of [
      ["listening", "vexa-avatar vexa-avatar--listening"],
      ["Thinking", "vexa-avatar vexa-avatar--listening"],
      [null, "vexa-avatar vexa-avatar--listening"],
      [3, "vexa-avatar vexa-avatar--listening"],
      ["error", "vexa-avatar vexa-avatar--error"],
    ] as const) {
      act(() => fake.emit("vexa-avatar-visual-state", payload));
      expect(look()).toBe(expected);
    }
  });

  it("keeps the notice mark until 4000 ms after the last notice", async () => {
    vi.useFakeTimers();
    const { container } = render(<AvatarView />);
    await flush();
    const noticing = () => container.querySelector(".vexa-avatar-float")!.classList.contains("is-noticing");
    act(() => fake.emit("vexa-avatar-notice", null));
    act(() => vi.advanceTimersByTime(3000));
    act(() => fake.emit("vexa-avatar-notice", null));
    act(() => vi.advanceTimersByTime(3999));
    expect(noticing()).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(noticing()).toBe(false);
  });

  it("undoes its subscriptions on unmount and marks the body while mounted", async () => {
    const { unmount } = render(<AvatarView />);
    await flush();
    expect(document.body.classList.contains("vexa-avatar-window")).toBe(true);
    unmount();
    expect(document.body.classList.contains("vexa-avatar-window")).toBe(false);
    expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });
});
