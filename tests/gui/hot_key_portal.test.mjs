// The hot key through the desktop portal: the real application finds the stub portal on the test
// session bus, opens a session and binds one shortcut with the accelerator in the portal's
// notation; the portal's Activated signal toggles main. A portal that declines leaves one line on
// standard error, and the program runs on.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { endApp, launchApp, startReady, until, visibleWindowOn } from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const AVATAR_TITLE = "Zelvo Bot \u2014 acesso local";
const LINE_START = "Vexa iniciou sem o atalho global (CommandOrControl+Alt+Shift+Space): ";

let portal;
let app;
const record = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "portal-")), "calls");

afterEach(async () => {
  await endApp(app);
  app = undefined;
  portal?.kill();
  if (portal) await new Promise((resolve) => portal.exitCode !== null ? resolve() : portal.on("exit", resolve));
  portal = undefined;
  fs.rmSync(record, { force: true });
});

const calls = () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8") : "");

function press() {
  execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
    "/org/zelvo/test", "org.zelvo.test.StubPortal.Press"]);
}

test("the hot key is bound through the portal and its activation toggles main", async () => {
  portal = await startReady(env.ZELVO_GUI_PORTAL, [record, "bind"]);
  app = await launchApp();
  await until("the shortcut bound", () => calls().includes("BindShortcuts"), 20000);
  assert.match(calls(), /^CreateSession \(\{'handle_token': <'\w+'>, 'session_handle_token': <'\w+'>\}/m);
  assert.match(calls(), new RegExp(
    "^BindShortcuts \\(objectpath '/org/freedesktop/portal/desktop/session/[\\w/]+', " +
    "\\[\\('toggle-main-window', \\{'description': <'Abrir ou recolher o Zelvo Bot'>, " +
    "'preferred_trigger': <'CTRL\\+ALT\\+SHIFT\\+space'>\\}\\)\\], '', \\{'handle_token': <'\\w+'>\\}\\)$", "m"));

  await until("main on screen", () => visibleWindowOn(MAIN_TITLE), 20000);
  press();
  await until("main hidden", () => !visibleWindowOn(MAIN_TITLE));
  press();
  await until("main shown", () => visibleWindowOn(MAIN_TITLE));
  assert.equal(app.stderr().includes(LINE_START), false);
});

test("a portal that declines the shortcut: one line on standard error, and no hot key", async () => {
  portal = await startReady(env.ZELVO_GUI_PORTAL, [record, "decline"]);
  app = await launchApp();
  await until("the line on standard error", () => app.stderr().includes(`${LINE_START}the user declined the shortcut\n`), 20000);
  assert.equal(app.stderr().split(LINE_START).length, 2);
  await until("the avatar on screen", () => visibleWindowOn(AVATAR_TITLE));
  assert.equal(app.child.exitCode, null);
});
