import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { held } from "../testing/fakeShell";
import {
  fake,
  flush,
  mount,
  openMenuEntry,
} from "../testing/mainView";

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
