// The conversation in the real application, driven through its page as a person would: sign-in
// by approval polling, a message and its reply, an attachment, and a delivery left unconfirmed.
// The loopback service runs in its chat mode (see gui_fake_service.cpp).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  endAll,
  invokeIn,
  portTaken,
  receivedRequests,
  startService,
  startSession,
  signOut,
  takeScreenshot,
  until,
  visibleMain,
} from "./harness.mjs";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const env = process.env;
const artifacts = env.ZELVO_GUI_ARTIFACTS;
const FULL_SCOPES = ["desktop:bootstrap", "desktop:chat:write", "desktop:agent:full", "desktop:media:write"];
const INTERRUPTED =
  "a conexão foi interrompida antes da confirmação final. O Zelvo Bot não reenviou a solicitação para evitar " +
  "duplicar uma ação externa; consulte o histórico antes de tentar novamente";

let service;
let webdriver;
let driver;

const invoke = (command, args) => invokeIn(driver, command, args);

const texts = (css) =>
  driver.executeScript(
    "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent.trim());",
    css,
  );

async function click(css, text) {
  const element = await until(`${css} "${text ?? ""}"`, async () => {
    for (const candidate of await driver.findElements(By.css(css))) {
      if ((text === undefined || (await candidate.getText()).includes(text)) && (await candidate.isEnabled()))
        return candidate;
    }
    return undefined;
  });
  await element.click();
}

async function type(text) {
  const area = await driver.findElement(By.css("#vexa-message"));
  await until("the composer enabled", () => area.isEnabled());
  await area.sendKeys(text);
  await click(".vexa-composer__submit");
}

before(async () => {
  // An application or service left by an earlier file would take this launch or this port.
  await until("no earlier application", () => !visibleMain());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  service = await startService("chat");
  ({ webdriver, driver } = await startSession());
  await driver.manage().setTimeouts({ script: 30000 });
  await until("main on screen", visibleMain);
  await signOut(driver);
});

after(async () => {
  // Leave the session's keyring as it was found.
  if (driver) await invoke("forget_quorvane_connection").catch(() => {});
  await endAll({ webdriver, service });
});

test("sign-in from the account screen completes by polling; the renewal brings the full scopes", async () => {
  // The page may still be rendering after the reload in before().
  await until("the pill says sign in", async () => (await texts(".vexa-local-pill"))[0] === "Entrar");
  // Renewals refused while an earlier file's connection was forgotten do not count.
  const renewalsBefore = (await receivedRequests("/api/desktop/v2/token/refresh")).length;
  await click("button[aria-label='Abrir mais opções']");
  await click("[role=menuitem]", "Conta e atualizações");
  await click(".vexa-pairing__primary", "Entrar com Zelvo Bot");
  await click(".vexa-vault-dialog__primary", "Continuar e conectar");
  await until("the browser opened on the approval page", () =>
    fs.existsSync(env.ZELVO_GUI_OPENED) && /\/autorizar-vexa\?request=.*&delivery=poll/.test(fs.readFileSync(env.ZELVO_GUI_OPENED, "utf8")),
  );
  // The first poll is answered "pending"; the page asks again on its timer.
  const status = await until(
    "the connection with the full scopes",
    async () => {
      const answer = await invoke("quorvane_connection_status");
      return answer.value.connection === "connected" && answer.value.scopes.includes("desktop:agent:full") && answer.value;
    },
    30000,
  );
  assert.deepEqual(status.scopes, FULL_SCOPES);
  assert.equal((await receivedRequests("/api/desktop/v2/authorization/complete-approved")).length, 2);
  assert.equal((await receivedRequests("/api/desktop/v2/authorization/complete")).filter((r) => r.target.endsWith("/complete")).length, 0);
  assert.equal((await receivedRequests("/api/desktop/v2/token/refresh")).length - renewalsBefore, 1);
  await until("the pill says connected", async () => (await texts(".vexa-local-pill"))[0] === "Conectado");
  await click("button[aria-label='Fechar ajustes de conexão']");
});

test("a message is sent and the reply appears; a screenshot keeps the scene", async () => {
  await type("Olá, tudo bem?");
  const replies = await until("the reply", async () => {
    const found = await texts(".vexa-message--vexa:not(.vexa-message--thinking):not(.vexa-message--notice) .vexa-message__content p");
    return found.includes("Resposta do serviço: Olá, tudo bem?") && found;
  });
  assert.ok(replies.length >= 1);
  assert.ok((await texts(".vexa-message--user .vexa-message__content p")).includes("Olá, tudo bem?"));
  const chat = (await receivedRequests("/api/desktop/v2/chat/stream")).at(-1);
  assert.equal(JSON.parse(chat.body).content, "Olá, tudo bem?");
  assert.match(chat.headers.Authorization ?? chat.headers.authorization, /^Bearer vexa2_at_/);
  fs.writeFileSync(path.join(artifacts, "chat-connected-reply.png"), await takeScreenshot(driver), "base64");
});

// A 1x1 PNG: not a JPEG, so it is uploaded first; a text document goes inline.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const ATTACHMENTS = [
  { name: "notas.txt", bytes: Buffer.from("linha um\nlinha dois\n"), mime: "text/plain", route: "inline" },
  { name: "ponto.png", bytes: PNG, mime: "image/png", route: "upload" },
];

test("an attachment picked in the composer reaches the service with the message", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-gui-"));
  for (const { name, bytes, mime, route } of ATTACHMENTS) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    const uploadsBefore = (await receivedRequests("/api/desktop/v2/media/upload")).length;
    await driver.findElement(By.css(".vexa-composer input[type=file]")).sendKeys(file);
    await until(`the chip of ${name}`, async () =>
      (await texts(".vexa-composer__attachments")).some((t) => t.includes(name)),
    );
    const text = `Veja ${name}`;
    await type(text);
    await until(`the reply to ${name}`, async () =>
      (await texts(".vexa-message--vexa .vexa-message__content p")).includes(`Resposta do serviço: ${text}`),
    );
    const uploads = (await receivedRequests("/api/desktop/v2/media/upload")).slice(uploadsBefore);
    const chat = JSON.parse((await receivedRequests("/api/desktop/v2/chat/stream")).at(-1).body);
    assert.equal(chat.content, text, name);
    if (route === "inline") {
      assert.equal(uploads.length, 0, name);
      assert.deepEqual(chat.inlineDocuments, [{ name, mimeType: mime, bytesBase64: bytes.toString("base64") }]);
      assert.equal(chat.attachmentIds, undefined);
    } else {
      assert.equal(uploads.length, 1, name);
      const header = (wanted) =>
        Object.entries(uploads[0].headers).find(([key]) => key.toLowerCase() === wanted.toLowerCase())?.[1];
      assert.equal(Buffer.from(header("X-Vexa-Media-Name"), "base64url").toString(), name);
      assert.equal(header("X-Vexa-Media-Type"), mime);
      assert.deepEqual(uploads[0].body, bytes);
      assert.deepEqual(chat.attachmentIds, [`vexa_ma_${header("X-Vexa-Media-Name")}`]);
      assert.equal(chat.inlineDocuments, undefined);
    }
  }
  fs.rmSync(dir, { recursive: true });
});

test("a reply cut off before its confirmation keeps the message, marked unconfirmed, and says so", async () => {
  const before = (await receivedRequests("/api/desktop/v2/chat/stream")).length;
  await type("Faça a tarefa [corte]");
  const feedback = await until("the interruption sentence", async () =>
    (await texts(".vexa-chat-feedback")).find((t) => t.includes("conexão foi interrompida antes da confirmação final")),
    30000,
  );
  assert.ok(feedback.includes(INTERRUPTED), feedback);
  const kept = await driver.executeScript(
    `return Array.from(document.querySelectorAll(".vexa-message--user.vexa-message--uncertain"),
       (e) => [e.querySelector("p").textContent, e.querySelector(".vexa-message__delivery").textContent]);`,
  );
  assert.deepEqual(kept, [["Faça a tarefa [corte]", "Confirmação pendente — não reenvie esta solicitação"]]);
  assert.equal(await driver.findElement(By.css("#vexa-message")).getAttribute("value"), "");
  // Sent once, then only asked about.
  const chats = await receivedRequests("/api/desktop/v2/chat/stream");
  assert.equal(chats.length, before + 1);
  const id = JSON.parse(chats.at(-1).body).clientMessageId;
  assert.ok((await receivedRequests(`/api/desktop/v2/chat/completion?clientMessageId=${id}`)).length >= 1);
});
