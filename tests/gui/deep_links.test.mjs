// Links handed over by a second launch of the real program, as the browser hands back an
// approval: each URL reaches the sign-in as its standard text, and an argument that is not a URL
// is left out without taking the others with it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  endAll,
  portTaken,
  signInBySecondLaunch,
  signOut,
  startService,
  startSession,
  until,
  visibleMain,
} from "./harness.mjs";

const env = process.env;

let service;
let webdriver;
let driver;
let appPid;

before(async () => {
  // An application or service left by an earlier file would take this launch or this port.
  await until("no earlier application", () => !visibleMain());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  service = await startService();
  ({ webdriver, driver } = await startSession());
  const window = await until("main on screen", visibleMain);
  appPid = Number(execFileSync("xdotool", ["getwindowpid", window], { encoding: "utf8" }));
  await signOut(driver);
});

after(async () => {
  // Leave the session's keyring as it was found.
  if (driver) await signOut(driver).catch(() => {});
  await endAll({ driver, webdriver, service, appPid });
});

test("a callback written with dot segments signs in, beside an argument that is no URL", async () => {
  const status = await signInBySecondLaunch(driver, (link) => {
    const dotted = link.replace("vexa-quorvane://auth/callback?", "vexa-quorvane://auth/./callback?");
    assert.notEqual(dotted, link);
    return ["not a link", dotted];
  });
  assert.equal(status.browser, "opened");
  assert.ok(visibleMain());
});
