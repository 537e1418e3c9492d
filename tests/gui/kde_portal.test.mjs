// The hot key on the real KDE stack of Debian 12: kglobalaccel, Plasma 5's backend of the desktop
// portal and the portal itself (1.16), each started on the test's bus as a Plasma 5 session has
// them, and the program installed into a prefix of the test's, found as an installed program is.
// Plasma 5 binds only the shortcuts a session is opened with, and asked to bind later it opens
// System Settings: at a first start, at a second one and after the portal died, presses reach
// the program as the portal's Activated (no key grab of its own), no line is written, and no
// settings page is opened. The installed program's windows carry its icon.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { endApp, endOwnerOf, launchApp, nameOwned, until, visibleWindowOn, xdotool } from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const APP_ID = path.basename(env.ZELVO_GUI_DESKTOP_ENTRY, ".desktop");
const PORTAL = "org.freedesktop.portal.Desktop";
// Plasma 5 names the program's shortcuts after its session token, which is the id's.
const COMPONENT = `/component/${APP_ID.replace(/[^A-Za-z0-9]/g, "_")}`;

const state = fs.mkdtempSync(path.join(os.tmpdir(), "kde-"));
const prefix = path.join(state, "prefix");
const opened = path.join(state, "xdg-open.log");
const services = env.ZELVO_TEST_SERVICES;

// What a Plasma 5 session gives its own services; nothing of the machine's user folders. The
// backend opens its settings page with xdg-open: a recording one comes first on the PATH.
const bin = path.join(state, "bin");
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\necho "$*" >>"${opened}"\n`, { mode: 0o755 });
function home(name) {
  const folder = path.join(state, name);
  fs.mkdirSync(folder, { mode: 0o700 });
  return folder;
}
const desktop = {
  PATH: `${bin}:/usr/bin:/bin`,
  LANG: "C.UTF-8",
  DISPLAY: env.DISPLAY,
  ...(env.XAUTHORITY ? { XAUTHORITY: env.XAUTHORITY } : {}),
  DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS,
  DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${path.join(state, "no-system-bus")}`,
  HOME: home("home"),
  XDG_CONFIG_HOME: home("config"),
  XDG_DATA_HOME: home("data"),
  XDG_CACHE_HOME: home("cache"),
  XDG_RUNTIME_DIR: home("runtime"),
  XDG_DATA_DIRS: "/usr/share",
  XDG_CURRENT_DESKTOP: "KDE",
  XDG_SESSION_TYPE: "x11",
  KDE_SESSION_VERSION: "5",
  QT_QPA_PLATFORM: "xcb",
};
const FRONTEND = "/usr/libexec/xdg-desktop-portal";
const parts = [
  ["/usr/bin/kglobalaccel5", "org.kde.kglobalaccel"],
  ["/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", "org.freedesktop.impl.portal.desktop.kde"],
  [FRONTEND, PORTAL],
];

// kglobalaccel says when it grabs and lets go of a key: nothing else tells a test when a press
// will reach it.
const grabLog = path.join(env.ZELVO_GUI_ARTIFACTS, "kglobalaccel5.log");
const grabRules = { QT_LOGGING_RULES: "kf.globalaccel.kglobalacceld.debug=true" };
function grabsOfTheKey() {
  const pattern = new RegExp(`(Registering|Unregistering) key "Ctrl\\+Alt\\+Shift\\+Space" for "${COMPONENT.split("/").pop()}"`, "g");
  return [...fs.readFileSync(grabLog, "utf8").matchAll(pattern)].map((match) => match[1]);
}
const timesGrabbed = () => grabsOfTheKey().filter((event) => event === "Registering").length;
const keyHeld = () => grabsOfTheKey().at(-1) === "Registering";

// A part of the stack, once it owns its name; one that ends first fails the test at once. What
// it writes goes to the test's artifacts.
async function startOwning(program, name) {
  const log = fs.openSync(path.join(env.ZELVO_GUI_ARTIFACTS, `${path.basename(program)}.log`), "w");
  const environment = program.endsWith("kglobalaccel5") ? { ...desktop, ...grabRules } : desktop;
  const child = spawn(program, [], { env: environment, stdio: ["ignore", log, log] });
  fs.closeSync(log);
  let ended;
  child.on("exit", (code) => (ended = code ?? "signal"));
  await until(`${program} on the bus`, () => {
    if (ended !== undefined) throw new Error(`${program} ended (${ended})`);
    return nameOwned(name);
  });
  return child;
}

// Every Activated the portal sends, on the bus as anyone could watch it.
let monitor;
let monitored = "";
const activations = () => monitored.split("member=Activated").length - 1;

// The program as the user's desktop finds it once installed: its .desktop file and icons under
// the data dirs, its executable on the PATH.
const appEnvironment = {
  ...env,
  PATH: `${path.join(prefix, "bin")}:${env.PATH}`,
  XDG_DATA_DIRS: `${path.join(prefix, "share")}:/usr/share`,
  XDG_CURRENT_DESKTOP: "KDE",
  KDE_SESSION_VERSION: "5",
};
let app;
const children = [];

before(async () => {
  execFileSync("cmake", ["--install", env.ZELVO_GUI_BUILD_DIR, "--prefix", prefix], { stdio: "ignore" });
  for (const [program, name] of parts) children.push(await startOwning(program, name));
  monitor = spawn("dbus-monitor", ["--session",
    "type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'"], { stdio: ["ignore", "pipe", "inherit"] });
  monitor.stdout.on("data", (data) => (monitored += data));
  // Its first line is the bus telling it its name: from then on it sees the signals.
  await until("dbus-monitor", () => monitored.length > 0);
});

after(async () => {
  await endApp(app);
  monitor?.kill();
  fs.rmSync(path.join(services, `${PORTAL}.service`), { force: true });
  await endOwnerOf(PORTAL);
  for (const child of children.reverse()) child.kill();
  fs.rmSync(state, { recursive: true, force: true });
});

const kglobalaccel = (method) => execFileSync("dbus-send", ["--session", "--print-reply=literal",
  "--dest=org.kde.kglobalaccel", COMPONENT, `org.kde.kglobalaccel.Component.${method}`], { encoding: "utf8" }).trim();

// Once kglobalaccel grabbed the keys anew (it had grabbed them `grabbedBefore` times), two presses
// of the keys: each comes back from the portal as Activated, and main hides, then shows.
async function toggledThroughThePortal(grabbedBefore) {
  await until("main on screen", () => visibleWindowOn(MAIN_TITLE), 20000);
  await until("the keys grabbed by kglobalaccel", () => timesGrabbed() > grabbedBefore && keyHeld(), 20000);
  assert.equal(kglobalaccel("isActive"), "boolean true");
  for (const shown of [false, true]) {
    const before = activations();
    xdotool(["key", "ctrl+alt+shift+space"]);
    await until("the portal's Activated", () => activations() === before + 1);
    await until(shown ? "main shown" : "main hidden", () => Boolean(visibleWindowOn(MAIN_TITLE)) === shown);
  }
  assert.equal(app.stderr().includes("o atalho global"), false, app.stderr());
  assert.equal(fs.existsSync(opened), false, fs.existsSync(opened) && fs.readFileSync(opened, "utf8"));
}

test("a first start: bound as the session opens, and the window carries the installed icon", async () => {
  app = await launchApp(appEnvironment, path.join(prefix, "bin", "zelvo-bot-desktop"));
  await toggledThroughThePortal(0);
  const main = visibleWindowOn(MAIN_TITLE);
  assert.notEqual(execFileSync(env.ZELVO_GUI_WINDOW_PROPERTY, [main, "icon"], { encoding: "utf8" }).trim(), "none");
});

test("a second start finds its shortcut again", async () => {
  await endApp(app);
  // The portal ends the program's session as its connection closes, and the key is let go.
  await until("the keys let go", () => !keyHeld());
  assert.equal(kglobalaccel("isActive"), "boolean false");
  const grabbed = timesGrabbed();
  app = await launchApp(appEnvironment, path.join(prefix, "bin", "zelvo-bot-desktop"));
  await toggledThroughThePortal(grabbed);
});

test("after the portal died, the bus starts it again and the shortcut is bound again", async () => {
  // The portal as a desktop installs it: a bus service.
  const assignments = Object.entries(desktop).map(([name, value]) => `${name}=${value}`).join(" ");
  const log = path.join(env.ZELVO_GUI_ARTIFACTS, "xdg-desktop-portal.log");
  fs.writeFileSync(path.join(services, `${PORTAL}.service`), `[D-BUS Service]\nName=${PORTAL}\n` +
    `Exec=/bin/sh -c 'exec /usr/bin/env -i ${assignments} ${FRONTEND} >>${log} 2>&1'\n`);
  // kglobalaccel keeps the keys for the session the dead portal opened, until the program's new
  // session takes them over.
  const grabbed = timesGrabbed();
  const portal = children.pop();
  portal.kill("SIGKILL");
  await until("a new portal on the bus", () => nameOwned(PORTAL), 20000);
  await toggledThroughThePortal(grabbed);
});
