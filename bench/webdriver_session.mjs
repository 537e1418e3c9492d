// What the desktop benchmark scripts share: the application started by WebKitWebDriver with
// --automation, the processes below it, and its end.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";

const require = createRequire(new URL("../frontend/package.json", import.meta.url));
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Every process below `pid`, depth first.
export function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry), ...children(Number(entry)));
    } catch {}
  }
  return out;
}

// The application `binary` under a WebDriver session of its own: {driver, driverProcess, pid}.
export async function session(binary, { args = [], env: extraEnv = {} } = {}) {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
    env: { ...process.env, ...extraEnv },
  });
  for (;;) {
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => (socket.end(), resolve(true)));
      socket.on("error", () => resolve(false));
    });
    if (up) break;
    await sleep(50);
  }
  const driver = await WebDriver.createSession(
    new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
    new Capabilities({ "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } }),
  );
  await driver.manage().setTimeouts({ script: 120000 });
  const pid = children(driverProcess.pid)[0];
  return { driver, driverProcess, pid };
}

// Ends the session and waits for the application to be gone: the next run may start the same
// application, which must not find this one still running.
export async function end({ driver, driverProcess, pid }) {
  await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
  driverProcess.kill();
  try {
    process.kill(pid, "SIGTERM");
  } catch {}
  const running = () => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      return stat[stat.lastIndexOf(")") + 2] !== "Z";
    } catch {
      return false;
    }
  };
  for (let waited = 0; running() && waited < 10000; waited += 100) await sleep(100);
  if (running()) process.kill(pid, "SIGKILL");
  await sleep(500);
}
