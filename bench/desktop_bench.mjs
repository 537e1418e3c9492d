// Measures the application against a bare WebKitGTK window showing the same page, and against
// two bare windows of the application's sizes, side by side in alternating rounds: time from
// process start to the page's first script, memory and idle CPU of all processes (both windows
// shown, the chat window hidden, reduced motion), and the main thread's wake-ups while idle. Then
// attachments crossing the bridge. Prints tables.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import { children, end, session, sleep } from "./webdriver_session.mjs";

const env = process.env;
const RUNS = Number(env.ZELVO_BENCH_RUNS ?? 5);
const ticks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
const bootTime = Number(/btime (\d+)/.exec(fs.readFileSync("/proc/stat", "utf8"))[1]);

// Epoch milliseconds at which the process started (10 ms resolution).
function startedAt(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (bootTime + Number(fields[19]) / ticks) * 1000;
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

// ---- Idle cost, side by side ----

const SETTLE_MS = Number(env.ZELVO_BENCH_SETTLE_MS ?? 10000);
const WINDOW_MS = Number(env.ZELVO_BENCH_IDLE_WINDOW_MS ?? 20000);

// CPU time (user + system, clock ticks) of each process.
function cpuTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {}
  }
  return out;
}

const processName = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// The X server of this display (xvfb-run's Xvfb).
function xServer() {
  const display = env.DISPLAY;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (args[0].endsWith("Xvfb") && args.includes(display)) return Number(entry);
    } catch {}
  }
  throw new Error(`no Xvfb for display ${display}`);
}

// Share of one core used by the process tree and by the X server over a fixed window. Processes
// that start or end inside the window count from or up to the moment they are seen.
async function idleCpu(pid, xPid) {
  const tree = [pid, ...children(pid)];
  const before = cpuTicks([...tree, xPid]);
  const mainSwitches = switches(pid);
  const started = performance.now();
  await sleep(WINDOW_MS);
  const after = cpuTicks([...new Set([...tree, pid, ...children(pid), xPid])]);
  const seconds = (performance.now() - started) / 1000;
  const share = (t) => (100 * t) / ticks / seconds;
  const byProcess = new Map();
  let own = 0;
  for (const [p, t] of after) {
    if (p === xPid) continue;
    byProcess.set(p, share(t - (before.get(p) ?? 0)));
    own += t - (before.get(p) ?? 0);
  }
  return {
    cpu: share(own),
    x: share(after.get(xPid) - before.get(xPid)),
    wakeups: ((switches(pid) - mainSwitches) * 60) / seconds,
    byProcess,
  };
}

function memoryByProcess(pid) {
  return [pid, ...children(pid)].map((p) => ({ pid: p, name: processName(p), ...memory([p]) }));
}

// The chat window hidden the way each program hides it: the application through its own hide
// command (the page's hide button), the bare windows on SIGUSR1.
async function hideMain(program, s) {
  if (program.app) {
    await s.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__ZELVO_SHELL__.invoke("plugin:window|hide", { label: "main" }).then(done, done);`);
  } else {
    process.kill(s.pid, "SIGUSR1");
  }
}

// GTK's animation setting off: WebKitGTK then answers "prefers-reduced-motion: reduce".
function reducedMotionConfig() {
  const home = fs.mkdtempSync(`${os.tmpdir()}/zelvo-bench-`);
  fs.mkdirSync(`${home}/gtk-3.0`);
  fs.writeFileSync(`${home}/gtk-3.0/settings.ini`, "[Settings]\ngtk-enable-animations=0\n");
  return home;
}

// One round of one program: start, settle, memory, idle CPU with both windows shown, then with
// the chat window hidden (not for reduced motion).
async function idleRound(program, xPid) {
  const s = await session(program.binary, program);
  const firstScriptAt = await firstScript(s.driver);
  const start = firstScriptAt - startedAt(s.pid);
  await sleep(SETTLE_MS);
  const processes = memoryByProcess(s.pid);
  const shown = await idleCpu(s.pid, xPid);
  let hidden;
  if (!program.reducedMotion) {
    await hideMain(program, s);
    await sleep(3000);
    hidden = await idleCpu(s.pid, xPid);
  }
  await end(s);
  const total = memory([]);
  for (const p of processes) {
    total.rss += p.rss;
    total.pss += p.pss;
    p.cpu = shown.byProcess.get(p.pid) ?? 0;
  }
  return { start, ...total, processes, shown, hidden };
}

// The programs of one round, in their order. ZELVO_BENCH_APP_BEFORE, when set, names an earlier
// build of the application, measured in the same rounds for a before-and-after table.
function idlePrograms(motionHome) {
  const app = (key, binary) => [
    { key, binary, app: true },
    { key: `${key}Reduced`, binary, app: true, reducedMotion: true, env: { XDG_CONFIG_HOME: motionHome } },
  ];
  return [
    ...(env.ZELVO_BENCH_APP_BEFORE ? app("before", env.ZELVO_BENCH_APP_BEFORE) : []),
    ...app("app", env.ZELVO_BENCH_APP),
    { key: "bare", binary: env.ZELVO_BENCH_BARE },
    { key: "two", binary: env.ZELVO_BENCH_BARE, args: ["--two-views"] },
  ];
}

const loadAverage = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

async function sideBySide() {
  const xPid = xServer();
  const motionHome = reducedMotionConfig();
  const programs = idlePrograms(motionHome);
  const rounds = Object.fromEntries(programs.map((p) => [p.key, []]));
  const load = [loadAverage()];
  for (let run = 0; run < RUNS; ++run) {
    for (const program of programs) rounds[program.key].push(await idleRound(program, xPid));
  }
  load.push(loadAverage());
  fs.rmSync(motionHome, { recursive: true, force: true });
  return { rounds, load };
}

function printSideBySide({ rounds, load }) {
  const columns = [
    ...("before" in rounds ? [["before", "application before"]] : []),
    ["app", "application"],
    ["bare", "bare window"],
    ["two", "two bare windows"],
  ];
  const of = (key, pick) => {
    const values = (rounds[key] ?? []).map(pick).filter((v) => v !== undefined);
    return values.length ? median(values) : undefined;
  };
  const f1 = (v) => v.toFixed(1);
  const ratios = "before" in rounds ? "before / bare | application / bare" : "application / bare";
  console.log(`median of ${RUNS} alternating rounds; load average ${load[0]} at the start, ${load[1]} at the end`);
  console.log(`| measure | ${columns.map(([, name]) => name).join(" | ")} | ${ratios} |`);
  console.log(`|---|${columns.map(() => "---|").join("")}${"before" in rounds ? "---|" : ""}---|`);
  const line = (name, cells, ratioCells) => console.log(`| ${name} | ${[...cells, ...ratioCells].join(" | ")} |`);
  const ratioKeys = "before" in rounds ? ["before", "app"] : ["app"];
  const row = (name, pick, format, unit) => {
    const bare = of("bare", pick);
    line(
      name,
      columns.map(([key]) => `${format(of(key, pick))} ${unit}`),
      ratioKeys.map((key) => (of(key, pick) / bare).toFixed(2)),
    );
  };
  row("process start to the page's first script", (r) => r.start, (v) => v.toFixed(0), "ms");
  row(`resident memory, all processes, ${SETTLE_MS / 1000} s after the first script`, (r) => r.rss, f1, "MiB");
  row("proportional memory, all processes, same moment", (r) => r.pss, f1, "MiB");
  const blank = ratioKeys.map(() => "");
  const cpu = (name, pick, suffix = "") => {
    const cell = (key) => {
      const [c, x] = [of(key + suffix, (r) => pick(r)?.cpu), of(key + suffix, (r) => pick(r)?.x)];
      return c === undefined ? "" : `${c.toFixed(2)} % (+${x.toFixed(2)} % X)`;
    };
    line(name, columns.map(([key]) => cell(key)), blank);
  };
  cpu(`idle CPU of one core, both windows shown, ${WINDOW_MS / 1000} s (X server beside)`, (r) => r.shown);
  cpu("idle CPU of one core, chat window hidden", (r) => r.hidden);
  cpu("idle CPU of one core, reduced motion, both windows shown", (r) => r.shown, "Reduced");
  line(
    "main-thread wake-ups per minute, both windows shown",
    columns.map(([key]) => of(key, (r) => r.shown.wakeups).toFixed(0)),
    blank,
  );
  // Each process in the round whose total resident memory is the median.
  console.log("\n| program | process | resident | proportional | idle CPU, both shown |\n|---|---|---|---|---|");
  for (const [key, name] of columns) {
    const sorted = [...rounds[key]].sort((a, b) => a.rss - b.rss);
    for (const p of sorted[Math.floor(sorted.length / 2)].processes) {
      console.log(`| ${name} | ${p.name} | ${f1(p.rss)} MiB | ${f1(p.pss)} MiB | ${p.cpu.toFixed(2)} % |`);
    }
  }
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

printSideBySide(await sideBySide());
const crossing = await bridge();
const [fromChars, textBytes] = execFileSync(env.ZELVO_BENCH_FROM_CHARS, ["10485760"], { encoding: "utf8" })
  .trim()
  .split(" ")
  .map(Number);
const fileMiB = 10;
console.log("\n| 10 MiB attachment, page to native | page time | × from_chars | peak memory, process tree | × the file | longest frame gap, three 10 MiB |");
console.log("|---|---|---|---|---|---|");
for (const [kind, name] of [["bytes", "Uint8Array, bytes over the app's scheme"], ["numbers", "list of numbers in the JSON text"]]) {
  const way = crossing[kind];
  console.log(`| ${name} | ${way.ms.toFixed(0)} ms | ${(way.ms / fromChars).toFixed(1)} | ${way.peak.toFixed(0)} MiB | ${(way.peak / fileMiB).toFixed(1)} | ${way.gap.toFixed(0)} ms |`);
}
console.log(`| floor: std::from_chars over the same bytes as JSON text (${(textBytes / 1048576).toFixed(1)} MiB) | ${fromChars.toFixed(0)} ms | 1 | | | |\n`);
