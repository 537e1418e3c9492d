import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { held } from "../testing/fakeShell";
import {
  avatarStates,
  chatFeedback,
  fake,
  flush,
  messageIds,
  mount,
  pairing,
  pickFiles,
  pressEnter,
  status,
  textbox,
  typeText,
  V2_FULL,
} from "../testing/mainView";

describe("MainView send", () => {
  it.each([
    ["v2 text", status("connected", ...V2_FULL), pairing("notConnected"), "send_quorvane_message",
      { content: "olá", continuityHandoffId: null, startNewTask: false }],
    ["v1 text", status("notConnected"), pairing("paired", { scopes: ["desktop:chat:write"] }), "send_text_message",
      { content: "olá" }],
  ])("%s sends the trimmed text and appends the reply", async (_case, connection, v1, command, args) => {
    await mount({
      quorvane_connection_status: { value: connection },
      pairing_transport_status: { value: v1 },
      [command]: { value: { content: "**oi** de volta" } },
    });
    typeText("  olá \n");
    await pressEnter();
    expect(fake.callsOf(command)[0].args).toEqual(args);
    expect(messageIds()).toEqual([
      "vexa-message vexa-message--vexa",
      "vexa-message vexa-message--user",
      "vexa-message vexa-message--vexa",
    ]);
    expect(document.querySelector(".vexa-messages strong")?.textContent).toBe("oi");
    expect(chatFeedback()).toBe("Resposta recebida.");
  });

  it.each([
    ["v2 media", status("connected", ...V2_FULL), pairing("notConnected"), "send_quorvane_message_with_media"],
    ["v1 media", status("notConnected"), pairing("paired", { scopes: ["desktop:chat:write", "desktop:media:write"] }),
      "send_message_with_media"],
  ])("%s sends the bytes of each attachment", async (_case, connection, v1, command) => {
    await mount({
      quorvane_connection_status: { value: connection },
      pairing_transport_status: { value: v1 },
      [command]: { value: { content: "ok" } },
    });
    pickFiles([
      new File([new Uint8Array([0, 255, 7])], "a.png", { type: "image/png" }),
      new File([new Uint8Array([1])], "b.png", { type: "image/png" }),
    ]);
    await pressEnter();
    await waitFor(() => expect(fake.callsOf(command)).toHaveLength(1));
    expect(fake.callsOf(command)[0].args).toEqual({
      content: "",
      attachments: [
        { name: "a.png", mimeType: "image/png", bytes: new Uint8Array([0, 255, 7]) },
        { name: "b.png", mimeType: "image/png", bytes: new Uint8Array([1]) },
      ],
    });
    await flush();
    expect(screen.getByText("Anexos enviados para este chat")).toBeTruthy();
    expect(screen.getByRole("group", { name: "2 anexos locais" })).toBeTruthy();
  });

  it("refuses an image without the media scope but sends a document inline", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", "desktop:agent:full") },
      send_quorvane_message_with_media: { value: { content: "ok" } },
    });
    pickFiles([new File(["x"], "a.png", { type: "image/png" })]);
    expect(screen.getByText("Arquivo pronto. Conecte sua conta Zelvo Bot para enviar.")).toBeTruthy();
    await pressEnter();
    expect(chatFeedback()).toBe("Para enviar um arquivo ou áudio, entre novamente com sua conta Zelvo Bot.");
    fireEvent.click(screen.getByRole("button", { name: "Remover a.png" }));
    pickFiles([new File(["x"], "a.pdf", { type: "application/pdf" })]);
    await pressEnter();
    await waitFor(() => expect(fake.callsOf("send_quorvane_message_with_media")).toHaveLength(1));
  });

  it("asks to connect when no chat is available inside the shell", async () => {
    await mount();
    typeText("oi");
    await pressEnter();
    expect(chatFeedback()).toBe("Conecte sua conta Zelvo Bot para começar. Seu texto continua no campo de mensagem.");
    expect(fake.callsOf("send_quorvane_message")).toHaveLength(0);
  });

  it("does nothing for a blank text and runs one send at a time", async () => {
    const reply = held();
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      send_quorvane_message: () => reply.promise,
    });
    typeText("   ");
    await pressEnter();
    expect((screen.getByRole("button", { name: "Enviar mensagem ou arquivo" }) as HTMLButtonElement).disabled).toBe(true);
    typeText("a");
    fireEvent.keyDown(textbox(), { key: "Enter" });
    fireEvent.keyDown(textbox(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("send_quorvane_message")).toHaveLength(1);
    expect(screen.getByRole("article", { name: "Zelvo Bot está pensando" })).toBeTruthy();
    expect(avatarStates().at(-1)).toBe("thinking");
    await act(async () => reply.resolve({ content: "b" }));
    expect(avatarStates().at(-1)).toBe("ready");
  });

  const INTERRUPTED =
    "a conexão foi interrompida antes da confirmação final. O Zelvo Bot não reenviou a solicitação para evitar duplicar uma ação externa; consulte o histórico antes de tentar novamente";
  const EXPIRED = "a conexão desta conta expirou ou foi revogada. Entre novamente para continuar";
  it.each([
    ["interrupted", INTERRUPTED, true, "", `${INTERRUPTED}. A solicitação continua visível acima como confirmação pendente.`, 0],
    ["interrupted, stop written", `${INTERRUPTED}!`, true, "",
      `${INTERRUPTED}! A solicitação continua visível acima como confirmação pendente.`, 0],
    ["expired", EXPIRED, false, "olá", `${EXPIRED}. O texto voltou ao Composer; nada foi reenviado.`, 1],
    ["other", "não foi possível concluir o chat conectado agora; seu rascunho foi preservado nesta janela", false, "olá",
      "não foi possível concluir o chat conectado agora; seu rascunho foi preservado nesta janela. O texto voltou ao Composer; nada foi reenviado.", 0],
  ])("a %s failure", async (_case, sentence, kept, composer, feedback, rereads) => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      send_quorvane_message: { reject: sentence },
    });
    const before = fake.callsOf("quorvane_connection_status").length;
    typeText(" olá ");
    await pressEnter();
    expect(document.querySelectorAll(".vexa-message--uncertain")).toHaveLength(kept ? 1 : 0);
    expect(screen.queryByText("Confirmação pendente — não reenvie esta solicitação")).toBe(
      kept ? screen.getByText("Confirmação pendente — não reenvie esta solicitação") : null,
    );
    expect(messageIds()).toHaveLength(kept ? 2 : 1);
    expect(textbox().value).toBe(composer);
    expect(chatFeedback()).toBe(feedback);
    expect(fake.callsOf("quorvane_connection_status").length - before).toBe(rereads);
  });

  it("puts the attachments back after an ordinary media failure", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", ...V2_FULL) },
      send_quorvane_message_with_media: { reject: "não foi possível enviar o arquivo agora. Seu rascunho foi preservado" },
    });
    pickFiles([new File(["x"], "a.png", { type: "image/png" })]);
    await pressEnter();
    await waitFor(() => expect(document.querySelector(".vexa-attachment-feedback")?.textContent).toBe(
      "Os anexos voltaram ao Composer e permanecem somente nesta janela.",
    ));
    expect(screen.getByRole("button", { name: "Remover a.png" })).toBeTruthy();
  });

  it("releases a preview when its attachment is removed", async () => {
    const revoke = vi.fn();
    class PreviewURL extends URL {
      static createObjectURL = () => "blob:preview";
      static revokeObjectURL = revoke;
    }
    vi.stubGlobal("URL", PreviewURL);
    await mount({ quorvane_connection_status: { value: status("connected", ...V2_FULL) } });
    pickFiles([new File(["x"], "a.png", { type: "image/png" })]);
    expect(screen.getByAltText("Prévia local de a.png")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remover a.png" }));
    expect(revoke).toHaveBeenCalledWith("blob:preview");
  });
});
