// Proactive notices, the update panel and the updater in the real application, run from a copy of
// the program installed in a temporary folder: a notice claimed from the loopback service shows in
// the conversation and as a system notification (recorded on the session bus) and snoozes; a
// recent handoff is listed, rides the next message and is archived; then a signed release is
// found, installed and restarted into. The build's own program is never
// replaced.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  appNameOwned,
  bodiesSentTo,
  clickSteady,
  endAll,
  notificationLines,
  reloadPage,
  startNotificationRecorder,
  signOut,
  startService,
  startSession,
  stopNotificationRecorder,
  toService as serviceRequest,
  until,
} from "./harness.mjs";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const env = process.env;
const APP_NAME = "com.quorvane.vexa.v2";

let service;
let webdriver;
let driver;
let folder;
let installed;
let marker;
let recorder;
let notifications;

const NOTICE = {
  contractVersion: 1,
  eventId: `zelvo_evt_${"Q".repeat(31)}1`,
  type: "reminder",
  title: "Revisar o contrato de aluguel",
  body: "O prazo combinado termina hoje.",
  priority: "high",
  createdAt: "2026-12-13T09:00:00Z",
  dueAt: null,
  expiresAt: "2099-01-01T00:00:00Z",
  source: "calendar",
  notificationPrivacy: "safe_summary",
  status: "delivered",
  availableActions: [
    { actionId: `zelvo_act_${"Q".repeat(23)}1`, kind: "snooze", label: "Adiar", riskLevel: "low",
      requiresConfirmation: false, expiresAt: "2099-01-01T00:00:00Z" },
  ],
};

const HANDOFF = {
  handoffId: 41,
  title: "Orçamento da reforma",
  originChannel: "whatsapp",
  approvalState: "none",
  updatedAt: "2026-12-13T08:30:00Z",
  expiresAt: "2099-01-01T00:00:00Z",
};

const V2 = "/api/desktop/v2";
async function script(method, target, body, then = body) {
  const answer = await serviceRequest("POST", "/__test/route", JSON.stringify({ method, target, status: 200, body, then }));
  assert.equal(answer.status, 200);
}

async function invoke(command, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ZELVO_SHELL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command,
    args ?? {},
  );
}

// The new "version": a stand-in that records that it ran, its arguments, and whether the old
// process had given up the application's name on the bus by then.
function standInProgram() {
  return `#!/bin/sh
owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
  org.freedesktop.DBus.NameHasOwner string:${APP_NAME})
echo "new version ran with $# arguments; name owned:$owner" > '${marker}'
`;
}

before(async () => {
  service = await startService();
  notifications = path.join(os.tmpdir(), `zelvo-notifications-${process.pid}`);
  recorder = await startNotificationRecorder(notifications);
  await script("GET", `${V2}/activity/proactive/claim`, {
    protocol: "zelvo-proactive-v1",
    claims: [{ event: NOTICE, receiptToken: `zelvo_dcr_${"Q".repeat(42)}1` }],
  }, { protocol: "zelvo-proactive-v1", claims: [] });
  await script("POST", `${V2}/activity/proactive/ack`, { acknowledged: true });
  await script("GET", `${V2}/activity/proactive/inbox`, { protocol: "zelvo-proactive-v1", events: [NOTICE] });
  await script("POST", `${V2}/activity/proactive/action`, { applied: true });
  await script("GET", `${V2}/continuity/timeline`, { continuity: { entries: [HANDOFF] } });
  await script("POST", `${V2}/continuity/archive`, { status: "archived" });
  await serviceRequest("POST", "/__test/scopes", JSON.stringify(["desktop:bootstrap", "desktop:chat:write", "desktop:agent:full",
    "desktop:activity:read", "desktop:continuity:read"]));
  // The other test file's application must be gone before this one takes the name.
  await until("the application's name to be free", () => !appNameOwned());

  folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-update-"));
  fs.mkdirSync(path.join(folder, "bin"));
  fs.mkdirSync(path.join(folder, "release"));
  installed = path.join(folder, "bin", "zelvo-bot-desktop");
  marker = path.join(folder, "restarted");
  fs.copyFileSync(env.ZELVO_GUI_APP, installed);
  fs.chmodSync(installed, 0o755);

  // The release: a gzip tar holding the stand-in, signed with the build tree's test key.
  const bundle = path.join(folder, "zelvo-bot-desktop.tar.gz");
  fs.writeFileSync(path.join(folder, "release", "zelvo-bot-desktop"), standInProgram(), { mode: 0o755 });
  execFileSync("tar", ["-czf", bundle, "-C", path.join(folder, "release"), "zelvo-bot-desktop"]);
  execFileSync("minisign", ["-S", "-s", path.join(env.ZELVO_GUI_TLS, "update.key"), "-m", bundle,
    "-t", "zelvo-bot-desktop 9.9.9"], { stdio: ["ignore", "ignore", "inherit"] });
  const record = {
    version: "9.9.9",
    notes: "  Correções de estabilidade.  ",
    pub_date: "2026-12-01T10:00:00Z",
    url: `https://localhost:${env.ZELVO_GUI_PORT}/__test/release-bundle`,
    signature: fs.readFileSync(`${bundle}.minisig`, "utf8"),
  };
  assert.equal((await serviceRequest("POST", "/__test/release-bundle", fs.readFileSync(bundle))).status, 200);
  assert.equal((await serviceRequest("POST", "/__test/release-record", JSON.stringify(record))).status, 200);

  ({ webdriver, driver } = await startSession(installed));
  await signOut(driver);
});

after(async () => {
  // Ends the session and the program it started, whether that restarted or not.
  await endAll({ webdriver, service });
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
  await stopNotificationRecorder(recorder);
  if (notifications) fs.rmSync(notifications, { force: true });
});

async function textOf(css) {
  const found = await driver.findElements(By.css(css));
  return found.length ? found[0].getText() : undefined;
}

const first = (locator) => async () => (await driver.findElements(locator))[0];

// The notifications shown since `mark` lines had been recorded.
const notificationsSince = (mark) => notificationLines(notifications).slice(mark);
const CONNECTED_NOTIFICATION = "('Zelvo Bot conectado', 'Este computador está conectado à sua conta Zelvo Bot.')";

test("a claimed notice shows in the conversation and as a system notification; snooze hides it", async () => {
  // Connect this copy: a login, and the browser's callback handed over by a second launch. Polls
  // are answered "not yet", so the link is what completes it.
  assert.equal((await serviceRequest("POST", "/__test/pending-polls", "1000000")).status, 200);
  let mark = notificationLines(notifications).length;
  const begun = await invoke("begin_quorvane_login");
  assert.equal(begun.ok, true, JSON.stringify(begun));
  const link = (await serviceRequest("GET", "/__test/link")).body;
  execFileSync(installed, [link], { timeout: 20000 });
  await until("the connection", async () => (await invoke("quorvane_connection_status")).value.connection === "connected");
  await until("the sign-in's notification", () => notificationsSince(mark).length > 0);
  assert.deepEqual(notificationsSince(mark), [CONNECTED_NOTIFICATION]);
  assert.equal((await bodiesSentTo(`${V2}/authorization/complete`)).length, 1);

  // The page reads the connection when it loads.
  mark = notificationLines(notifications).length;
  await reloadPage(driver);
  const title = await until("the notice in the conversation", () => textOf(".vexa-notice strong"));
  assert.equal(title, NOTICE.title);
  await until("the system notification", () => notificationsSince(mark).length > 0);
  assert.deepEqual(notificationsSince(mark), [`('Zelvo Bot', '${NOTICE.title}')`]);
  // The page checks for updates three seconds after it loads, and the banner it shows for this
  // file's release moves the conversation down: the last change of a fresh page here.
  await until("the update banner", () => textOf(".vexa-update-banner strong"));

  const snooze = await driver.findElement(By.css(".vexa-notice__actions button"));
  assert.equal(await snooze.getText(), "Adiar");
  await clickSteady(driver, "the snooze button", first(By.css(".vexa-notice__actions button")));
  const snoozed = await until("the snoozed status", () => textOf(".vexa-notice__status")).catch(async (error) => {
    const page = await driver.executeScript("return document.querySelector('.vexa-workspace')?.innerText");
    const asked = (await bodiesSentTo(`${V2}/activity/proactive/action`)).length;
    throw new Error(`${error.message}; actions received: ${asked}; the page reads: ${page}`);
  });
  assert.equal(snoozed, "Adiado por 10 minutos");
  assert.equal((await driver.findElements(By.css(".vexa-notice__actions"))).length, 0);
  const sent = await bodiesSentTo(`${V2}/activity/proactive/action`);
  assert.equal(sent.length, 1);
  assert.equal(JSON.parse(sent[0]).eventId, NOTICE.eventId);
});

test("recent work lists a handoff; the selected one rides the next message; archiving removes it", async () => {
  const menu = first(By.css(".vexa-overflow-menu > button"));
  const recentWork = first(By.xpath("//button[@role='menuitem'][.//span[text()='Trabalhos recentes']]"));
  await clickSteady(driver, "the menu button", menu);
  await clickSteady(driver, "the recent work entry", recentWork);
  await clickSteady(driver, "the refresh button", first(By.xpath("//button[text()='Atualizar trabalho recente']")));
  // The list sits in a folded block of options.
  for (const folded of await driver.findElements(By.xpath("//details[not(@open)]/summary[contains(., 'Opções avançadas')]"))) {
    await clickSteady(driver, "a folded block", async () => folded);
  }
  assert.equal(await until("the handoff", () =>
    driver.executeScript("return document.querySelector('.vexa-unified-history__entry strong')?.textContent")), HANDOFF.title);
  await clickSteady(driver, "the use button", first(By.xpath("//button[text()='Usar este trabalho agora']")));

  const composer = await until("the composer", first(By.css(".vexa-composer textarea")));
  await composer.sendKeys("Continue a partir daqui");
  await clickSteady(driver, "the send button", first(By.css(".vexa-composer__submit")));
  const sent = await until("the chat request", async () => (await bodiesSentTo(`${V2}/chat/stream`))[0]);
  const chat = JSON.parse(sent);
  assert.equal(chat.continuityHandoffId, HANDOFF.handoffId);
  // The send ends (this service has no chat) before the page is used again: its feedback line
  // changes the layout.
  await until("the send to end", async () => (await driver.findElements(By.css(".vexa-status--ready"))).length > 0);

  await clickSteady(driver, "the menu button", menu);
  await clickSteady(driver, "the recent work entry", recentWork);
  // From now on the service no longer lists it.
  await script("GET", `${V2}/continuity/timeline`, { continuity: { entries: [] } });
  await clickSteady(driver, "the archive button",
    first(By.xpath("//article[contains(@class,'vexa-unified-history__entry')]//button[text()='Arquivar']")));
  await until("the handoff gone", async () => (await driver.findElements(By.css(".vexa-unified-history__entry"))).length === 0);
  assert.deepEqual((await bodiesSentTo(`${V2}/continuity/archive`)).map((body) => JSON.parse(body).handoffId), [HANDOFF.handoffId]);
});

test("the update panel finds the signed release, installs it and restarts into it", async () => {
  const original = fs.readFileSync(env.ZELVO_GUI_APP);
  // A fresh main view, which checks for updates three seconds after it mounts.
  await reloadPage(driver);
  // The banner offers the release.
  const banner = await until("the update banner", () => textOf(".vexa-update-banner strong"));
  assert.equal(banner, "Zelvo Bot Desktop 9.9.9 está pronto");
  await clickSteady(driver, "the banner's button", first(By.css(".vexa-update-banner button")));
  // The settings open with their sections folded; the panel is in "Atualizações".
  await clickSteady(driver, "the updates section", first(By.xpath("//details[.//section[contains(@class,'vexa-update')]]/summary")));
  assert.equal(await until("the notes", () => textOf(".vexa-update__notes")), "Correções de estabilidade.");
  assert.equal(await textOf(".vexa-update__feedback"), "Uma atualização assinada está pronta. Você decide quando instalar.");
  const install = await driver.findElement(By.css(".vexa-update__actions button"));
  assert.equal(await install.getText(), "Atualizar e reiniciar");
  // The program restarts into the new version while the click is answered: the session may end
  // before its answer, so the click's outcome is read from what the new version left.
  const clicked = clickSteady(driver, "the install button", async () => install).catch((error) => error);

  const ran = await until("the new version to run", () => fs.existsSync(marker) && fs.readFileSync(marker, "utf8"), 60000)
    .catch(async (error) => {
      throw new Error(`${error.message}; the click: ${await clicked}`);
    });
  assert.match(ran, /^new version ran with 0 arguments; name owned:\s*boolean false\n$/);
  assert.equal(fs.readFileSync(installed, "utf8"), standInProgram());
  assert.equal(fs.statSync(installed).mode & 0o777, 0o755);
  assert.deepEqual(fs.readdirSync(path.dirname(installed)), ["zelvo-bot-desktop"]);
  assert.ok(fs.readFileSync(env.ZELVO_GUI_APP).equals(original), "the build's program was replaced");
});
