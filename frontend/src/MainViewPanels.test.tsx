import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ProactiveEvent } from "./records";
import { held } from "./testing/fakeShell";
import {
  avatarStates,
  fake,
  flush,
  messageIds,
  mount,
  openMenuEntry,
  pickFiles,
  pressEnter,
  status,
  typeText,
  V2_FULL,
} from "./testing/mainView";

const entry = (handoffId: number | undefined, title: string, originChannel = "web") => ({
  ...(handoffId === undefined ? {} : { handoffId }),
  title,
  originChannel,
  approvalState: handoffId === 1 ? "pending" : "none",
  updatedAt: "2026-02-01T12:00:00Z",
  expiresAt: "2026-02-02T12:00:00Z",
});

async function openRecentWork() {
  openMenuEntry(/Trabalhos recentes/);
  fireEvent.click(screen.getByRole("button", { name: /Atualizar trabalho recente/ }));
  await flush();
}
const feedbackLine = () => document.querySelector(".vexa-unified-history__feedback")?.textContent;

describe("recent work", () => {
  it("selection rides only the next text-only send, after a media send in between", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      read_quorvane_continuity: { value: [entry(1, "Proposta"), entry(2, "Relatório", "telegram")] },
      send_quorvane_message: { value: { content: "ok" } },
      send_quorvane_message_with_media: { value: { content: "ok" } },
    });
    await openRecentWork();
    expect(screen.getByText("Canal pessoal · Atualizado", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Usar este trabalho agora" })[1]);
    expect(screen.getByRole("status", { name: "Retomada selecionada" })).toBeTruthy();
    pickFiles([new File(["x"], "a.png", { type: "image/png" })]);
    await pressEnter();
    await waitFor(() => expect(fake.callsOf("send_quorvane_message_with_media")).toHaveLength(1));
    await flush();
    expect(screen.getByRole("status", { name: "Retomada selecionada" })).toBeTruthy();
    typeText("continue");
    await pressEnter();
    typeText("e agora");
    await pressEnter();
    expect(fake.callsOf("send_quorvane_message").map((call) => call.args)).toEqual([
      { content: "continue", continuityHandoffId: 2, startNewTask: false },
      { content: "e agora", continuityHandoffId: null, startNewTask: false },
    ]);
    expect(screen.queryByRole("status", { name: "Retomada selecionada" })).toBeNull();
  });

  it("keeps a new-task choice after a failed send and clears it after a successful one", async () => {
    let answer: { reject: string } | { value: unknown } = { reject: "não foi possível concluir o chat conectado agora" };
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      send_quorvane_message: () => ("reject" in answer ? Promise.reject(answer.reject) : answer.value),
    });
    openMenuEntry(/Novo assunto/);
    expect(screen.getByRole("status", { name: "Novo trabalho selecionado" })).toBeTruthy();
    typeText("novo");
    await pressEnter();
    answer = { value: { content: "ok" } };
    await pressEnter();
    expect(fake.callsOf("send_quorvane_message").map((call) => call.args?.startNewTask)).toEqual([true, true]);
    expect(screen.queryByRole("status", { name: "Novo trabalho selecionado" })).toBeNull();
  });

  it("reads the older timeline without v2 chat and offers no handoff buttons", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", "desktop:continuity:read", "desktop:activity:read") },
      refresh_quorvane_connection: { value: status("connected", "desktop:continuity:read") },
      read_unified_history: {
        value: { protocol: "p", continuity: { mode: "m", entries: [entry(undefined, "Antigo", "telegram")] } },
      },
    });
    await openRecentWork();
    expect(fake.callsOf("read_quorvane_continuity")).toHaveLength(0);
    expect(screen.getByText("Antigo")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Arquivar" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Iniciar novo trabalho" }));
    expect(feedbackLine()).toBe("Conecte sua conta Zelvo Bot para iniciar um novo trabalho.");
  });

  it.each([
    [{ value: { status: "archived" } }, ["Relatório"], false,
      "Tarefa pessoal arquivada. Nenhuma mensagem, aprovação ou integração foi executada."],
    [{ value: { status: "skipped" } }, ["Proposta", "Relatório"], true,
      "A tarefa já não está ativa ou não pode ser arquivada. Nenhuma outra tarefa foi alterada."],
    [{ reject: "não foi possível arquivar esta tarefa agora; nenhuma mudança foi confirmada" }, ["Proposta", "Relatório"], true,
      "Não foi possível arquivar esta tarefa agora. Nenhuma mudança foi confirmada."],
  ])("archive answer %j", async (answer, titles, stillSelected, feedback) => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      read_quorvane_continuity: { value: [entry(1, "Proposta"), entry(2, "Relatório")] },
      archive_quorvane_continuity: answer,
    });
    await openRecentWork();
    fireEvent.click(screen.getAllByRole("button", { name: "Usar este trabalho agora" })[0]);
    openMenuEntry(/Trabalhos recentes/);
    fireEvent.click(screen.getAllByRole("button", { name: "Arquivar" })[0]);
    await flush();
    expect(fake.callsOf("archive_quorvane_continuity")[0].args).toEqual({ handoffId: 1 });
    expect(Array.from(document.querySelectorAll(".vexa-unified-history__entry strong"), (e) => e.textContent)).toEqual(titles);
    expect(screen.queryByText("Um trabalho foi selecionado.") !== null).toBe(stillSelected);
    expect(feedbackLine()).toBe(feedback);
  });

  it("empties the list when a read fails", async () => {
    let fail = false;
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      read_quorvane_continuity: () => (fail ? Promise.reject("x") : [entry(1, "Proposta")]),
    });
    await openRecentWork();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: /Atualizar trabalho recente/ }));
    await flush();
    expect(screen.getByText("Nenhum trabalho recente")).toBeTruthy();
    expect(feedbackLine()).toBe("Não foi possível atualizar agora. Nenhum conteúdo local ou remoto foi alterado.");
  });
});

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

describe("updates", () => {
  const update = { rid: 7, currentVersion: "2.4.22", version: "2.5.0", date: null, body: "  Correções  " };

  it("checks 3000 ms after mount, installs with progress and restarts", async () => {
    vi.useFakeTimers();
    const install = held();
    await mount({
      "plugin:updater|check": { value: update },
      "plugin:updater|download_and_install": () => install.promise,
    });
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(fake.callsOf("plugin:updater|check")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf("plugin:updater|check")[0].args).toEqual({ timeout: 15000 });
    expect(screen.getByText("Zelvo Bot Desktop 2.5.0 está pronto")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ver atualização" }));
    fireEvent.click(screen.getByText("Atualizações"));
    expect(screen.getByText("Correções")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Atualizar e reiniciar" }));
    await flush();
    const [call] = fake.callsOf("plugin:updater|download_and_install");
    expect(call.args).toMatchObject({ rid: 7, timeout: 120000 });
    expect(screen.getByText("Preparando download seguro…")).toBeTruthy();
    const channel = call.args?.onEvent as { onmessage: (message: unknown) => void };
    act(() => channel.onmessage({ event: "Started", data: { contentLength: 2097152 } }));
    act(() => channel.onmessage({ event: "Progress", data: { chunkLength: 1048576 } }));
    expect(screen.getByText("50% · 1.0 MB de 2.0 MB")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Verificar atualizações" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => install.resolve(null));
    expect(fake.callsOf("plugin:process|restart")).toHaveLength(1);
    expect(screen.getByText("Atualização instalada. Reiniciando o Zelvo Bot…")).toBeTruthy();
  });

  it("returns to available after a failed install", async () => {
    vi.useFakeTimers();
    await mount({
      "plugin:updater|check": { value: update },
      "plugin:updater|download_and_install": { reject: "signature" },
    });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    fireEvent.click(screen.getByRole("button", { name: "Ver atualização" }));
    fireEvent.click(screen.getByText("Atualizações"));
    fireEvent.click(screen.getByRole("button", { name: "Atualizar e reiniciar" }));
    await flush();
    expect(
      screen.getByText("Não foi possível instalar esta atualização. Nenhuma versão foi substituída; tente novamente mais tarde."),
    ).toBeTruthy();
    expect(fake.callsOf("plugin:process|restart")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Atualizar e reiniciar" })).toBeTruthy();
  });

  it.each([
    [{ value: null }, "O Zelvo Bot já está atualizado."],
    [{ reject: "timeout" }, "Não foi possível verificar atualizações agora. A conversa e a conexão atual continuam funcionando normalmente."],
  ])("a check answered %j", async (answer, feedback) => {
    vi.useFakeTimers();
    await mount({ "plugin:updater|check": answer });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    openMenuEntry(/Conta e atualizações/);
    fireEvent.click(screen.getByText("Atualizações"));
    expect(screen.getByText(feedback)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Verificar atualizações" })).toBeTruthy();
  });

  it("releases the held handle when the view goes away", async () => {
    vi.useFakeTimers();
    const view = await mount({ "plugin:updater|check": { value: update } });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    openMenuEntry(/Conta e atualizações/);
    fireEvent.click(screen.getByText("Atualizações"));
    expect(fake.callsOf("plugin:resources|close")).toHaveLength(0);
    view.unmount();
    expect(fake.callsOf("plugin:resources|close").map((call) => call.args)).toEqual([{ rid: 7 }]);
  });
});
