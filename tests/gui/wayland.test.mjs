// The program on a Wayland desktop: a headless weston with XWayland. Where XWayland is there the
// windows go through it as X11 windows, and a hot key grabbed there, with no portal to bind it,
// is reported as one that works only in the program's own windows; without XWayland the program
// runs on Wayland itself and still starts up (its hot key, with neither a portal nor X11, is
// reported missing).
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { endApp, launchApp, until, visibleWindowOn } from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const AVATAR_TITLE = "Zelvo Bot \u2014 acesso local";
const LINE_START = "Vexa iniciou sem o atalho global (CommandOrControl+Alt+Shift+Space): ";
const FOCUSED_ONLY_LINE = "Vexa iniciou com o atalho global (CommandOrControl+Alt+Shift+Space) só enquanto " +
  "uma janela do programa tem o foco: no global shortcuts portal; the key is grabbed through XWayland\n";

const socket = `zelvo-wayland-${process.pid}`;
const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "weston-")), "weston.log");
let weston;
let xwayland;  // XWayland's display, ":N"
let app;

// The environment of a program started in the Wayland session, with or without XWayland.
function session(withXWayland) {
  const environment = { ...env, WAYLAND_DISPLAY: socket, XDG_SESSION_TYPE: "wayland" };
  delete environment.GDK_BACKEND;
  if (withXWayland) environment.DISPLAY = xwayland;
  else delete environment.DISPLAY;
  return environment;
}

before(async () => {
  weston = spawn("weston", ["--backend=headless-backend.so", `--socket=${socket}`, "--xwayland",
    "--width=1280", "--height=800", "--no-config", "--idle-time=0", `--log=${log}`], { stdio: "ignore" });
  weston.on("exit", (code, signal) => console.error(`weston ended (${code ?? signal})`));
  xwayland = await until("weston and its XWayland display", () =>
    fs.existsSync(log) && /xserver listening on display (:\d+)/.exec(fs.readFileSync(log, "utf8"))?.[1], 30000);
});

afterEach(async () => {
  await endApp(app);
  app = undefined;
});

after(() => weston?.kill());

test("with XWayland, the windows are X11 windows on it", async () => {
  app = await launchApp(session(true));
  await until("both windows on XWayland",
    () => visibleWindowOn(MAIN_TITLE, xwayland) && visibleWindowOn(AVATAR_TITLE, xwayland), 30000);
  assert.equal(visibleWindowOn(MAIN_TITLE), undefined);  // not on the tests' own X server
  await until("the hot key's line", () => app.stderr().includes(FOCUSED_ONLY_LINE), 30000);
  // One line about the hot key; the web process may add warnings of its own to standard error.
  assert.equal(app.stderr().split("o atalho global").length, 2, app.stderr());
});

test("without XWayland, the program runs on Wayland and starts up", async () => {
  app = await launchApp(session(false));
  await until("the last start-up step",
    () => app.stderr().includes(`${LINE_START}no global shortcuts portal; no X11 display to grab the key on\n`), 30000);
  assert.equal(app.child.exitCode, null);
  assert.equal(visibleWindowOn(MAIN_TITLE, xwayland), undefined);
});
