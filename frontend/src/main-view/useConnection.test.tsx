import { act, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { held } from "../testing/fakeShell";
import {
  chatFeedback,
  fake,
  flush,
  mount,
  openMenuEntry,
  pressEnter,
  status,
  textbox,
  typeText,
  V2_FULL,
} from "../testing/mainView";

describe("MainView finishing a restored connection", () => {
  it("renews once and stays finishing when the renewal still lacks the agent scope", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", "desktop:bootstrap") },
      refresh_quorvane_connection: { value: status("connected", "desktop:chat:write") },
    });
    await flush();
    expect(fake.callsOf("refresh_quorvane_connection")).toHaveLength(1);
    typeText("oi");
    await pressEnter();
    expect(chatFeedback()).toBe(
      "Estamos preparando sua conexão. Aguarde alguns segundos e tente enviar novamente; seu rascunho foi preservado.",
    );
    expect(textbox().value).toBe("oi");
  });

  it("turns failed with its notice when the renewal is rejected", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", "desktop:bootstrap") },
      refresh_quorvane_connection: { reject: "não foi possível atualizar sua conexão agora" },
    });
    openMenuEntry(/Conta e atualizações/);
    expect(screen.getByText("Conexão não concluída")).toBeTruthy();
    expect(
      screen.getByText(
        "A conexão deste computador precisa ser refeita. Clique em Entrar novamente; sua conversa e seu rascunho foram preservados.",
      ),
    ).toBeTruthy();
  });
});

describe("MainView approval poll", () => {
  it("asks at once and every 8000 ms, never two calls at once, and stops when connected", async () => {
    vi.useFakeTimers();
    let pending = held();
    await mount({
      quorvane_connection_status: { value: status("authorizing") },
      complete_quorvane_browser_approval: () => pending.promise,
    });
    const polls = () => fake.callsOf("complete_quorvane_browser_approval").length;
    expect(polls()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(8000 * 3));
    expect(polls()).toBe(1);
    const first = pending;
    pending = held();
    await act(async () => first.resolve(status("authorizing")));
    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(polls()).toBe(2);
    await act(async () => pending.resolve(status("connected", ...V2_FULL)));
    await act(() => vi.advanceTimersByTimeAsync(8000 * 2));
    expect(polls()).toBe(2);
    expect(screen.getByText("Conectado")).toBeTruthy();
  });
});

describe("MainView approval poll after a refused call", () => {
  // The first status read is the mount's; later ones are the poll's re-reads.
  function readsThen(...later: ReturnType<typeof status>[]) {
    let reads = 0;
    return () => (reads++ === 0 ? status("authorizing") : later.shift() ?? status("authorizing"));
  }

  it.each([
    ["connected by the link", status("connected", ...V2_FULL), "Conectado", /Conectando sua conta/],
    ["failed by the link", status("failed"), "A conexão precisa ser refeita para continuar. Seu rascunho continua salvo.", /Conectando sua conta/],
  ])("takes the status read again when %s and stops asking", async (_case, after, shown, gone) => {
    vi.useFakeTimers();
    await mount({
      quorvane_connection_status: readsThen(after),
      complete_quorvane_browser_approval: { reject: "não foi possível confirmar a conexão segura agora" },
      refresh_quorvane_connection: { value: after },
    });
    await act(() => vi.advanceTimersByTimeAsync(8000 * 3));
    expect(fake.callsOf("complete_quorvane_browser_approval")).toHaveLength(1);
    expect(fake.callsOf("quorvane_connection_status")).toHaveLength(2);
    expect(screen.getAllByText(shown).length).toBeGreaterThan(0);
    expect(screen.queryByText(gone)).toBeNull();
    expect(document.body.textContent).not.toContain("não foi possível confirmar a conexão segura agora");
  });

  it("counts the re-read as part of the call in flight and asks again while still authorizing", async () => {
    vi.useFakeTimers();
    const reread = held();
    let reads = 0;
    await mount({
      quorvane_connection_status: () => (reads++ === 0 ? status("authorizing") : reread.promise),
      complete_quorvane_browser_approval: { reject: "x" },
    });
    await act(() => vi.advanceTimersByTimeAsync(8000 * 2));
    expect(fake.callsOf("complete_quorvane_browser_approval")).toHaveLength(1);
    await act(async () => reread.resolve(status("authorizing")));
    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(fake.callsOf("complete_quorvane_browser_approval")).toHaveLength(2);
    expect(screen.getByText("Conectando sua conta")).toBeTruthy();
  });
});
