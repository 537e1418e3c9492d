// What the GUI test files share: waiting, the loopback service, and a WebDriver session on the
// real application.
import { execFileSync, spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");

const env = process.env;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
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

// A GET to the loopback service: {status, body}.
export function fromService(target) {
  return new Promise((resolve, reject) => {
    const request = https.get(
      { host: "127.0.0.1", port: Number(env.ZELVO_GUI_PORT), path: target, servername: "localhost",
        ca: fs.readFileSync(path.join(env.ZELVO_GUI_TLS, "ca.pem")) },
      (response) => {
        let body = "";
        response.on("data", (chunk) => (body += chunk));
        response.on("end", () => resolve({ status: response.statusCode, body }));
      },
    );
    request.on("error", reject);
  });
}

// The loopback service with the extra arguments given, once it serves; ends with its stdin.
export async function startService(...extra) {
  const service = spawn(env.ZELVO_GUI_FAKE, [env.ZELVO_GUI_PORT, env.ZELVO_GUI_TLS, ...extra], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((resolve, reject) => {
    service.stdout.on("data", (data) => String(data).includes("ready") && resolve());
    service.on("exit", (code) => reject(new Error(`the loopback service ended (${code})`)));
  });
  return service;
}

// WebKitWebDriver and a session on the application, once main's page has the shell interface.
export async function startSession() {
  const port = await freePort();
  const webdriver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "inherit", "inherit"] });
  await until("WebKitWebDriver", () => portTaken(port));
  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": { binary: env.ZELVO_GUI_APP, args: ["--automation"] },
  });
  const driver = await WebDriver.createSession(
    new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
    capabilities,
  );
  await driver.manage().setTimeouts({ script: 20000 });
  await until("the shell interface", () =>
    driver.executeScript("return typeof window.__ZELVO_SHELL__?.invoke === 'function'"),
  );
  return { webdriver, driver };
}

// Ends what a test file started; the application outlives a WebDriver session that ends badly,
// so it is ended by its process id too.
export async function endAll({ driver, webdriver, service, appPid }) {
  if (driver) await Promise.race([driver.quit().catch(() => {}), sleep(10000)]);
  webdriver?.kill();
  service?.stdin.end();
  if (appPid) {
    try {
      process.kill(appPid, "SIGTERM");
    } catch {}
  }
}

// Every request the loopback service (chat mode) received to a path starting with `target`,
// bodies decoded. Asked on a connection of its own: the service closes a kept-alive connection
// after 2 s idle, and a reused one can be closed under the request.
export function receivedRequests(target) {
  return new Promise((resolve, reject) => {
    const request = https.get(
      { host: "127.0.0.1", port: Number(env.ZELVO_GUI_PORT), path: "/__test/requests", servername: "localhost",
        ca: fs.readFileSync(path.join(env.ZELVO_GUI_TLS, "ca.pem")), agent: false },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => {
          try {
            const all = JSON.parse(Buffer.concat(chunks).toString("utf8"));
            resolve(all.map((r) => ({ ...r, body: Buffer.from(r.body, "base64url") })).filter((r) => r.target.startsWith(target)));
          } catch (error) {
            reject(error);
          }
        });
      },
    );
    request.on("error", reject);
  });
}

// The X window id of the visible window with exactly that title, or undefined.
export function visibleWindowId(title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${escaped}$`], { encoding: "utf8" })
      .split("\n")[0] || undefined;
  } catch {
    return undefined;
  }
}

// The session's handle of the avatar window's page, once it has the shell interface; the session
// is left on `mainHandle`.
export function avatarHandle(driver, mainHandle) {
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

// The shell's invoke in the session's current window: {ok: true, value} or {ok: false, error}.
export function invokeShell(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ZELVO_SHELL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command,
    args,
  );
}
