// The chat window inside the shell, against a scripted shell: connecting the account through the
// browser, and a send whose delivery is left unconfirmed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(() => browser?.close());

const vaultReady = { ok: { status: "ready", pairing: "notConnected" } };
const pairingIdle = {
  ok: {
    transport: "persistentReady",
    pairing: "notConnected",
    confirmationCode: null,
    expiresAt: null,
    browser: "notOpened",
    scopes: [],
  },
};
const connection = (state, scopes = []) => ({
  ok: { connection: state, browser: state === "notConnected" ? "notOpened" : "opened", scopes },
});
const chatScopes = ["desktop:bootstrap", "desktop:agent:full", "desktop:chat:write"];

function mainShell(responses) {
  return {
    label: "main",
    responses: {
      set_avatar_visual_state: { ok: null },
      secure_vault_status: vaultReady,
      pairing_transport_status: pairingIdle,
      ...responses,
    },
  };
}

async function openMainWindow(responses) {
  await browser.openWindow({ shell: mainShell(responses), width: 430, height: 680 });
  await browser.find(".vexa-shell");
}

const commands = () => browser.driver.executeScript(() => window.__fakeShell.commands());
const text = (css) =>
  browser.driver.executeScript((selector) => document.querySelector(selector)?.textContent.trim() ?? null, css);

test("connecting the account goes from not connected through authorizing to connected", async () => {
  await openMainWindow({
    quorvane_connection_status: connection("notConnected"),
    begin_quorvane_login: connection("authorizing"),
    // Held, so the page stays in "authorizing" until the test lets the approval through.
    complete_quorvane_browser_approval: { ...connection("connected", chatScopes), hold: true },
  });

  const summary = await browser.find(".vexa-connection-summary--login");
  await browser.findByText(".vexa-connection-summary", "Conecte sua conta Zelvo Bot para começar");
  assert.equal(await text(".vexa-local-pill"), "Entrar");
  const startup = await commands();
  assert.deepEqual(startup.slice(0, 1), ["set_avatar_visual_state"]);
  for (const command of ["secure_vault_status", "quorvane_connection_status", "pairing_transport_status"]) {
    assert.ok(startup.includes(command), `${command} was not read at start`);
  }
  await browser.screenshot("main-not-connected");

  await (await browser.findByText(".vexa-connection-summary button", "Conectar conta Zelvo Bot")).click();
  await browser.findByText(".vexa-vault-dialog", "Uma confirmação do sistema");
  // The panel keeps its entrance transform, so the fixed backdrop spans the panel inside its
  // border (clipped to its rounded corners) rather than the transparent window around it.
  const backdrop = await browser.driver.executeScript(() => {
    const shell = document.querySelector(".vexa-shell");
    const rect = document.querySelector(".vexa-vault-dialog-backdrop").getBoundingClientRect();
    const dialog = document.querySelector(".vexa-vault-dialog").getBoundingClientRect();
    return {
      backdrop: [rect.width, rect.height],
      panel: [shell.clientWidth, shell.clientHeight],
      dialogWidth: dialog.width,
      dialogCentre: Math.round(dialog.x + dialog.width / 2),
    };
  });
  assert.deepEqual(backdrop.backdrop, backdrop.panel);
  assert.equal(backdrop.dialogWidth, 350);
  assert.equal(backdrop.dialogCentre, 215);
  assert.ok(!(await commands()).includes("begin_quorvane_login"), "the dialog must come before the login");
  await browser.screenshot("main-vault-dialog");

  await (await browser.findByText(".vexa-vault-dialog__primary", "Continuar e conectar")).click();
  await browser.findByText(".vexa-connection-summary", "Conectando sua conta");
  await browser.waitFor(
    () => window.__fakeShell.heldCount("complete_quorvane_browser_approval") === 1,
    "the approval was not asked at once",
  );
  assert.equal(await summary.findElement({ css: "button" }).then((button) => button.isEnabled()), false);
  assert.equal(await text(".vexa-local-pill"), "Entrar");
  await browser.screenshot("main-authorizing");

  await browser.driver.executeScript(() => window.__fakeShell.release("complete_quorvane_browser_approval"));
  await browser.waitFor(
    () => document.querySelector(".vexa-local-pill")?.textContent.trim() === "Conectado",
    "the pill did not turn to Conectado",
  );
  const connected = await browser.driver.executeScript(() => ({
    summary: document.querySelector(".vexa-connection-summary") !== null,
    placeholder: document.querySelector("#vexa-message").placeholder,
    scope: document.querySelector(".vexa-chat-scope")?.textContent.trim(),
  }));
  assert.deepEqual(connected, {
    summary: false,
    placeholder: "Escreva sua mensagem",
    scope: "Conectado ao Zelvo Bot",
  });
  assert.deepEqual(await browser.overflowingElements(), []);
  const logins = (await commands()).filter((command) => command === "begin_quorvane_login");
  assert.equal(logins.length, 1);
  await browser.screenshot("main-connected");
});

const interrupted =
  "a conexão foi interrompida antes da confirmação final. O Zelvo Bot não reenviou a solicitação " +
  "para evitar duplicar uma ação externa; consulte o histórico antes de tentar novamente";
const otherFailure = "não foi possível concluir o chat conectado agora; seu rascunho foi preservado nesta janela";

const sendFailures = [
  {
    name: "an interrupted delivery keeps the message with its uncertain badge",
    sentence: interrupted,
    kept: true,
    feedback: `${interrupted}. A solicitação continua visível acima como confirmação pendente.`,
    composer: "",
    screenshot: "main-send-uncertain",
  },
  {
    name: "any other failure removes the message and returns the text to the composer",
    sentence: otherFailure,
    kept: false,
    feedback: `${otherFailure}. O texto voltou ao Composer; nada foi reenviado.`,
    composer: "Agende a revisão de amanhã",
    screenshot: "main-send-failed",
  },
];

for (const failure of sendFailures) {
  test(`a failed send: ${failure.name}`, async () => {
    await openMainWindow({
      quorvane_connection_status: connection("connected", chatScopes),
      send_quorvane_message: { error: failure.sentence, hold: true },
    });
    await browser.findByText(".vexa-chat-scope", "Conectado ao Zelvo Bot");
    const input = await browser.find("#vexa-message");
    await input.sendKeys("  Agende a revisão de amanhã  ");
    await (await browser.find(".vexa-composer__submit")).click();

    // While the send is pending: the processing bubble, the thinking row and the violet entry.
    await browser.find(".vexa-message--thinking");
    const pending = await browser.driver.executeScript(() => ({
      badge: document.querySelector(".vexa-message--processing .vexa-message__delivery")?.textContent,
      entryThinking: document.querySelector(".vexa-composer__entry").classList.contains("is-thinking"),
      dots: getComputedStyle(document.querySelector(".vexa-message--thinking p > span")).animationName,
      status: document.querySelector(".vexa-status")?.textContent.trim(),
      args: window.__fakeShell.calls.find((call) => call.command === "send_quorvane_message")?.args,
    }));
    assert.deepEqual(pending, {
      badge: "Solicitação em processamento no Zelvo Bot",
      entryThinking: true,
      dots: "vexa-glow",
      status: "Pensando",
      args: { content: "Agende a revisão de amanhã", continuityHandoffId: null, startNewTask: false },
    });
    await browser.screenshot(`${failure.screenshot}-pending`);

    await browser.driver.executeScript(() => window.__fakeShell.release("send_quorvane_message"));
    await browser.waitFor(
      () => document.querySelector(".vexa-message--thinking") === null,
      "the send did not settle",
    );
    const settled = await browser.driver.executeScript(() => {
      const users = [...document.querySelectorAll(".vexa-message--user")];
      const uncertain = document.querySelector(".vexa-message--uncertain");
      return {
        users: users.map((message) => message.querySelector(".vexa-message__content > p")?.textContent),
        uncertainBadge:
          uncertain?.querySelector(".vexa-message__delivery--uncertain")?.textContent ?? null,
        uncertainFill: uncertain
          ? getComputedStyle(uncertain.querySelector(".vexa-message__content > p")).backgroundImage
          : null,
        copyButtons: uncertain ? uncertain.querySelectorAll(".vexa-message-copy").length : 0,
        feedback: document.querySelector(".vexa-chat-feedback")?.textContent,
        composer: document.querySelector("#vexa-message").value,
        sends: window.__fakeShell.commands().filter((command) => command === "send_quorvane_message").length,
      };
    });
    assert.equal(settled.feedback, failure.feedback);
    assert.equal(settled.composer, failure.composer);
    assert.equal(settled.sends, 1, "a failed send is never repeated");
    if (failure.kept) {
      assert.deepEqual(settled.users, ["Agende a revisão de amanhã"]);
      assert.equal(settled.uncertainBadge, "Confirmação pendente — não reenvie esta solicitação");
      assert.match(settled.uncertainFill, /gradient.*rgb\(245, 204, 123\).*rgb\(255, 224, 164\)/);
      assert.equal(settled.copyButtons, 0);
    } else {
      assert.deepEqual(settled.users, []);
      assert.equal(settled.uncertainBadge, null);
    }
    assert.deepEqual(await browser.overflowingElements(), []);
    await browser.screenshot(failure.screenshot);
  });
}

test("the overflow menu opens under its toggle and leads to the settings panel", async () => {
  await openMainWindow({ quorvane_connection_status: connection("connected", chatScopes) });
  await browser.findByText(".vexa-local-pill", "Conectado");
  const toggle = await browser.find('button[aria-label="Abrir mais opções"]');
  await toggle.click();
  // Layout offsets, not drawn boxes: the toggle may still be easing back from its press.
  const menu = await browser.driver.executeScript(() => {
    const toggle = document.querySelector('button[aria-label="Abrir mais opções"]');
    const panel = document.querySelector(".vexa-overflow-menu__panel");
    return {
      active: toggle.classList.contains("is-active"),
      gapBelowToggle: panel.offsetTop - (toggle.offsetTop + toggle.offsetHeight),
      rightEdges: [panel.offsetLeft + panel.offsetWidth, toggle.offsetLeft + toggle.offsetWidth],
      width: panel.offsetWidth,
      entryHeight: panel.querySelector("button").offsetHeight,
    };
  });
  assert.equal(menu.active, true);
  assert.equal(menu.gapBelowToggle, 9);
  assert.equal(menu.rightEdges[0], menu.rightEdges[1]);
  assert.ok(menu.width >= 218);
  assert.equal(menu.entryHeight, 36);
  assert.deepEqual(await browser.overflowingElements(), []);
  await browser.screenshot("main-overflow-menu");

  await (await browser.findByText(".vexa-overflow-menu__panel button", "Conta e atualizações")).click();
  await browser.findByText(".vexa-pairing", "Conectado");
  const chevron = () =>
    browser.driver.executeScript(() => {
      const privacy = [...document.querySelectorAll(".vexa-settings-section")].find((section) =>
        section.textContent.includes("Privacidade"),
      );
      return getComputedStyle(privacy.querySelector("summary > svg")).transform;
    });
  assert.equal(await chevron(), "none");
  await (await browser.findByText(".vexa-settings-section > summary", "Privacidade")).click();
  await browser.find(".vexa-safety");
  await browser.driver.wait(async () => (await chevron()).startsWith("matrix(0, 1, -1, 0"), 2000, "the chevron did not turn");
  assert.deepEqual(await browser.overflowingElements(), []);
  await browser.screenshot("main-settings");
});

test("the update banner stacks in windows up to 430 px wide and lies in a row beyond", async () => {
  for (const [width, direction] of [
    [430, "column"],
    [431, "row"],
  ]) {
    await browser.openWindow({
      shell: mainShell({
        quorvane_connection_status: connection("connected", chatScopes),
        "plugin:updater|check": { ok: { rid: 1, version: "2.5.0", body: "Correções de estabilidade." } },
      }),
      width,
      height: 680,
    });
    // The check runs 3 s after the view mounts.
    const banner = await browser.findByText(".vexa-update-banner", "Zelvo Bot Desktop 2.5.0 está pronto", 8000);
    const look = await browser.driver.executeScript(
      (element) => ({
        direction: getComputedStyle(element).flexDirection,
        button: element.querySelector("button").offsetHeight,
      }),
      banner,
    );
    assert.deepEqual(look, { direction, button: 31 });
    assert.deepEqual(await browser.overflowingElements(), []);
    if (width === 430) await browser.screenshot("main-update-banner");
  }
});
