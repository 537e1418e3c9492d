import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ProactiveEvent } from "../records";
import { held } from "../testing/fakeShell";
import {
  avatarStates,
  fake,
  flush,
  messageIds,
  mount,
  openMenuEntry,
  status,
} from "../testing/mainView";

const action = (kind: string, extra: Record<string, unknown> = {}) => ({
  actionId: `zelvo_act_${kind.padEnd(24, "x")}`,
  kind,
  label: kind === "snooze" ? "Adiar" : "Dispensar",
  riskLevel: "low",
  requiresConfirmation: false,
  expiresAt: "2026-02-02T12:00:00Z",
  ...extra,
});
const notice = (id: string, createdAt: string, extra: Partial<ProactiveEvent> = {}): ProactiveEvent => ({
  contractVersion: 1,
  eventId: `zelvo_evt_${id.padEnd(32, "x")}`,
  type: "reminder_due",
  title: `Título ${id}`,
  body: `Corpo ${id}`,
  priority: "normal",
  createdAt,
  dueAt: null,
  expiresAt: null,
  source: "s",
  notificationPrivacy: "safe_summary",
  status: "delivered",
  availableActions: [action("snooze"), action("dismiss")],
  ...extra,
});
const NOTICE_SCOPES = ["desktop:agent:full", "desktop:activity:read"];
const noticeTitles = () =>
  Array.from(document.querySelectorAll(".vexa-notice strong"), (element) => element.textContent);

describe("proactive notices", () => {
  it("announces new notices newest first, once, and notifies the avatar once per poll", async () => {
    vi.useFakeTimers();
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: {
        value: [notice("a", "2026-01-01T10:00:00Z"), notice("c", "2026-01-03T10:00:00Z"), notice("b", "bad")],
      },
    });
    expect(noticeTitles()).toEqual(["Título c", "Título a", "Título b"]);
    expect(fake.callsOf("notify_avatar_notice")).toHaveLength(1);
    expect(avatarStates().at(-1)).toBe("attention");
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(fake.callsOf("poll_quorvane_proactive_events")).toHaveLength(2);
    expect(noticeTitles()).toHaveLength(3);
    expect(fake.callsOf("notify_avatar_notice")).toHaveLength(1);
    vi.mocked(document.hasFocus).mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(avatarStates().at(-1)).toBe("ready");
  });

  it("does not notify the avatar with the reaction turned off", async () => {
    localStorage.setItem("vexa.avatarNoticeReaction", "off");
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: { value: [notice("a", "2026-01-01T10:00:00Z")] },
    });
    expect(noticeTitles()).toEqual(["Título a"]);
    expect(fake.callsOf("notify_avatar_notice")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Abrir mais opções" }));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Reação do avatar a avisos/ }));
    expect(localStorage.getItem("vexa.avatarNoticeReaction")).toBe("on");
  });

  it("counts failures: the second in a row turns the avatar to error, a success clears it", async () => {
    vi.useFakeTimers();
    let fail = true;
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: () => (fail ? Promise.reject("não foi possível atualizar seus avisos agora") : []),
    });
    expect(screen.getByText("Não foi possível verificar avisos agora.")).toBeTruthy();
    expect(avatarStates().at(-1)).toBe("ready");
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(avatarStates().at(-1)).toBe("error");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Tentar novamente" }));
    await flush();
    expect(avatarStates().at(-1)).toBe("ready");
    expect(screen.queryByText("Tentar novamente")).toBeNull();
  });

  it("never polls twice at once and drops the answer of a replaced cycle", async () => {
    vi.useFakeTimers();
    const first = held<ProactiveEvent[]>();
    let calls = 0;
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: () => (++calls === 1 ? first.promise : [notice("b", "2026-01-02T00:00:00Z")]),
    });
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(calls).toBe(1);
    expect(screen.getByText("Verificando avisos…")).toBeTruthy();
    await act(async () => first.resolve([notice("a", "2026-01-01T00:00:00Z")]));
    expect(noticeTitles()).toEqual(["Título a"]);
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(noticeTitles()).toEqual(["Título a", "Título b"]);
  });

  it.each([
    ["snooze", "Adiar", "Aviso adiado por 10 minutos.", "Adiado por 10 minutos", 600000, 2],
    ["dismiss", "Dispensar", "Aviso dispensado.", "Dispensado", 1440 * 60000, 1],
  ])("%s hides the notice for its time", async (kind, label, feedback, cardStatus, hiddenFor, cardsAfter) => {
    vi.useFakeTimers({ now: Date.parse("2026-01-05T00:00:00Z") });
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: { value: [notice("a", "2026-01-01T00:00:00Z")] },
      apply_quorvane_proactive_action: { value: true },
    });
    fireEvent.click(screen.getByRole("button", { name: label }));
    await flush();
    const [call] = fake.callsOf("apply_quorvane_proactive_action");
    expect(call.args).toEqual({ eventId: notice("a", "").eventId, actionId: action(kind).actionId, action: kind });
    expect(screen.getByText(feedback)).toBeTruthy();
    expect(screen.getByText(cardStatus)).toBeTruthy();
    expect(screen.queryByRole("button", { name: label })).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(hiddenFor - 1000));
    expect(noticeTitles()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(30000));
    // Once the hiding ends a snoozed notice counts as new again; a dismissed one rejoins silently.
    expect(noticeTitles()).toHaveLength(cardsAfter);
  });

  it.each([
    [{ value: false }, "Este aviso expirou ou já foi atualizado. Recarregando a lista.", 2],
    [{ reject: "não foi possível atualizar este aviso agora" }, "Não foi possível atualizar o aviso. Ele continua disponível.", 1],
  ])("an action answered %j", async (answer, feedback, polls) => {
    // The reload's poll is held, so the action's line stays until it answers.
    let polled = 0;
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: () =>
        ++polled === 1 ? [notice("a", "2026-01-01T00:00:00Z")] : held().promise,
      apply_quorvane_proactive_action: answer,
    });
    fireEvent.click(screen.getByRole("button", { name: "Dispensar" }));
    await flush();
    expect(screen.getByText(feedback)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Dispensar" })).toBeTruthy();
    expect(fake.callsOf("poll_quorvane_proactive_events")).toHaveLength(polls);
  });

  it("offers only low-risk actions without confirmation", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: {
        value: [
          notice("a", "2026-01-01T00:00:00Z", {
            availableActions: [action("snooze", { requiresConfirmation: true }), action("dismiss", { riskLevel: "high" }), action("open")],
          }),
        ],
      },
    });
    expect(noticeTitles()).toEqual(["Título a"]);
    expect(document.querySelector(".vexa-notice__actions")).toBeNull();
  });

  it("keeps notice messages when the local history is cleared", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...NOTICE_SCOPES) },
      poll_quorvane_proactive_events: { value: [notice("a", "2026-01-01T00:00:00Z")] },
    });
    openMenuEntry(/Histórico local/);
    fireEvent.click(screen.getByRole("button", { name: "Limpar histórico local" }));
    expect(screen.getByText("1 mensagem nesta janela")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Voltar à conversa" }));
    expect(messageIds()).toEqual(["vexa-message vexa-message--vexa vexa-message--notice"]);
  });
});
