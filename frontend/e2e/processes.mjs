// What the page tests, the GUI tests and the desktop benchmark share about the processes they
// start. WebKitWebDriver runs in a process group of its own, which holds all it starts (the
// browser or the application, their web and network processes): ending a session ends the whole
// group, whether the session ended well, failed or crashed. Every end waits a bounded time.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import { Capabilities, WebDriver, error } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { Command, Name } from "selenium-webdriver/lib/command.js";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether `promise` settles within `ms`; it rejects as `promise` does.
export async function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  try {
    return await Promise.race([promise.then(() => true), late]);
  } finally {
    clearTimeout(timer);
  }
}

// Asks `check` every 50 ms until it holds, for at most `ms`: whether it came to hold.
export async function cameTrue(check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

// Every process on the machine: {pid, ppid, pgid, state, comm, started}. `comm` is cut to 15
// characters by the kernel ("WebKitWebProces"); `started` (clock ticks after boot) tells a process
// from a later one that got its number.
export function processTable() {
  const table = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.push({
        pid: Number(entry),
        comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        state: fields[0],
        ppid: Number(fields[1]),
        pgid: Number(fields[2]),
        started: Number(fields[19]),
      });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The processes below `pid`, depth first.
export function descendants(pid, table = processTable()) {
  return table.filter((entry) => entry.ppid === pid).flatMap((entry) => [entry, ...descendants(entry.pid, table)]);
}

// The processes of a group that still run (an ended one its parent has not reaped yet does not).
export function groupMembers(pgid, table = processTable()) {
  return table.filter((entry) => entry.pgid === pgid && entry.state !== "Z");
}

// Ends a process group: SIGTERM, then SIGKILL to whatever is left after `graceMs`. Resolves once
// nothing of it runs.
export async function endGroup(pgid, graceMs = 10000) {
  const signal = (name) => {
    try {
      process.kill(-pgid, name);
    } catch {
      // none left
    }
  };
  const gone = () => groupMembers(pgid).length === 0;
  signal("SIGTERM");
  if (await cameTrue(gone, graceMs)) return;
  signal("SIGKILL");
  if (!(await cameTrue(gone, graceMs))) {
    const left = groupMembers(pgid).map((entry) => `${entry.comm} (${entry.pid}, ${entry.state})`);
    throw new Error(`process group ${pgid} still runs after SIGKILL: ${left.join(", ")}`);
  }
}

// Ends a child process: SIGTERM, then SIGKILL after `graceMs`. Resolves once it has exited.
export async function endChild(child, graceMs = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  if (await within(exited, graceMs)) return;
  child.kill("SIGKILL");
  if (!(await within(exited, graceMs))) throw new Error(`${child.spawnfile} (${child.pid}) outlived SIGKILL`);
}

// Runs `end` (synchronously) on this process's way out, also when a signal ends it (the test
// runner's time limit sends SIGTERM): a test file that did not end what it started, a browser
// above all, would leave it holding the test runner's output open. Returns what calls it off.
const onExit = new Set();
let guarded = false;
export function endOnExit(end) {
  if (!guarded) {
    guarded = true;
    process.on("exit", () => onExit.forEach((each) => each()));
    for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
      process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
    }
  }
  onExit.add(end);
  return () => onExit.delete(end);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The error of every command once WebDriver has ended a session by itself: the program or its web
// process crashed or hung.
export class SessionLost extends Error {}

// What became of a group's program when WebDriver dropped its session. (WebDriver says only
// "page crash or hang".)
function whatEnded(pgid, name) {
  const members = groupMembers(pgid);
  if (!members.some((entry) => entry.ppid === pgid)) return `${name} ended`;
  if (!members.some((entry) => entry.comm === "WebKitWebProces")) return `${name}'s web process crashed`;
  return `${name}'s web process stopped answering`;
}

// A WebDriver session on `binary` started with `args` by a WebKitWebDriver of its own; `env` is
// the environment of both. `name` names the program in errors. Resolves to {driver, pid, end}:
// pid is WebKitWebDriver's, which leads the group; end() quits the session and ends the group.
// With `quiet` the group's standard error is dropped, else it goes to this process's: passed on,
// not inherited, so that no process of the group can hold the test runner's output.
export async function startWebDriverSession({
  binary,
  args = [],
  env = process.env,
  name = "the browser",
  capabilities = {},
  quiet = false,
  timeoutMs = 60000,
}) {
  const port = await freePort();
  const webdriver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    detached: true,
    env,
    stdio: ["ignore", "ignore", quiet ? "ignore" : "pipe"],
  });
  const pid = webdriver.pid;
  const unguard = endOnExit(() => {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {}
  });
  webdriver.stderr?.pipe(process.stderr, { end: false });
  // The group is ended by end(), or on this process's way out: it keeps nothing waiting.
  webdriver.unref();
  webdriver.stderr?.unref();

  let lost;
  let ending;
  const end = (driver) =>
    (ending ??= (async () => {
      if (driver && !lost) await within(driver.quit().catch(() => {}), 10000);
      await endGroup(pid);
      unguard();
    })());

  const url = `http://127.0.0.1:${port}`;
  const executor = new Executor(new HttpClient(url));
  const send = executor.execute.bind(executor);
  // A command under way when the web process crashes fails with an error that does not say why
  // ("unknown error"), and WebDriver drops the session only after answering it: ask whether the
  // session is still there, again for a few seconds, since on a busy machine the first question
  // can come before the drop.
  const sessionGone = async (failed, failure) => {
    if (failure.constructor !== error.WebDriverError || failed.getName() === Name.NEW_SESSION) return false;
    const probe = () =>
      send(new Command(Name.GET_CURRENT_URL).setParameter("sessionId", failed.getParameter("sessionId"))).then(
        () => false,
        (answer) => answer instanceof error.NoSuchSessionError,
      );
    return cameTrue(probe, 5000);
  };
  executor.execute = async (command) => {
    if (lost) throw lost;
    try {
      return await send(command);
    } catch (failure) {
      if (lost) throw lost;
      if (!(failure instanceof error.NoSuchSessionError) && !(await sessionGone(command, failure))) throw failure;
      // Later commands fail at once with the same error; end() ends what is left of the group.
      const why =
        failure instanceof error.NoSuchSessionError
          ? failure.message || failure.name
          : `the command under way failed: ${failure.message || "no reason given"}`;
      lost = new SessionLost(`${whatEnded(pid, name)}: WebDriver ended the session (${why})`, { cause: failure });
      throw lost;
    }
  };

  try {
    const listening = await cameTrue(async () => {
      if (webdriver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${webdriver.exitCode}`);
      return fetch(`${url}/status`).then((response) => response.ok, () => false);
    }, 30000);
    if (!listening) throw new Error("WebKitWebDriver did not listen within 30 s");
    const driver = WebDriver.createSession(
      executor,
      new Capabilities({ ...capabilities, "webkitgtk:browserOptions": { binary, args } }),
    );
    if (!(await within(driver.getSession(), timeoutMs))) {
      throw new Error(`no WebDriver session on ${name} within ${timeoutMs / 1000} s`);
    }
    return { driver, pid, end: () => end(driver) };
  } catch (failure) {
    await end();
    throw failure;
  }
}

// A picture of the whole view, as base64 PNG. WebKit takes it after the view's next paint, and a
// view drawn without GL whose page has nothing left to paint may not paint again: the command then
// never answers. A 1-pixel dot flips between two transparent colours every frame until it does.
export async function takeScreenshot(driver) {
  await driver.executeScript(() => {
    const dot = document.createElement("div");
    dot.id = "__zelvo-repaint";
    dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
    document.documentElement.append(dot);
    let flip = false;
    const paint = () => {
      flip = !flip;
      dot.style.backgroundColor = flip ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
      dot.frame = requestAnimationFrame(paint);
    };
    paint();
  });
  try {
    return await driver.takeScreenshot();
  } finally {
    await driver
      .executeScript(() => {
        const dot = document.getElementById("__zelvo-repaint");
        cancelAnimationFrame(dot?.frame);
        dot?.remove();
      })
      .catch(() => {});
  }
}
