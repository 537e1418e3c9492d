// A sign-in begun on the page and completed by the browser's link, as a person does it: the page
// is polling, the service answers its polls "not yet", the link arrives by a second launch, and the
// page ends connected without a restart.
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
  fromService,
  invokeIn,
  notificationLines,
  portTaken,
  startNotificationRecorder,
  startService,
  startSession,
  signOut,
  stopNotificationRecorder,
  toService,
  until,
  visibleMain,
} from "./harness.mjs";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const env = process.env;
const V2 = "/api/desktop/v2";

let service;
let webdriver;
let driver;
let appPid;
let recorder;
let notifications;

const invoke = (command, args) => invokeIn(driver, command, args);

const first = (locator) => async () => (await driver.findElements(locator))[0];
const text = (css) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent.trim()", css);

before(async () => {
  // An application or service left by an earlier file would take this launch or this port.
  await until("no earlier application", () => !visibleMain() && !appNameOwned());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  service = await startService();
  notifications = path.join(os.tmpdir(), `zelvo-sign-in-notifications-${process.pid}`);
  recorder = await startNotificationRecorder(notifications);
  ({ webdriver, driver } = await startSession());
  appPid = Number(execFileSync("xdotool", ["getwindowpid", await until("main on screen", visibleMain)], { encoding: "utf8" }));
  await signOut(driver);
});

after(async () => {
  // Leave the session's keyring as it was found.
  if (driver) await invoke("forget_quorvane_connection").catch(() => {});
  await endAll({ driver, webdriver, service, appPid });
  await stopNotificationRecorder(recorder);
  if (notifications) fs.rmSync(notifications, { force: true });
});

test("a sign-in the browser's link completes shows connected on the page", async () => {
  // Only the link can complete it: every poll is answered "not yet".
  assert.equal((await toService("POST", "/__test/pending-polls", "1000000")).status, 200);
  const mark = notificationLines(notifications).length;
  await clickSteady(driver, "the sign-in button",
    first(By.xpath("//section[@aria-label='Conectar conta Zelvo Bot']//button")));
  await clickSteady(driver, "the keychain dialog's button", first(By.css(".vexa-vault-dialog__primary")));
  await until("the page waiting for the approval", async () => (await text(".vexa-connection-summary strong")) === "Conectando sua conta");
  await until("the page's first poll", async () => (await bodiesSentTo(`${V2}/authorization/complete-approved`)).length > 0);

  const link = await fromService("/__test/link");
  assert.equal(link.status, 200);
  execFileSync(env.ZELVO_GUI_APP, [link.body], { timeout: 20000 });

  // The page's next poll finds the sign-in done.
  await until("the page connected", async () => (await text(".vexa-local-pill")) === "Conectado", 60000);
  assert.equal((await driver.findElements(By.css("[aria-label='Conectar conta Zelvo Bot']"))).length, 0);
  assert.equal((await invoke("quorvane_connection_status")).value.connection, "connected");
  assert.equal((await bodiesSentTo(`${V2}/authorization/complete`)).length, 1);
  await until("the sign-in's notification", () => notificationLines(notifications).length > mark);
  assert.deepEqual(notificationLines(notifications).slice(mark), [
    "('Zelvo Bot conectado', 'Este computador está conectado à sua conta Zelvo Bot.')",
  ]);
});
