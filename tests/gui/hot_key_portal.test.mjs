// The hot key through the desktop portal: the real application finds the stub portal on the test
// session bus and, as today's portals require, registers its application id before anything
// else; it then opens a session and binds one shortcut with the accelerator in the portal's
// notation, and the portal's Activated signal toggles main. A portal that dies is started again
// through the bus and bound again. A portal that refuses the program leaves the key to the X11
// grab; a user who declines the shortcut gets one line on standard error, and no key is grabbed in
// its place.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { endApp, endOwnerOf, launchApp, startReady, until, visibleWindowOn, xdotool } from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const LINE_START = "Vexa iniciou sem o atalho global (CommandOrControl+Alt+Shift+Space): ";
const APP_ID = path.basename(env.ZELVO_GUI_DESKTOP_ENTRY, ".desktop");

let portal;
let app;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "portal-"));
const record = path.join(folder, "calls");

// Where the stub looks for .desktop files: the program's own entry installed, or none at all.
function portalEnvironment(installed) {
  const data = path.join(folder, installed ? "installed" : "empty");
  fs.mkdirSync(path.join(data, "applications"), { recursive: true });
  if (installed) fs.copyFileSync(env.ZELVO_GUI_DESKTOP_ENTRY, path.join(data, "applications", `${APP_ID}.desktop`));
  // A .desktop file counts only when its program is on the PATH, as it is once installed.
  const PATH = `${path.dirname(env.ZELVO_GUI_APP)}:${env.PATH}`;
  return { ...env, PATH, XDG_DATA_DIRS: data, XDG_DATA_HOME: path.join(folder, "no-home") };
}

const startPortal = (mode, installed = true) =>
  startReady(env.ZELVO_GUI_PORTAL, [record, mode, "1.21"], portalEnvironment(installed));

// The stub as a bus service, as desktops install their portal: the bus starts it when asked.
const serviceFile = path.join(env.ZELVO_TEST_SERVICES, "org.freedesktop.portal.Desktop.service");
function offerPortalService(mode) {
  const { PATH, XDG_DATA_DIRS, XDG_DATA_HOME } = portalEnvironment(true);
  fs.writeFileSync(serviceFile, "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n" +
    `Exec=/usr/bin/env PATH=${PATH} XDG_DATA_DIRS=${XDG_DATA_DIRS} XDG_DATA_HOME=${XDG_DATA_HOME} ` +
    `${env.ZELVO_GUI_PORTAL} ${record} ${mode} 1.21\n`);
}

async function stopPortal() {
  if (portal) {
    const gone = new Promise((resolve) => (portal.exitCode !== null ? resolve() : portal.on("exit", resolve)));
    portal.kill();
    await gone;
    portal = undefined;
  }
  await endOwnerOf("org.freedesktop.portal.Desktop");
}

afterEach(async () => {
  await endApp(app);
  app = undefined;
  fs.rmSync(serviceFile, { force: true });
  await stopPortal();
  fs.rmSync(record, { force: true });
});

const calls = () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8") : "");
const count = (text, what) => text.split(what).length - 1;

function press() {
  execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
    "/org/zelvo/test", "org.zelvo.test.StubPortal.Press"], { stdio: "ignore" });
}

// Presses the hot key on the X display: "grabbed" when the program's key grab took the press
// (main toggles), "free" when no grab holds the key.
const grabbedKeyPress = () => execFileSync(env.ZELVO_GUI_GRABBED_KEY_PRESS, { encoding: "utf8" }).trim();

async function toggledTwice(pressOnce) {
  pressOnce();
  await until("main hidden", () => !visibleWindowOn(MAIN_TITLE));
  pressOnce();
  await until("main shown", () => visibleWindowOn(MAIN_TITLE));
}

test("the test session bus can start none of the machine's services, a desktop portal among them", () => {
  const listed = execFileSync("dbus-send", ["--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"], { encoding: "utf8" });
  assert.deepEqual(listed.replace(/array|\[|\]/g, "").trim().split(/\s+/), ["org.freedesktop.DBus"]);
});

test("registered with today's portal and bound; its activation toggles main, again after the portal dies and the bus starts it", async () => {
  portal = await startPortal("bind");
  offerPortalService("bind");
  app = await launchApp();
  await until("the shortcut bound", () => calls().includes("BindShortcuts"), 20000);
  assert.ok(calls().startsWith(`Register ('${APP_ID}', @a{sv} {})\nCreateSession `), calls());
  assert.match(calls(), new RegExp(
    "^BindShortcuts \\(objectpath '/org/freedesktop/portal/desktop/session/[\\w/]+', " +
    "\\[\\('toggle-main-window', \\{'description': <'Abrir ou recolher o Zelvo Bot'>, " +
    "'preferred_trigger': <'CTRL\\+ALT\\+SHIFT\\+space'>\\}\\)\\], '', \\{'handle_token': <'\\w+'>\\}\\)$", "m"));
  assert.equal(calls().includes("refused"), false, calls());

  await until("main on screen", () => visibleWindowOn(MAIN_TITLE), 20000);
  await toggledTwice(press);

  // The portal dies (an upgrade, a crash): the program has the bus start it again, registers and
  // binds anew.
  const first = portal;
  portal = undefined;
  first.kill();
  await until("the shortcut bound again", () => count(calls(), "BindShortcuts") === 2, 20000);
  assert.equal(count(calls(), "Register "), 2);
  await toggledTwice(press);
  assert.equal(app.stderr().includes("o atalho global"), false, app.stderr());
  assert.equal(grabbedKeyPress(), "free");
});

test("a portal that refuses the program: the key is grabbed on the X11 display and toggles main", async () => {
  // Today's portal, but no installed .desktop file names the program: it refuses the id, then
  // every call of a program that has none.
  portal = await startPortal("bind", false);
  app = await launchApp();
  await until("the session refused", () => /^CreateSession .* refused$/m.test(calls()), 20000);
  assert.match(calls(), new RegExp(`^Register \\('${APP_ID.replaceAll(".", "\\.")}', @a\\{sv\\} \\{\\}\\) refused$`, "m"));
  await until("main on screen", () => visibleWindowOn(MAIN_TITLE), 20000);
  // Presses before the grab reach no one; the first the grab takes hides main.
  await until("a press taken by the key grab", () => grabbedKeyPress() === "grabbed", 20000);
  await until("main hidden", () => !visibleWindowOn(MAIN_TITLE));
  xdotool(["key", "ctrl+alt+shift+space"]);
  await until("main shown", () => visibleWindowOn(MAIN_TITLE));
  assert.equal(app.stderr().includes("o atalho global"), false, app.stderr());
});

test("a declined shortcut: one line on standard error, and no key grabbed in its place", async () => {
  portal = await startPortal("decline");
  app = await launchApp();
  await until("the line on standard error", () => app.stderr().includes(`${LINE_START}the user declined the shortcut\n`), 20000);
  assert.equal(app.stderr().split(LINE_START).length, 2);
  await until("main on screen", () => visibleWindowOn(MAIN_TITLE));
  assert.equal(grabbedKeyPress(), "free");
  assert.ok(visibleWindowOn(MAIN_TITLE));
  assert.throws(press, "the portal has nothing bound to press");
  assert.equal(app.child.exitCode, null);
});
