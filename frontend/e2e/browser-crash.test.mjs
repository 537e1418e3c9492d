// A page test file whose browser's web process crashes fails, saying so, and ends by itself with
// none of the processes it started left running.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { cameTrue, descendants, endOnExit, groupMembers, processTable, within } from "./processes.mjs";

const fixture = fileURLToPath(new URL("fixtures/crashing-browser.mjs", import.meta.url));

// Those of `started` that still run, and whatever else runs in their process groups (the groups
// WebDriver's processes lead, not this test's own).
function stillRunning(started) {
  const table = processTable();
  const own = table.find((entry) => entry.pid === process.pid).pgid;
  const running = table.filter(
    (entry) => entry.state !== "Z" && started.some((was) => was.pid === entry.pid && was.started === entry.started),
  );
  const groups = new Set(started.map((entry) => entry.pgid).filter((pgid) => pgid !== own));
  const left = [...running, ...[...groups].flatMap((pgid) => groupMembers(pgid, table))];
  return [...new Map(left.map((entry) => [entry.pid, entry])).values()];
}

test("a test file whose browser's web process crashes fails, names the crash and ends all it started", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-e2e-crash-"));
  const opened = path.join(folder, "opened");
  // A runner of its own: without NODE_TEST_CONTEXT, which would make it skip its file as nested.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const child = spawn(process.execPath, ["--test", "--test-reporter=tap", fixture], {
    env: { ...env, ZELVO_E2E_OPENED: opened },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (data) => (output += data));
  child.stderr.on("data", (data) => (output += data));
  // "close" comes once the runner has exited and nothing holds its output open any longer.
  const closed = new Promise((resolve) => child.on("close", (code) => resolve(code)));
  let started = [];
  // Nothing the fixture started outlives this test, whatever its outcome, even when this file is
  // ended for time. The waits below fit within a file's limit all the same.
  const endAll = () => {
    for (const entry of [...stillRunning(started), ...descendants(child.pid)]) {
      try {
        process.kill(entry.pid, "SIGKILL");
      } catch {}
    }
    child.kill("SIGKILL");
  };
  const unguard = endOnExit(endAll);
  try {
    assert.ok(
      await cameTrue(() => fs.existsSync(opened) || child.exitCode !== null, 90000),
      "the fixture did not open its page within 90 s",
    );
    assert.ok(fs.existsSync(opened), `the fixture ended before opening its page:\n${output}`);
    started = descendants(child.pid);
    // Every one: a browser may still hold one a navigation left behind.
    const web = started.filter((entry) => entry.comm === "WebKitWebProces");
    assert.ok(web.length > 0, `no web process below the fixture: ${started.map((entry) => entry.comm).join(", ")}`);
    for (const name of ["WebKitWebDriver", "MiniBrowser"]) {
      assert.ok(started.some((entry) => entry.comm === name), `no ${name} below the fixture`);
    }

    const killedAt = Date.now();
    for (const entry of web) {
      try {
        process.kill(entry.pid, "SIGKILL");
      } catch {
        // one a navigation left behind may be gone by now
      }
    }
    assert.ok(await within(closed, 60000), `the fixture did not end within 60 s of the crash:\n${output}`);
    const code = await closed;
    t.diagnostic(`the fixture ended ${Date.now() - killedAt} ms after its web process was killed`);

    assert.notEqual(code, 0, output);
    // Both tests fail naming the crash: the one whose command the crash cut short, and the next.
    const failures = output.split(/^not ok \d+ - /m).slice(1);
    assert.equal(failures.length, 2, output);
    for (const failure of failures) {
      assert.match(failure, /the browser's web process crashed: WebDriver ended the session/, output);
    }
    assert.deepEqual(stillRunning(started).map((entry) => `${entry.comm} (${entry.pid})`), []);
  } finally {
    endAll();
    await within(closed, 10000);
    unguard();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
