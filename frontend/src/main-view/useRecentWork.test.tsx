import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  fake,
  flush,
  mount,
  openMenuEntry,
  pickFiles,
  pressEnter,
  status,
  typeText,
  V2_FULL,
} from "../testing/mainView";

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
