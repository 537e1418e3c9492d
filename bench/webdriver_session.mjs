// What the desktop benchmark scripts share: the application started by WebKitWebDriver with
// --automation, the processes below it, and its end.
import { descendants, sleep, startWebDriverSession } from "../frontend/e2e/processes.mjs";

export { sleep };

// Every process below `pid`, depth first.
export const children = (pid) => descendants(pid).map((entry) => entry.pid);

// The application `binary` under a WebDriver session of its own: {driver, webdriver, pid}.
export async function session(binary, { args = [], env: extraEnv = {} } = {}) {
  const webdriver = await startWebDriverSession({
    binary,
    args: ["--automation", ...args],
    env: { ...process.env, ...extraEnv },
    name: "the application",
    quiet: true,
  });
  const { driver } = webdriver;
  await driver.manage().setTimeouts({ script: 120000 });
  return { driver, webdriver, pid: children(webdriver.pid)[0] };
}

// Ends the session and waits for the application and all WebDriver started to be gone: the next
// run may start the same application, which must not find this one still running.
export async function end({ webdriver }) {
  await webdriver.end();
  await sleep(500);
}
