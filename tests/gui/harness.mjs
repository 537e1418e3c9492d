// What the GUI test files share: waiting, the loopback service, and a WebDriver session on the
// real application.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import {
  SessionLost,
  descendants,
  endChild,
  sleep,
  startWebDriverSession,
  takeScreenshot,
  within,
} from "../../frontend/e2e/processes.mjs";

export { descendants, endChild, sleep, takeScreenshot };

const env = process.env;

// Waits for a condition, asking every 100 ms. The limit only turns a condition that never comes
// into a failure: it is set for a slow, busy machine.
export async function until(what, check, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// As until(), for checks that may fail while the page is being replaced (a reload, a re-render):
// a failed check counts as "not yet", unless WebDriver has dropped the session.
export function untilSettled(what, check, timeout) {
  return until(what, () => Promise.resolve().then(check).catch((error) => {
    if (error instanceof SessionLost) throw error;
  }), timeout);
}

export function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.end();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// A request to the loopback service, trusting its test CA: {status, body}, the body as text. Each
// goes on a connection of its own: the service closes a kept-alive one after it has been idle a
// while, and a request sent on it as it closes would be lost.
export function toService(method, target, body) {
  return new Promise((resolve, reject) => {
    const request = https.request(
      { method, host: "127.0.0.1", port: Number(env.ZELVO_GUI_PORT), path: target, servername: "localhost",
        ca: fs.readFileSync(path.join(env.ZELVO_GUI_TLS, "ca.pem")), agent: false },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString("utf8") }));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

// A GET to the loopback service: {status, body}.
export const fromService = (target) => toService("GET", target);

// A POST to the loopback service: {status, body}.
export const postToService = (target, body) => toService("POST", target, body);

// Every request the loopback service received (its test hooks aside), bodies decoded.
async function requestsReceived() {
  const { body } = await fromService("/__test/requests");
  return JSON.parse(body).map((r) => ({ ...r, body: Buffer.from(r.body, "base64url") }));
}

// Every request the loopback service received to a target starting with `target`.
export async function receivedRequests(target) {
  return (await requestsReceived()).filter((r) => r.target.startsWith(target));
}

// The bodies, as text, of the requests the loopback service received at exactly `target`.
export async function bodiesSentTo(target) {
  return (await requestsReceived()).filter((r) => r.target === target).map((r) => r.body.toString("utf8"));
}

// Resolves once `child` has written "ready", within 30 s; otherwise ends it and fails.
async function untilReady(child, what) {
  const ready = new Promise((resolve, reject) => {
    child.stdout.on("data", (data) => String(data).includes("ready") && resolve());
    child.on("exit", (code) => reject(new Error(`${what} ended (${code})`)));
  });
  if (await within(ready, 30000)) return child;
  await endChild(child);
  throw new Error(`${what} was not ready within 30 s`);
}

// The loopback service with the extra arguments given, once it serves; ends with its stdin.
export function startService(...extra) {
  const service = spawn(env.ZELVO_GUI_FAKE, [env.ZELVO_GUI_PORT, env.ZELVO_GUI_TLS, ...extra], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  return untilReady(service, "the loopback service");
}

// WebKitWebDriver and a session on the application (the build's own, or a copy), once main's
// page has the shell interface. `webdriver.end()` ends the session and the application.
export async function startSession(binary = env.ZELVO_GUI_APP) {
  const webdriver = await startWebDriverSession({ binary, args: ["--automation"], name: "the application" });
  const { driver } = webdriver;
  try {
    await driver.manage().setTimeouts({ script: 20000 });
    await until("the shell interface", () =>
      driver.executeScript("return typeof window.__ZELVO_SHELL__?.invoke === 'function'"),
    );
  } catch (error) {
    await webdriver.end();
    throw error;
  }
  return { webdriver, driver };
}

// Ends what a test file started: the session, and with it the application and every process
// WebDriver started (a session that ended badly leaves them running otherwise), then the service.
export async function endAll({ webdriver, service }) {
  await webdriver?.end();
  service?.stdin.end();
}

// The main view has its start-up reads: the account status is on screen (the sign-in prompt, or
// the pill reading "Conectado"). Until then a command sent by a test can race the page's own
// reads, and the page may act on a status the test is about to change.
export function pageSettled(driver) {
  return untilSettled("the page's start-up reads", () =>
    driver.executeScript(
      `return document.readyState === "complete" &&
         typeof window.__ZELVO_SHELL__?.invoke === "function" &&
         (document.querySelector("[aria-label='Conectar conta Zelvo Bot']") !== null ||
          document.querySelector(".vexa-local-pill")?.textContent.trim() === "Conectado");`,
    ),
  );
}

// Reloads the page and waits for the new document's start-up reads. The old document is marked,
// so a check cannot be answered by it while the reload is still on its way.
export async function reloadPage(driver) {
  await driver.executeScript("window.__zelvoOldDocument = true");
  await driver.navigate().refresh();
  await untilSettled("the reloaded document", () =>
    driver.executeScript("return window.__zelvoOldDocument !== true && document.readyState === 'complete'"),
  );
  await pageSettled(driver);
}

// Clicks an element once it is in view, enabled, and has stayed in place for a frame with nothing
// covering its middle. `find` answers the element or undefined; it is asked again each time, as
// a re-render may replace the element.
export async function clickSteady(driver, what, find) {
  const element = await untilSettled(what, async () => {
    const candidate = await find();
    if (!candidate) return undefined;
    const ready = await driver.executeAsyncScript(
      `const [element, done] = arguments;
       element.scrollIntoView({ block: "center", behavior: "instant" });
       const before = element.getBoundingClientRect();
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const now = element.getBoundingClientRect();
         const still = now.x === before.x && now.y === before.y && now.width > 0 && now.height > 0;
         const hit = document.elementFromPoint(now.x + now.width / 2, now.y + now.height / 2);
         done(still && !element.disabled && (hit === element || element.contains(hit)));
       }));`,
      candidate,
    );
    return ready && candidate;
  });
  await element.click();
}

// The notifications the recorder wrote, one line each.
export function notificationLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter((line) => line !== "") : [];
}

// A command through the page's shell interface: {ok, value} or {ok: false, error}.
export function invokeIn(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ZELVO_SHELL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command,
    args,
  );
}

// invokeIn bound to one driver.
export function shellInvoker(driver) {
  return (command, args) => invokeIn(driver, command, args);
}

// Forgets a connection an earlier file's session kept in the keyring (the page may still be
// renewing it, so until it stays forgotten), and lets the page start from that.
export async function signOut(driver) {
  await pageSettled(driver);
  let forgotten = false;
  await until("signed out", async () => {
    if ((await invokeIn(driver, "quorvane_connection_status")).value?.connection === "notConnected") return true;
    forgotten = true;
    await invokeIn(driver, "forget_quorvane_connection");
    return false;
  });
  if (forgotten) await reloadPage(driver);
}

// xdotool on the display given (the test's X server by default).
export function xdotool(args, display = env.DISPLAY) {
  return execFileSync("xdotool", args, { encoding: "utf8", env: { ...env, DISPLAY: display } }).trim();
}

// The main window on screen, or undefined.
export const visibleMain = () => visibleWindowOn("Zelvo Bot Desktop");

// The id of the visible window with exactly that title on that display, or undefined.
export function visibleWindowOn(title, display = env.DISPLAY) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return xdotool(["search", "--onlyvisible", "--name", `^${escaped}$`], display).split("\n")[0] || undefined;
  } catch {
    return undefined;
  }
}

// The WebDriver handle of the avatar's page, once it has the shell interface; the driver is left
// on `mainHandle`.
export function avatarPage(driver, mainHandle) {
  return until("the avatar's page", async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      if (handle === mainHandle) continue;
      await driver.switchTo().window(handle);
      const label = await driver.executeScript("return window.__ZELVO_SHELL__?.windowLabel");
      await driver.switchTo().window(mainHandle);
      if (label === "avatar") return handle;
    }
    return undefined;
  });
}

// A question to the test session bus itself about a name: the answer's value, as text.
export function askBus(method, name) {
  const out = execFileSync("dbus-send", ["--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus", `org.freedesktop.DBus.${method}`, `string:${name}`], { encoding: "utf8" });
  return out.trim().split(/\s+/).pop();
}

// Whether some process owns the name on the test session bus.
export const nameOwned = (name) => askBus("NameHasOwner", name) === "true";

// Whether some process owns the application's name on the test session bus.
export const appNameOwned = () => nameOwned("com.quorvane.vexa.v2");

// Ends whatever process owns the name (one the bus started is no child of the test's) and waits
// until the name is free.
export async function endOwnerOf(name) {
  if (!nameOwned(name)) return;
  try {
    process.kill(Number(askBus("GetConnectionUnixProcessID", name)));
  } catch {}
  await until(`${name} free`, () => !nameOwned(name));
}

// The application (the build's, or `program`) started plainly (no WebDriver) with the environment
// given, once no earlier instance holds its name; `stderr()` is what it has written there so far.
export async function launchApp(environment = env, program = env.ZELVO_GUI_APP) {
  await until("the application's name to be free", () => !appNameOwned());
  const child = spawn(program, [], { env: environment, stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (data) => {
    errors += data;
    process.stderr.write(data);
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  return { child, exited, stderr: () => errors };
}

// Ends an application started by launchApp and waits for it to go (killed if it takes too long).
export async function endApp(app) {
  if (!app) return;
  await endChild(app.child);
  await app.exited;
}

// A helper program that prints "ready" once it serves; ends with the test.
export function startReady(program, args, environment = env) {
  const child = spawn(program, args, { env: environment, stdio: ["ignore", "pipe", "inherit"] });
  return untilReady(child, program);
}

// Signs in as the browser hands the approval back: a login, then a second launch of the program
// with the arguments `handOver` makes of the callback link. Resolves to the connected status.
export async function signInBySecondLaunch(driver, handOver = (link) => [link]) {
  const begun = await invokeIn(driver, "begin_quorvane_login");
  if (!begun.ok || begun.value.connection !== "authorizing") {
    throw new Error(`the login did not start: ${JSON.stringify(begun)}`);
  }
  const link = await fromService("/__test/link");
  if (link.status !== 200) throw new Error(`no callback link: ${link.status}`);
  execFileSync(env.ZELVO_GUI_APP, handOver(link.body), { timeout: 20000 });
  return until(
    "the connection",
    async () => {
      const status = (await invokeIn(driver, "quorvane_connection_status")).value;
      if (status?.connection === "failed") throw new Error("the handed-over link did not sign in");
      return status?.connection === "connected" && status;
    },
  );
}

// A notification server on the session bus that records what is shown into `file`, once it owns
// the name.
export const startNotificationRecorder = (file) => startReady(env.ZELVO_GUI_NOTIFICATIONS, [file]);

// Ends a recorder and waits until it is gone, so the next file's recorder can own the name.
export const stopNotificationRecorder = (recorder) => endChild(recorder);
