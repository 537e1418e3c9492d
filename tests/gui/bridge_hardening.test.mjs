// The bridge and the updater tried from outside, on a copy of the real application installed in a
// temporary folder: what a killed install left beside the program, NUL bytes in names and
// texts, another window's update handle, calls stalled at the service, and frames that are not
// the window's own page. The loopback service runs in its chat mode (see gui_fake_service.cpp).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  avatarPage, bodiesSentTo, endAll, fromService, portTaken, postToService, shellInvoker, signOut, startService, startSession, until,
  visibleWindowOn,
} from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const STALE = ".zelvo-bot-desktop.update-Stale1";
const LINK = ".zelvo-bot-desktop.update-Link01";
const NOT_CONNECTED = "conecte sua conta Zelvo Bot antes de consultar o histórico";

let service;
let webdriver;
let driver;
let folder;
let installed;
let mainHandle;
let avatarHandle;
let invoke;

const visibleMain = () => visibleWindowOn(MAIN_TITLE);

before(async () => {
  // An application or service left by an earlier file would take this launch or this port.
  await until("no earlier application", () => !visibleMain());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  service = await startService("chat");
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-bridge-"));
  fs.mkdirSync(path.join(folder, "bin"));
  installed = path.join(folder, "bin", "zelvo-bot-desktop");
  fs.copyFileSync(env.ZELVO_GUI_APP, installed);
  fs.chmodSync(installed, 0o755);
  // Left by an install killed while unpacking, and a link that only bears the same pattern.
  fs.writeFileSync(path.join(folder, "bin", STALE), "half of a new version");
  fs.writeFileSync(path.join(folder, "kept"), "not the updater's");
  fs.symlinkSync(path.join(folder, "kept"), path.join(folder, "bin", LINK));

  ({ webdriver, driver } = await startSession(installed));
  await driver.manage().setTimeouts({ script: 30000 });
  invoke = shellInvoker(driver);
  mainHandle = await driver.getWindowHandle();
  avatarHandle = await avatarPage(driver, mainHandle);
  await until("main", visibleMain);
  await signOut(driver);
});

after(async () => {
  await postToService("/__test/let-go", "").catch(() => {});
  // Leave the session's keyring as it was found.
  if (driver) {
    await driver.switchTo().window(mainHandle).catch(() => {});
    await invoke("forget_quorvane_connection").catch(() => {});
  }
  await endAll({ webdriver, service });
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test("a start removes what a killed install left beside the program, and no link", async () => {
  const bin = path.join(folder, "bin");
  await until("the stale file gone", () => !fs.existsSync(path.join(bin, STALE)));
  assert.deepEqual(fs.readdirSync(bin).sort(), [LINK, "zelvo-bot-desktop"]);
  assert.ok(fs.lstatSync(path.join(bin, LINK)).isSymbolicLink());
  assert.equal(fs.readFileSync(path.join(folder, "kept"), "utf8"), "not the updater's");
});

test("a command name with a NUL byte is unknown; a field that cannot hold one refuses it", async () => {
  await driver.switchTo().window(mainHandle);
  const cases = [
    ["secure_vault_status\u0000", {}, "command secure_vault_status\u0000 not found"],
    ["secure_vault_status\u0000status", {}, "command secure_vault_status\u0000status not found"],
    ["plugin:window|hide\u0000", {}, "plugin:window|hide\u0000 not allowed on this window"],
    ["set_avatar_visual_state", { state: "ready\u0000" }, "estado visual do avatar inválido"],
  ];
  for (const [command, args, error] of cases) {
    assert.deepEqual(await invoke(command, args), { ok: false, error }, JSON.stringify(command));
  }
  assert.ok(visibleMain());
});

test("the avatar window cannot release main's update handle", async () => {
  // A newer release, so that the check answers a handle.
  const release = path.join(folder, "release");
  fs.writeFileSync(release, "a release");
  execFileSync("minisign", ["-S", "-s", path.join(env.ZELVO_GUI_TLS, "update.key"), "-m", release],
    { stdio: ["ignore", "ignore", "inherit"] });
  const record = {
    version: "9.9.9",
    url: `https://localhost:${env.ZELVO_GUI_PORT}/__test/release-bundle`,
    signature: fs.readFileSync(`${release}.minisig`, "utf8"),
  };
  assert.equal((await postToService("/__test/release-record", JSON.stringify(record))).status, 200);
  try {
    await driver.switchTo().window(mainHandle);
    const offer = await invoke("plugin:updater|check", { timeout: 15000 });
    assert.equal(offer.ok, true, JSON.stringify(offer));
    const { rid } = offer.value;

    await driver.switchTo().window(avatarHandle);
    assert.deepEqual(await invoke("plugin:resources|close", { rid }), { ok: false, error: `resource id ${rid} not found` });
    await driver.switchTo().window(mainHandle);
    assert.deepEqual(await invoke("plugin:resources|close", { rid }), { ok: true, value: null });
    assert.deepEqual(await invoke("plugin:resources|close", { rid }), { ok: false, error: `resource id ${rid} not found` });
  } finally {
    await postToService("/__test/release-record", "");
  }
});

test("with more calls stalled at the service than the pool holds, a reload and a quick command complete", async () => {
  await driver.switchTo().window(mainHandle);
  assert.equal((await postToService("/__test/hold-releases", "")).status, 200);
  const stalled = 24;
  await driver.executeScript(
    `for (let i = 0; i < arguments[0]; ++i)
       window.__ZELVO_SHELL__.invoke("plugin:updater|check", { timeout: 600000 }).catch(() => {});`,
    stalled,
  );
  const held = async () => Number((await fromService("/__test/held")).body);
  await until(`${stalled} checks held at the service`, async () => (await held()) >= stalled, 20000);

  // While they are held: the page reloads from the app's own files, and a command whose task
  // answers at once answers.
  await driver.executeScript("window.__beforeReload = true; location.reload();");
  await until("the reloaded page", () =>
    driver.executeScript(
      "return !window.__beforeReload && document.readyState === 'complete' && !!window.__ZELVO_SHELL__",
    ).catch(() => false), 20000);
  assert.deepEqual(await invoke("read_quorvane_history"), { ok: false, error: NOT_CONNECTED });
  assert.ok((await held()) >= stalled, "the stalled calls were let go before the reload completed");

  await postToService("/__test/let-go", "");
  await until("the held checks answered", async () => (await held()) === 0);
});

test("a frame other than the window's own page gets no answer from the bridge", async () => {
  await driver.switchTo().window(mainHandle);
  // A subframe of the app's own origin, and the page itself, posting to the handler directly
  // rather than through the shell interface.
  const answers = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const post = (handlers) =>
      handlers.zelvo.postMessage({ command: "secure_vault_status", args: "{}" }).then(
        (answer) => (answer === undefined ? "no answer" : answer), (error) => "error: " + error);
    Promise.all([post(frame.contentWindow.webkit.messageHandlers), post(window.webkit.messageHandlers)])
      .then(done);`);
  assert.deepEqual(answers, ["no answer", "no answer"]);
  assert.deepEqual(await invoke("secure_vault_status"), { ok: true, value: { status: "ready", pairing: "notConnected" } });
});

test("a text argument keeps every byte, a NUL included, on its way to the service", async () => {
  await driver.switchTo().window(mainHandle);
  const begun = await invoke("begin_quorvane_login");
  assert.equal(begun.ok, true, JSON.stringify(begun));
  const link = await fromService("/__test/link");
  execFileSync(installed, [link.body], { timeout: 20000 });
  await until("the connection", async () => (await invoke("quorvane_connection_status")).value.connection === "connected", 20000);

  const content = "antes\u0000depois";
  const answer = await invoke("send_quorvane_message", { content });
  assert.deepEqual(answer, { ok: true, value: { content: `Resposta do serviço: ${content}` } });
  const sent = (await bodiesSentTo("/api/desktop/v2/chat/stream")).map((body) => JSON.parse(body).content);
  assert.deepEqual(sent, [content]);
});
