// The real application, driven through WebKitWebDriver and xdotool. The page is still mostly a
// skeleton, so the bridge is driven with executeScript calling the shell interface.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  avatarPage,
  bodiesSentTo,
  descendants,
  endAll,
  fromService as fetchFromService,
  pageSettled,
  sleep,
  startService,
  startSession,
  takeScreenshot,
  toService,
  until,
  visibleWindowOn as visibleWindow,
  xdotool,
} from "./harness.mjs";

const env = process.env;
const app = env.ZELVO_GUI_APP;
const artifacts = env.ZELVO_GUI_ARTIFACTS;

function geometry(id) {
  const out = xdotool(["getwindowgeometry", "--shell", id]);
  return Object.fromEntries(out.split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]));
}

const MAIN_TITLE = "Zelvo Bot Desktop";
const AVATAR_TITLE = "Zelvo Bot \u2014 acesso local";

let service;
let webdriver;
let driver;
let mainHandle;
let avatarHandle;

// invoke() inside the current window; resolves to {ok, value} or {ok: false, error, type}.
async function invoke(command, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ZELVO_SHELL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    command,
    args,
  );
}

before(async () => {
  service = await startService();
  ({ webdriver, driver } = await startSession());
  mainHandle = await driver.getWindowHandle();
  await until("both windows on screen", () => visibleWindow(MAIN_TITLE) && visibleWindow(AVATAR_TITLE));
  avatarHandle = await avatarPage(driver, mainHandle);
  await pageSettled(driver);
});

after(async () => {
  if (driver) {
    try {
      for (const [handle, name] of [[mainHandle, "main"], [avatarHandle, "avatar"]]) {
        if (!handle) continue;
        await driver.switchTo().window(handle);
        fs.writeFileSync(path.join(artifacts, `${name}.png`), await takeScreenshot(driver), "base64");
      }
    } catch (error) {
      console.error(`screenshots: ${error}`);
    }
  }
  await endAll({ webdriver, service });
});

test("the page gets the shell interface with its window's label", async () => {
  await driver.switchTo().window(mainHandle);
  const shell = await driver.executeScript(
    `const s = window.__ZELVO_SHELL__;
     return { label: s.windowLabel, invoke: typeof s.invoke, listen: typeof s.listen,
              channel: typeof s.Channel, secure: window.isSecureContext };`,
  );
  assert.deepEqual(shell, { label: "main", invoke: "function", listen: "function", channel: "function", secure: true });
  await driver.switchTo().window(avatarHandle);
  assert.equal(await driver.executeScript("return window.__ZELVO_SHELL__.windowLabel"), "avatar");
  await driver.switchTo().window(mainHandle);
});

test("both windows' pages run in one web process", () => {
  const appPid = Number(xdotool(["getwindowpid", visibleWindow(AVATAR_TITLE)]));
  assert.equal(descendants(appPid).filter((entry) => entry.comm === "WebKitWebProces").length, 1);
});

test("main sits 24 px in from the top-right corner, avatar 18 px in from the bottom-right", () => {
  const [width, height] = xdotool(["getdisplaygeometry"]).split(" ").map(Number);
  const main = geometry(visibleWindow(MAIN_TITLE));
  assert.deepEqual([main.WIDTH, main.HEIGHT], [430, 680]);
  assert.deepEqual([main.X, main.Y], [width - 430 - 24, 24]);
  const avatar = geometry(visibleWindow(AVATAR_TITLE));
  assert.deepEqual([avatar.WIDTH, avatar.HEIGHT], [96, 108]);
  assert.deepEqual([avatar.X, avatar.Y], [width - 96 - 18, height - 108 - 18]);
});

test("commands answer through the bridge; refusals reject with their text as a string", async () => {
  await driver.switchTo().window(mainHandle);
  assert.deepEqual(await invoke("secure_vault_status"), { ok: true, value: { status: "ready", pairing: "notConnected" } });
  assert.deepEqual(await invoke("quorvane_connection_status", {}), {
    ok: true,
    value: { connection: "notConnected", browser: "notOpened", scopes: [] },
  });
  assert.deepEqual(await invoke("pairing_transport_status"), {
    ok: true,
    value: { transport: "persistentReady", pairing: "notConnected", confirmationCode: null, expiresAt: null, browser: "notOpened", scopes: [] },
  });
  const cases = [
    ["open_main_from_avatar", {}, "janela não autorizada a abrir o Zelvo Bot Desktop"],
    ["open_canary_approval", {}, "não foi possível abrir a aprovação no navegador"],
    ["quorvane_connection_status ", {}, "command quorvane_connection_status  not found"],
    ["Secure_vault_status", {}, "command Secure_vault_status not found"],
    ["set_avatar_visual_state", { state: "Ready" }, "estado visual do avatar inválido"],
    ["read_quorvane_history", {}, "conecte sua conta Zelvo Bot antes de consultar o histórico"],
  ];
  for (const [command, args, text] of cases) {
    assert.deepEqual(await invoke(command, args), { ok: false, error: text, type: "string" }, command);
  }
  const missing = await invoke("send_quorvane_message", {});
  assert.equal(missing.type, "string");
  assert.match(missing.error, /send_quorvane_message.*`content`/);

  await driver.switchTo().window(avatarHandle);
  const fromAvatar = [
    ["secure_vault_status", {}, "janela não autorizada a consultar o cofre"],
    ["read_quorvane_history", {}, "janela não autorizada a ler o histórico"],
    ["read_quorvane_continuity", {}, "conecte sua conta Zelvo Bot antes de consultar trabalhos recentes"],
    ["plugin:window|hide", {}, "plugin:window|hide not allowed on this window"],
    ["plugin:process|restart", {}, "plugin:process|restart not allowed on this window"],
  ];
  for (const [command, args, text] of fromAvatar) {
    assert.deepEqual(await invoke(command, args), { ok: false, error: text, type: "string" }, command);
  }
  assert.ok(visibleWindow(AVATAR_TITLE));
  await driver.switchTo().window(mainHandle);
});

test("the avatar events reach the avatar page only", async () => {
  const arm = `window.__events = [];
    const done = arguments[arguments.length - 1];
    Promise.all(["vexa-avatar-visual-state", "vexa-avatar-notice"].map((name) =>
      window.__ZELVO_SHELL__.listen(name, (payload) => window.__events.push([name, payload]))))
      .then(() => done(true), (error) => done(String(error)));`;
  await driver.switchTo().window(avatarHandle);
  assert.equal(await driver.executeAsyncScript(arm), true);
  await driver.switchTo().window(mainHandle);
  assert.equal(await driver.executeAsyncScript(arm), true);
  const payload = "thinking";
  assert.deepEqual(await invoke("set_avatar_visual_state", { state: payload }), { ok: true, value: null });
  assert.deepEqual(await invoke("notify_avatar_notice"), { ok: true, value: null });
  await driver.switchTo().window(avatarHandle);
  const received = await until("the events in the avatar", async () => {
    const events = await driver.executeScript("return window.__events");
    return events.length === 2 && events;
  });
  assert.deepEqual(received, [["vexa-avatar-visual-state", "thinking"], ["vexa-avatar-notice", null]]);
  await driver.switchTo().window(mainHandle);
  assert.deepEqual(await driver.executeScript("return window.__events"), []);
});

test("a close request hides main and the page keeps its state; open_main_from_avatar shows it", async () => {
  await driver.switchTo().window(mainHandle);
  await driver.executeScript("window.__kept = 'still here'");
  const id = visibleWindow(MAIN_TITLE);
  execFileSync(env.ZELVO_GUI_CLOSE, [id]);
  await until("main hidden", () => !visibleWindow(MAIN_TITLE));
  await driver.switchTo().window(avatarHandle);
  assert.deepEqual(await invoke("open_main_from_avatar"), { ok: true, value: null });
  await until("main shown", () => visibleWindow(MAIN_TITLE));
  await driver.switchTo().window(mainHandle);
  assert.equal(await driver.executeScript("return window.__kept"), "still here");
});

test("both windows carry the application id as their class, the .desktop file's StartupWMClass", () => {
  const entry = fs.readFileSync(env.ZELVO_GUI_DESKTOP_ENTRY, "utf8");
  const wmClass = /^StartupWMClass=(.+)$/m.exec(entry)?.[1];
  assert.equal(wmClass, path.basename(env.ZELVO_GUI_DESKTOP_ENTRY, ".desktop"));
  for (const title of [MAIN_TITLE, AVATAR_TITLE]) {
    const shown = execFileSync(env.ZELVO_GUI_WINDOW_PROPERTY, [visibleWindow(title), "class"], { encoding: "utf8" });
    assert.equal(shown, `${wmClass} ${wmClass}\n`, title);
  }
});

test("the hot key toggles main", async () => {
  assert.ok(visibleWindow(MAIN_TITLE));
  xdotool(["key", "ctrl+alt+shift+space"]);
  await until("main hidden", () => !visibleWindow(MAIN_TITLE));
  xdotool(["key", "ctrl+alt+shift+space"]);
  await until("main shown", () => visibleWindow(MAIN_TITLE));
});

test("navigation off the app's origin and new windows are refused", async () => {
  await driver.switchTo().window(mainHandle);
  const before = await driver.getCurrentUrl();
  assert.match(before, /^zelvo:\/\/app\//);
  const opened = await driver.executeScript(
    "const w = window.open('https://example.org/'); location.href = 'https://example.org/'; return w === null;",
  );
  assert.equal(opened, true);
  await sleep(1000);
  assert.equal(await driver.getCurrentUrl(), before);
  assert.equal(await driver.executeScript("return window.__kept"), "still here");
});

test("a second launch with the callback link completes a pending login", async () => {
  await driver.switchTo().window(mainHandle);
  // Only the link may complete this login: polls are answered "not yet".
  assert.equal((await toService("POST", "/__test/pending-polls", "1000000")).status, 200);
  const begun = await invoke("begin_quorvane_login");
  assert.equal(begun.ok, true, JSON.stringify(begun));
  assert.equal(begun.value.connection, "authorizing");
  // The browser is started, not waited for: its record may land after the answer.
  const opened = await until("the opened URL", () => fs.existsSync(env.ZELVO_GUI_OPENED) && fs.readFileSync(env.ZELVO_GUI_OPENED, "utf8"));
  assert.match(opened, /\/autorizar-vexa\?request=/);

  const link = await fetchFromService("/__test/link");
  assert.equal(link.status, 200);
  // The browser's hand-over: a second process with the link, which ends once it is passed on.
  execFileSync(app, [link.body], { timeout: 20000 });
  const status = await until(
    "the connection",
    async () => {
      const answer = await invoke("quorvane_connection_status");
      return answer.value.connection === "connected" && answer.value;
    },
    20000,
  );
  assert.deepEqual(status.scopes, ["desktop:bootstrap", "desktop:chat:write", "desktop:agent:full"]);
  assert.equal((await bodiesSentTo("/api/desktop/v2/authorization/complete")).length, 1);
  // A second launch without links leaves the running instance as it was.
  execFileSync(app, [], { timeout: 20000 });
  assert.ok(visibleWindow(MAIN_TITLE));
});
