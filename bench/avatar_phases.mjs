// Pictures of the avatar window's character at fixed phases of its motions, from two builds of
// the application, and how far they differ pixel by pixel. Each look is set on the character, its
// motions are held at the same fraction of their periods, and the window is captured. Run through
// run-desktop-bench with ZELVO_BENCH_SCRIPT=bench/avatar_phases.mjs, ZELVO_BENCH_APP_BEFORE set,
// and ZELVO_BENCH_SHOTS naming the folder for the pictures.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { takeScreenshot } from "../frontend/e2e/processes.mjs";
import { end, session, sleep } from "./webdriver_session.mjs";

const env = process.env;
const shots = env.ZELVO_BENCH_SHOTS;
const LOOKS = ["ready", "listening", "attention", "thinking"];
const PHASES = [0, 0.25, 0.5, 0.75];
// The application with a home of its own, so that no other run shares its files, once the
// avatar's page has its character drawn; the driver is left on that page.
async function open(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-phases-"));
  const opened = await session(binary, { env: { XDG_CONFIG_HOME: home, XDG_DATA_HOME: home, XDG_CACHE_HOME: home } });
  const { driver } = opened;
  for (;;) {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const ready = await driver.executeScript(
        `return window.__ZELVO_SHELL__?.windowLabel === "avatar" &&
           [...document.images].length > 0 && [...document.images].every((image) => image.complete);`,
      );
      if (ready) return { ...opened, home };
    }
    await sleep(200);
  }
}

// Holds every motion of the character at `phase` of its period. The page's motion clock finds no
// animation afterwards and stops, so nothing moves the held frames on.
const HOLD = `
  const [look, phase] = arguments;
  const all = Document.prototype.getAnimations;
  document.getAnimations = () => [];
  const character = document.querySelector(".vexa-avatar-float__button .vexa-avatar");
  character.className = "vexa-avatar vexa-avatar--" + look;
  getComputedStyle(character).animationName;
  for (const animation of all.call(document)) {
    if (!character.contains(animation.effect.target)) continue;
    animation.pause();
    animation.currentTime = phase * animation.effect.getTiming().duration;
  }`;

async function close(opened) {
  await end(opened);
  fs.rmSync(opened.home, { recursive: true, force: true });
}

async function capture(name, binary) {
  const opened = await open(binary);
  const { driver } = opened;
  const pictures = {};
  try {
    for (const look of LOOKS) {
      for (const phase of PHASES) {
        await driver.executeScript(HOLD, look, phase);
        await sleep(500);
        const png = await takeScreenshot(driver);
        fs.writeFileSync(path.join(shots, `${name}-${look}-${phase * 100}.png`), png, "base64");
        pictures[`${look}-${phase * 100}`] = png;
      }
    }
  } finally {
    await close(opened);
  }
  return pictures;
}

// Pixel differences of two pictures, decoded by the page itself.
const COMPARE = `
  const [a, b, done] = arguments;
  const load = (src) => new Promise((resolve) => { const image = new Image(); image.onload = () => resolve(image); image.src = src; });
  Promise.all([load(a), load(b)]).then(([one, two]) => {
    const pixels = (image) => {
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.width, image.height];
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height).data;
    };
    const [p, q] = [pixels(one), pixels(two)];
    let largest = 0;
    let differing = 0;
    for (let i = 0; i < p.length; i += 4) {
      const d = Math.max(...[0, 1, 2, 3].map((c) => Math.abs(p[i + c] - q[i + c])));
      largest = Math.max(largest, d);
      if (d > 8) differing += 1;
    }
    done({ size: one.width + "x" + one.height, sizes: one.width === two.width && one.height === two.height, largest, differing, pixels: p.length / 4 });
  });`;

fs.mkdirSync(shots, { recursive: true });
const before = await capture("before", env.ZELVO_BENCH_APP_BEFORE);
const after = await capture("after", env.ZELVO_BENCH_APP);
const comparing = await open(env.ZELVO_BENCH_APP);
const { driver } = comparing;
console.log("| look, phase | size | largest channel difference | pixels differing by more than 8 |");
console.log("|---|---|---|---|");
for (const key of Object.keys(before)) {
  const d = await driver.executeAsyncScript(COMPARE, `data:image/png;base64,${before[key]}`, `data:image/png;base64,${after[key]}`);
  console.log(`| ${key} % | ${d.size}${d.sizes ? "" : " (sizes differ)"} | ${d.largest} | ${d.differing} of ${d.pixels} |`);
}
await close(comparing);
