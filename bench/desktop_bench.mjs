// Measures the application against a bare WebKitGTK window showing the same page: time from
// process start to the page's first script, memory of all processes at idle, the main thread's
// wake-ups while idle, and attachments crossing the bridge. Prints tables.
import { execFileSync, spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";

const require = createRequire(new URL("../frontend/package.json", import.meta.url));
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");

const env = process.env;
const RUNS = Number(env.ZELVO_BENCH_RUNS ?? 5);
const IDLE_MS = 5000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const ticks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
const bootTime = Number(/btime (\d+)/.exec(fs.readFileSync("/proc/stat", "utf8"))[1]);

// Epoch milliseconds at which the process started (10 ms resolution).
function startedAt(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (bootTime + Number(fields[19]) / ticks) * 1000;
}

function children(pid) {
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

function memory(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

function status(pid, key) {
  return Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

async function session(binary) {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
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
    new Capabilities({ "webkitgtk:browserOptions": { binary, args: ["--automation"] } }),
  );
  await driver.manage().setTimeouts({ script: 120000 });
  const pid = children(driverProcess.pid)[0];
  return { driver, driverProcess, pid };
}

async function end({ driver, driverProcess, pid }) {
  await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
  driverProcess.kill();
  try {
    process.kill(pid, "SIGTERM");
  } catch {}
  await sleep(500);
}

async function firstScript(driver) {
  for (;;) {
    const at = await driver.executeScript(`
      const nav = performance.getEntriesByType("navigation")[0];
      return nav && nav.domContentLoadedEventStart > 0 ? performance.timeOrigin + nav.domContentLoadedEventStart : 0;`);
    if (at) return at;
    await sleep(50);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Context switches of the main thread (the thread-group leader): each is one wake-up.
const switches = (pid) =>
  status(pid, "voluntary_ctxt_switches") + status(pid, "nonvoluntary_ctxt_switches");

async function measure(binary) {
  const starts = [];
  const rss = [];
  const pss = [];
  let wakeups = 0;
  for (let run = 0; run < RUNS; ++run) {
    const s = await session(binary);
    starts.push((await firstScript(s.driver)) - startedAt(s.pid));
    await sleep(IDLE_MS);
    const m = memory([s.pid, ...children(s.pid)]);
    rss.push(m.rss);
    pss.push(m.pss);
    if (run === RUNS - 1) {
      const first = switches(s.pid);
      await sleep(60000);
      wakeups = switches(s.pid) - first;
    }
    await end(s);
  }
  return { start: median(starts), rss: median(rss), pss: median(pss), wakeups };
}

// Attachments crossing the real bridge while no account is connected, so that each call ends
// right after its arguments have been read into the command's byte buffers (the connection gate
// answers). Two ways side by side: a Uint8Array, which the bridge carries as bytes, and a plain
// list of numbers, which travels inside the JSON text (the way attachments went before).
// One 10 MiB attachment: time from invoke to the answer, and the peak growth of the whole process
// tree (the page making its data included). Three 10 MiB attachments: the longest gap between
// animation frames in the page.
const CROSSING = `
  const [kind, count, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const make = (seed) => {
    const bytes = new Uint8Array(10485760);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 31 + seed) & 255;
    return kind === "bytes" ? bytes : Array.from(bytes);
  };
  const attachments = Array.from({ length: count }, (_, n) => ({ name: "a" + n + ".bin", mimeType: "application/octet-stream", bytes: make(n) }));
  let gap = 0;
  let last;
  let running = true;
  const frame = (t) => {
    gap = Math.max(gap, t - last);
    last = t;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame((t) => {
    last = t;
    requestAnimationFrame(frame);
    const start = performance.now();
    const finish = (error) => {
      const ms = performance.now() - start;
      running = false;
      // The frame after the answer closes the gap a blocked page would have left.
      requestAnimationFrame((t) => done({ ms, gap: Math.max(gap, t - last), error: String(error) }));
    };
    window.__ZELVO_SHELL__.invoke("send_quorvane_message_with_media", { content: "", attachments })
      .then(() => finish("resolved"), finish);
  });`;

async function bridge() {
  const s = await session(env.ZELVO_BENCH_APP);
  await firstScript(s.driver);
  await sleep(2000);
  const ways = {};
  for (const kind of ["bytes", "numbers"]) {
    const times = [];
    const peaks = [];
    const gaps = [];
    for (let run = 0; run < RUNS; ++run) {
      const tree = [s.pid, ...children(s.pid)];
      for (const pid of tree) fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
      const before = tree.map((pid) => status(pid, "VmRSS"));
      const one = await s.driver.executeAsyncScript(CROSSING, kind, 1);
      if (!one.error.startsWith("conecte sua conta")) throw new Error(`bridge: ${one.error}`);
      times.push(one.ms);
      peaks.push(tree.reduce((sum, pid, i) => sum + status(pid, "VmHWM") - before[i], 0) / 1024);
      await sleep(1000);
      const three = await s.driver.executeAsyncScript(CROSSING, kind, 3);
      if (!three.error.startsWith("conecte sua conta")) throw new Error(`bridge: ${three.error}`);
      gaps.push(three.gap);
      await sleep(1000);
    }
    ways[kind] = { ms: median(times), peak: median(peaks), gap: median(gaps) };
  }
  await end(s);
  return ways;
}

const bare = await measure(env.ZELVO_BENCH_BARE);
const app = await measure(env.ZELVO_BENCH_APP);
const crossing = await bridge();
const [fromChars, textBytes] = execFileSync(env.ZELVO_BENCH_FROM_CHARS, ["10485760"], { encoding: "utf8" })
  .trim()
  .split(" ")
  .map(Number);
const fileMiB = 10;
const row = (name, a, b, unit) => `| ${name} | ${a.toFixed(1)} ${unit} | ${b.toFixed(1)} ${unit} | ${(a / b).toFixed(2)} |`;
console.log(`median of ${RUNS} runs each`);
console.log("| measure | application | bare window | ratio |\n|---|---|---|---|");
console.log(row("process start to the page's first script", app.start, bare.start, "ms"));
console.log(row("resident memory, all processes, idle", app.rss, bare.rss, "MiB"));
console.log(row("proportional memory, all processes, idle", app.pss, bare.pss, "MiB"));
console.log("\n| 10 MiB attachment, page to native | page time | × from_chars | peak memory, process tree | × the file | longest frame gap, three 10 MiB |");
console.log("|---|---|---|---|---|---|");
for (const [kind, name] of [["bytes", "Uint8Array, bytes over the app's scheme"], ["numbers", "list of numbers in the JSON text"]]) {
  const way = crossing[kind];
  console.log(`| ${name} | ${way.ms.toFixed(0)} ms | ${(way.ms / fromChars).toFixed(1)} | ${way.peak.toFixed(0)} MiB | ${(way.peak / fileMiB).toFixed(1)} | ${way.gap.toFixed(0)} ms |`);
}
console.log(`| floor: std::from_chars over the same bytes as JSON text (${(textBytes / 1048576).toFixed(1)} MiB) | ${fromChars.toFixed(0)} ms | 1 | | | |\n`);
console.log(`main-thread wake-ups over 60 s idle: application ${app.wakeups}, bare window ${bare.wakeups}`);
