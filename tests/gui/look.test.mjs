// How the chat window lays out in the real application, measured in its page: the title beside
// the "Conectado" pill in the Linux desktops' fonts, the rows of a text and a button (the
// notices error row, the new-task strip, the settings header) and the update panel's heading.
// Screenshots of each scene go to the artifacts folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import {
  endAll,
  portTaken,
  reloadPage,
  signInBySecondLaunch,
  signOut,
  startService,
  startSession,
  takeScreenshot,
  until,
  visibleMain,
} from "./harness.mjs";

const require = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const env = process.env;
const V2 = "/api/desktop/v2";

let service;
let webdriver;
let driver;
let appPid;
let folder;

function post(target, body) {
  return new Promise((resolve, reject) => {
    const request = https.request(
      { method: "POST", host: "127.0.0.1", port: Number(env.ZELVO_GUI_PORT), path: target, servername: "localhost",
        ca: fs.readFileSync(path.join(env.ZELVO_GUI_TLS, "ca.pem")) },
      (response) => {
        response.resume();
        response.on("end", () => (response.statusCode === 200 ? resolve() : reject(new Error(`${target}: ${response.statusCode}`))));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

// A signed release newer than this build, so the update panel offers it.
async function offerRelease() {
  const bundle = path.join(folder, "zelvo-bot-desktop.tar.gz");
  fs.writeFileSync(bundle, "not installed by this test");
  execFileSync("minisign", ["-S", "-s", path.join(env.ZELVO_GUI_TLS, "update.key"), "-m", bundle,
    "-t", "zelvo-bot-desktop 9.9.9"], { stdio: ["ignore", "ignore", "inherit"] });
  await post("/__test/release-record", JSON.stringify({
    version: "9.9.9",
    notes: "Correções de estabilidade.",
    pub_date: "2026-12-01T10:00:00Z",
    url: `https://localhost:${env.ZELVO_GUI_PORT}/__test/release-bundle`,
    signature: fs.readFileSync(`${bundle}.minisig`, "utf8"),
  }));
}

// Boxes of the elements `selectors` find inside the first element `block` finds.
function boxes(block, ...selectors) {
  return driver.executeScript(
    `const block = document.querySelector(arguments[0]);
     if (!block) return null;
     return arguments[1].map((selector) => {
       const element = selector === "" ? block : block.querySelector(selector);
       if (!element) return null;
       const r = element.getBoundingClientRect();
       return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
     });`,
    block,
    selectors,
  );
}

// `second` stands to the right of `first` on the same line.
function assertBeside(first, second, what) {
  assert.ok(first && second, `${what}: both parts are drawn`);
  assert.ok(second.left >= first.right, `${what}: ${JSON.stringify({ first, second })} not side by side`);
  assert.ok(second.top < first.bottom && first.top < second.bottom, `${what}: not on one line`);
}

async function screenshot(name) {
  // A painted frame after the last change.
  await driver.executeAsyncScript(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  fs.writeFileSync(path.join(env.ZELVO_GUI_ARTIFACTS, `${name}.png`), await takeScreenshot(driver), "base64");
}

async function clickMenuEntry(name) {
  await driver.findElement(By.css(".vexa-overflow-menu > button")).click();
  await driver.findElement(By.xpath(`//button[@role='menuitem'][.//span[text()='${name}']]`)).click();
}

before(async () => {
  await until("no earlier application", () => !visibleMain());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-look-"));
  service = await startService();
  await post("/__test/scopes", JSON.stringify(["desktop:bootstrap", "desktop:chat:write", "desktop:agent:full",
    "desktop:activity:read"]));
  // The notices poll fails, so the page shows its error row.
  for (const target of ["claim", "inbox"]) {
    await post("/__test/route", JSON.stringify({ method: "GET", target: `${V2}/activity/proactive/${target}`, status: 503,
      body: { error: "indisponível" } }));
  }
  await offerRelease();
  ({ webdriver, driver } = await startSession());
  const window = await until("main on screen", visibleMain);
  appPid = Number(execFileSync("xdotool", ["getwindowpid", window], { encoding: "utf8" }));
  await signOut(driver);
  await signInBySecondLaunch(driver);
  // The page reads the connection when it loads.
  await reloadPage(driver);
  await until("the Conectado pill", () =>
    driver.executeScript("return document.querySelector('.vexa-local-pill')?.textContent === 'Conectado'"));
});

after(async () => {
  if (driver) await signOut(driver).catch(() => {});
  await endAll({ driver, webdriver, service, appPid });
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// Whether the title is laid out at its full width beside the pill, in `font` ("" for the
// stylesheet's own stack as this session resolves it).
async function measureTitle(font) {
  return driver.executeAsyncScript(
    `const [font, done] = arguments;
     const context = document.createElement("canvas").getContext("2d");
     const width = (stack) => { context.font = "700 15px " + stack; return context.measureText("Zelvo Bot Desktop").width; };
     // A missing font falls back: to both of two unlike generic families.
     const missing = ["monospace", "serif"].every((generic) => width('"' + font + '", ' + generic) === width(generic));
     if (font !== "" && missing) return done({ missing: true });
     document.body.style.fontFamily = font === "" ? "" : '"' + font + '"';
     document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
       const title = document.querySelector(".vexa-titlebar__identity strong");
       // The same text at its own width, beside the room the bar gives it.
       const copy = title.cloneNode(true);
       copy.style.cssText = "position:absolute;visibility:hidden;width:max-content;overflow:visible";
       title.parentElement.append(copy);
       const natural = copy.getBoundingClientRect().width;
       copy.remove();
       const box = title.getBoundingClientRect();
       const pill = document.querySelector(".vexa-local-pill").getBoundingClientRect();
       done({ natural, room: box.width, titleRight: box.right, pillLeft: pill.left, pillRight: pill.right,
              width: innerWidth });
     })));`,
    font,
  );
}

test("the title is not cut beside the Conectado pill, in each Linux interface font", async () => {
  try {
    for (const font of ["", "Cantarell", "Noto Sans", "DejaVu Sans"]) {
      const measured = await measureTitle(font);
      const what = `${font || "the stylesheet's fonts"}: ${JSON.stringify(measured)}`;
      assert.ok(!measured.missing, `${font} is not installed (scripts/install-deps installs it)`);
      assert.ok(measured.natural <= measured.room + 0.01, what);
      assert.ok(measured.titleRight <= measured.pillLeft && measured.pillRight <= measured.width, what);
    }
  } finally {
    await driver.executeScript("document.body.style.fontFamily = ''");
  }
});

test("the notices error row and the new-task strip are rows: text, then its button on the same line", async () => {
  await until("the notices error row", () => boxes(".vexa-proactive-error", "span", "button"), 40000);
  const [text, button] = await boxes(".vexa-proactive-error", "span", "button");
  assertBeside(text, button, "notices error row");
  await screenshot("notices-error-row");

  await clickMenuEntry("Novo assunto");
  const strip = await until("the new-task strip", () => boxes(".vexa-continuity-active", "div", "button"));
  assertBeside(strip[0], strip[1], "new-task strip");
});

test("the settings header is a row; the update panel's icon tile sits beside its title", async () => {
  await clickMenuEntry("Conta e atualizações");
  const [titles, done] = await until("the settings header", () =>
    boxes(".vexa-connection-settings__header", "div", "button"));
  assertBeside(titles, done, "settings header");
  await screenshot("settings-open");

  const updates = await until("the updates section", async () =>
    (await driver.findElements(By.xpath("//details[.//section[contains(@class,'vexa-update')]]/summary")))[0]);
  await until("the release found", async () => (await updates.getText()).includes("Uma nova versão está pronta"), 20000);
  await updates.click();
  const [tile, heading] = await until("the update heading", () =>
    boxes(".vexa-update__heading", ".vexa-update__icon", "div"));
  assert.deepEqual([Math.round(tile.width), Math.round(tile.height)], [31, 31]);
  assertBeside(tile, heading, "update heading");
  await driver.executeScript("document.querySelector('.vexa-update').scrollIntoView({ block: 'center' })");
  await screenshot("update-panel");
});
