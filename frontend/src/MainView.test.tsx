import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MainView } from "./MainView";
import { held } from "./testing/fakeShell";
import {
  avatarStates,
  chatFeedback,
  fake,
  flush,
  messageIds,
  mount,
  openMenuEntry,
  pairing,
  pickFiles,
  pressEnter,
  status,
  textbox,
  typeText,
  V2_FULL,
} from "./testing/mainView";

describe("MainView start-up", () => {
  it("sends the avatar state and the three status reads in order", async () => {
    await mount();
    expect(fake.commands()).toEqual([
      "set_avatar_visual_state",
      "secure_vault_status",
      "quorvane_connection_status",
      "pairing_transport_status",
    ]);
    expect(fake.calls[0].args).toEqual({ state: "ready" });
  });

  it("in a plain browser sends nothing, reads Entrar and collapses to the launcher", async () => {
    vi.useFakeTimers();
    const view = render(<MainView />);
    await flush();
    expect(screen.getByText("Entrar")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Fechar Zelvo Bot" }));
    expect(view.container.querySelector(".vexa-shell--collapsed")).not.toBeNull();
    fireEvent.click(screen.getByTitle("Abrir Zelvo Bot Desktop"));
    expect(screen.getByText("Como posso ajudar?")).toBeTruthy();
    typeText("  olá  ");
    await pressEnter();
    expect(chatFeedback()).toBe("Processando…");
    await act(() => vi.advanceTimersByTimeAsync(519));
    expect(screen.queryByText("Conecte sua conta Zelvo Bot para enviar uma mensagem.")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText("Conecte sua conta Zelvo Bot para enviar uma mensagem.")).toBeTruthy();
    expect(chatFeedback()).toBe("Resposta recebida.");
  });

  it("collapses when the shell refuses to hide the window", async () => {
    const view = await mount({ "plugin:window|hide": { reject: "not allowed" } });
    fireEvent.click(screen.getByRole("button", { name: "Recolher Zelvo Bot" }));
    await flush();
    expect(fake.callsOf("plugin:window|hide")[0].args).toEqual({ label: "main" });
    expect(view.container.querySelector(".vexa-shell--collapsed")).not.toBeNull();
  });

  it.each([
    ["vault", "secure_vault_status", () => {
      openMenuEntry(/Conta e atualizações/);
      expect((screen.getByRole("button", { name: /Entrar com Zelvo Bot/ }) as HTMLButtonElement).disabled).toBe(true);
    }],
    ["connection", "quorvane_connection_status", () => {
      expect(screen.getByRole("region", { name: "Conectar conta Zelvo Bot" })).toBeTruthy();
      expect(screen.getByText("Conecte sua conta Zelvo Bot para começar", { selector: "strong" })).toBeTruthy();
    }],
    ["pairing", "pairing_transport_status", () => {
      openMenuEntry(/Conta e atualizações/);
      expect(screen.queryByText("Opções avançadas")).toBeNull();
      expect(screen.getAllByRole("listitem").length).toBe(6);
    }],
  ])("a rejected %s read gets its fallback", async (_case, command, check) => {
    await mount({ [command]: { reject: "janela não autorizada" } });
    check();
  });

  it("shows the old pairing block at step 1 when the v1 status reads failed", async () => {
    await mount({ pairing_transport_status: { value: pairing("failed") } });
    openMenuEntry(/Conta e atualizações/);
    expect(screen.getByText("Opções avançadas")).toBeTruthy();
    expect(screen.getByRole("button", { name: /1\. Gerar código seguro/ })).toBeTruthy();
    expect(document.querySelector(".vexa-pairing__step.is-current")?.textContent).toContain("Etapa 1");
  });
});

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

describe("MainView account screens", () => {
  it("opens the keychain dialog, signs in and shows its notice", async () => {
    const login = held();
    await mount({
      begin_quorvane_login: () => login.promise,
      complete_quorvane_browser_approval: { value: status("authorizing") },
    });
    fireEvent.click(screen.getByRole("button", { name: /Conectar conta Zelvo Bot/ }));
    fireEvent.click(screen.getByRole("button", { name: /Continuar e conectar/ }));
    expect(screen.queryByRole("dialog")).toBeNull();
    openMenuEntry(/Conta e atualizações/);
    expect(screen.getByRole("button", { name: /Abrindo…/ })).toBeTruthy();
    await act(async () => login.resolve(status("authorizing")));
    expect(screen.getByText("Aguardando confirmação no navegador")).toBeTruthy();
    expect(screen.getByText(/O navegador foi aberto\./)).toBeTruthy();
  });

  it.each([
    ["sign-in refused", status("notConnected"), "begin_quorvane_login", /Entrar com Zelvo Bot/, { reject: "x" },
      "Não foi possível iniciar a conexão segura. Nenhuma credencial foi alterada. Tente novamente em alguns instantes.",
      "Ainda não conectado"],
    ["disconnect", status("connected", ...V2_FULL), "forget_quorvane_connection", /Desconectar/, { value: status("notConnected") },
      "A conexão deste computador foi removida. Você também pode revogar o dispositivo no painel Web.", "Ainda não conectado"],
    ["disconnect refused", status("connected", ...V2_FULL), "forget_quorvane_connection", /Desconectar/, { reject: "x" },
      "Não foi possível remover a conexão deste computador agora. Nenhuma alteração foi feita no servidor.", "Conectado"],
  ])("%s shows its notice", async (_case, start, command, button, answer, notice, headline) => {
    await mount({ quorvane_connection_status: { value: start }, [command]: answer });
    openMenuEntry(/Conta e atualizações/);
    fireEvent.click(screen.getByRole("button", { name: button }));
    if (command === "begin_quorvane_login") fireEvent.click(screen.getByRole("button", { name: /Continuar e conectar/ }));
    await flush();
    expect(fake.callsOf(command)).toHaveLength(1);
    expect(document.querySelector(".vexa-pairing__notice")?.textContent).toBe(notice);
    expect(screen.getByText(headline, { selector: "strong" })).toBeTruthy();
  });

  // The texts that name the computer, by the state that shows them; none names another system.
  it.each([
    ["the privacy notes", {}, () => openMenuEntry(/Conta e atualizações/), [
      "Ao entrar, este computador recebe uma conexão exclusiva. Sua senha e os dados do navegador não são copiados para o aplicativo.",
      "A conexão do Zelvo Bot usa uma credencial própria deste computador; sua senha e a sessão do navegador não são copiadas para o aplicativo.",
      "Conecte ou desconecte este computador sem sair da conversa.",
    ]],
    ["the keychain dialog", {}, () => fireEvent.click(screen.getByRole("button", { name: /Conectar conta Zelvo Bot/ })), [
      "Proteger este computador",
      "Uma confirmação do sistema",
      "Na próxima etapa, o sistema pode pedir a senha do seu chaveiro para guardar a conexão segura do Zelvo Bot neste computador. Se pedir, escolha Desbloquear; sua senha não é enviada ao aplicativo.",
    ]],
    ["a connected account", { quorvane_connection_status: { value: status("connected", ...V2_FULL) } },
      () => openMenuEntry(/Conta e atualizações/),
      ["Sua conta está conectada neste computador. Você já pode conversar com o Zelvo Bot."]],
    ["a failed connection", { quorvane_connection_status: { value: status("failed") } },
      () => openMenuEntry(/Conta e atualizações/),
      ["A conexão deste computador expirou ou não respondeu. Entre novamente para continuar."]],
    ["the old pairing's forget confirmation", { pairing_transport_status: { value: pairing("paired") } }, () => {
      openMenuEntry(/Conta e atualizações/);
      fireEvent.click(screen.getByRole("button", { name: /Esquecer dispositivo/ }));
    }, ["Remover esta conexão antiga? Somente a conexão deste computador será removida. O servidor não será alterado."]],
  ])("%s", async (_case, answers, open, texts) => {
    await mount(answers);
    open();
    const shown = Array.from(document.querySelectorAll("p, li, small, h2, span, div"), (e) =>
      e.textContent?.replace(/\s+/g, " ").trim(),
    );
    for (const text of texts) expect(shown).toContain(text);
    const everything = [document.body.textContent, ...Array.from(document.querySelectorAll("[title]"), (e) => e.getAttribute("title"))];
    expect(everything.join("\n")).not.toMatch(/\bMac\b|macOS|Permitir Sempre/);
  });

  it("names the computer in the connected pill's tooltip", async () => {
    await mount({ quorvane_connection_status: { value: status("connected", ...V2_FULL) } });
    expect(screen.getByTitle("Conta Zelvo Bot conectada neste computador").textContent).toBe("Conectado");
  });

  it("forgets the old pairing after confirmation and hides its block", async () => {
    await mount({
      pairing_transport_status: { value: pairing("paired", { scopes: ["desktop:bootstrap", "desktop:chat:read", "desktop:chat:write"] }) },
      forget_local_pairing: { value: pairing("notConnected") },
    });
    openMenuEntry(/Conta e atualizações/);
    expect(Array.from(document.querySelectorAll(".vexa-pairing__capability"), (e) => e.textContent?.trim())).toEqual([
      "Conexão segura",
      "Chat do Zelvo Bot",
    ]);
    expect(screen.getByText(/somente para texto/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Esquecer dispositivo/ }));
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(fake.callsOf("forget_local_pairing")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: /Esquecer dispositivo/ }));
    fireEvent.click(screen.getByRole("button", { name: /Remover conexão/ }));
    await flush();
    expect(fake.callsOf("forget_local_pairing")).toHaveLength(1);
    expect(screen.queryByText("Opções avançadas")).toBeNull();
  });

  it("runs the old pairing steps with their texts", async () => {
    await mount({
      pairing_transport_status: { value: pairing("awaitingApproval", { confirmationCode: "ABCD-1234" }) },
      open_canary_approval: { value: pairing("awaitingApproval", { confirmationCode: "ABCD-1234", browser: "opened" }) },
      redeem_canary_pairing: { reject: "a aprovação ainda não foi concluída ou o pedido expirou" },
    });
    openMenuEntry(/Conta e atualizações/);
    expect((screen.getByRole("button", { name: /3\. Concluir conexão/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "2. Abrir página de aprovação" }));
    await flush();
    expect(screen.getByText("Página de aprovação aberta. Cole o código e autorize este computador.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /3\. Concluir conexão/ }));
    await flush();
    expect(
      screen.getByText("A aprovação ainda não foi reconhecida, o pedido expirou ou não pôde ser concluído."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "2. Reabrir página de aprovação" })).toBeTruthy();
  });
});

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

describe("MainView history", () => {
  it("replaces the conversation with the remote history", async () => {
    await mount({
      quorvane_connection_status: { value: status("connected", "desktop:agent:full", "desktop:history:read") },
      read_quorvane_history: { value: [{ id: 3, role: "assistant", content: "antes", createdAt: "2026-01-01T10:00:00Z" }] },
    });
    expect(screen.getByText("antes")).toBeTruthy();
    expect(screen.queryByText(/Estou pronto para ajudar/)).toBeNull();
  });

  it("counts the welcome message and clears it", async () => {
    await mount();
    openMenuEntry(/Histórico local/);
    expect(screen.getByText("1 mensagem nesta janela")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Limpar histórico local" }));
    expect(screen.getByText("0 mensagens nesta janela")).toBeTruthy();
    expect(screen.getByText("Sem mensagens nesta janela")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Limpar histórico local" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [true, "auto"],
    [false, "smooth"],
  ])("scrolls to the end on the next frame (reduced motion %s)", async (reduced, behavior) => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)" }));
    const scrollTo = vi.fn();
    const original = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo");
    Element.prototype.scrollTo = scrollTo;
    try {
      await mount();
      await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      expect(scrollTo).toHaveBeenLastCalledWith({ top: expect.any(Number), behavior });
    } finally {
      if (original) Object.defineProperty(Element.prototype, "scrollTo", original);
      else delete (Element.prototype as Partial<Element>).scrollTo;
    }
  });

  it("closes the overflow menu on a press outside it", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Abrir mais opções" }));
    fireEvent.pointerDown(screen.getByText("Como posso ajudar?"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes the overflow menu with Escape without running an entry", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Abrir mais opções" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByText("Como posso ajudar?")).toBeTruthy();
  });
});
