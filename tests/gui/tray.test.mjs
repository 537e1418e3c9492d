// The tray as a tray host sees it. A stub StatusNotifierWatcher on the test session bus takes the
// item's registration and makes a host's calls against the real application: the item's
// properties, Activate (a left click), and the menu read and clicked through dbusmenu.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import zlib from "node:zlib";
import { appNameOwned, endChild, until, visibleMain } from "./harness.mjs";

const env = process.env;
const ITEM = "org.kde.StatusNotifierItem";
const MENU = "com.canonical.dbusmenu";

// The program as a person starts it, once the previous instance has let go of its name.
async function startApp(extraEnv = {}) {
  await until("the previous instance gone", () => !appNameOwned(), 30000);
  const child = spawn(env.ZELVO_GUI_APP, [], { env: { ...env, ...extraEnv }, stdio: ["ignore", "inherit", "inherit"] });
  child.ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  await until("main on screen", visibleMain, 30000);
  return child;
}

class TrayHost {
  static async start() {
    const host = new TrayHost(spawn(env.ZELVO_GUI_TRAY_HOST, [], { stdio: ["pipe", "pipe", "inherit"] }));
    await until("the watcher's name", () => host.events.some((line) => line.event === "ready"));
    return host;
  }

  constructor(process) {
    this.process = process;
    this.events = [];
    this.answers = new Map();
    this.next = 0;
    this.ended = new Promise((resolve) => process.on("exit", resolve));
    readline.createInterface({ input: process.stdout }).on("line", (text) => {
      const line = JSON.parse(text);
      if (line.event) this.events.push(line);
      else this.answers.set(line.id, line);
    });
  }

  registration() {
    return until("the item's registration", () => this.events.find((line) => line.event === "registered"));
  }

  async call(destination, objectPath, iface, method, args) {
    const id = String(++this.next);
    this.process.stdin.write([id, destination, objectPath, iface, method, args].join("\t") + "\n");
    const answer = await until(`the answer to ${method}`, () => this.answers.get(id), 20000);
    if (!answer.ok) throw new Error(`${method}: ${answer.error}`);
    return answer.value;
  }

  async end() {
    this.process.stdin.end();
    await this.ended;
  }
}

// The item's properties, read as a host reads them.
async function itemProperties(host, service) {
  const [properties] = await host.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll", `('${ITEM}',)`);
  return properties;
}

// The menu's entries in order, each with the properties a host draws it from.
async function menuEntries(host, service, menuPath) {
  const [, [, , children]] = await host.call(service, menuPath, MENU, "GetLayout", "(0, -1, @as [])");
  return children.map(([id, properties, submenu]) => ({ id, properties, submenu }));
}

function clickEntry(host, service, menuPath, id) {
  return host.call(service, menuPath, MENU, "Event", `(${id}, 'clicked', <int32 0>, uint32 0)`);
}

// WCAG's relative luminance and contrast ratio.
function luminance([r, g, b]) {
  const linear = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
function contrast(a, b) {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

// The pixmap (ARGB32, network byte order) laid over a bar's colour.
function over(pixmap, background) {
  const [width, height, argb] = pixmap;
  const rgb = [];
  for (let i = 0; i < width * height; i++) {
    const alpha = argb[i * 4] / 255;
    rgb.push([1, 2, 3].map((c, k) => Math.round(argb[i * 4 + c] * alpha + background[k] * (1 - alpha))));
  }
  return rgb;
}

function boundingBox(width, cells) {
  const xs = cells.map((i) => i % width);
  const ys = cells.map((i) => Math.floor(i / width));
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

// A picture of the icon on a bar, kept with the test's artifacts.
function writePng(file, width, height, rgb) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(zlib.crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  rgb.forEach((pixel, i) => rows.set(pixel, Math.floor(i / width) * (width * 3 + 1) + 1 + (i % width) * 3));
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]));
}

let folder;
let host;
let app;
let item;
let properties;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelvo-tray-"));
  host = await TrayHost.start();
  app = await startApp();
  item = await host.registration();
  properties = await itemProperties(host, item.service);
});

after(async () => {
  await endChild(app);
  await host?.end();
  fs.rmSync(folder, { recursive: true, force: true });
});

test("the item registers under a name of its own and describes itself", () => {
  assert.match(item.service, /^org\.kde\.StatusNotifierItem-\d+-1$/);
  assert.equal(item.service, `org.kde.StatusNotifierItem-${app.pid}-1`);
  const { Id, Category, Title, Status, ItemIsMenu, ToolTip } = properties;
  assert.deepEqual({ Id, Category, Title, Status, ItemIsMenu }, {
    Id: "vexa-tray",
    Category: "ApplicationStatus",
    Title: "Zelvo Bot Desktop",
    Status: "Active",
    ItemIsMenu: false,
  });
  // (icon name, icon pixmaps, title, description)
  assert.equal(ToolTip[2], "Zelvo Bot Desktop");
});

test("the icon is drawn from memory and stands out on light and dark bars", () => {
  assert.equal(properties.IconName, "");
  assert.equal(properties.IconPixmap.length, 1);
  const pixmap = properties.IconPixmap[0];
  const [width, height, argb] = pixmap;
  assert.deepEqual([width, height, argb.length], [128, 128, 128 * 128 * 4]);
  const pixel = (x, y) => argb.slice((y * width + x) * 4, (y * width + x + 1) * 4);
  // Alpha comes first: a clear corner, a light forehead, a dark eye.
  assert.equal(pixel(0, 0)[0], 0);
  assert.ok(pixel(64, 30)[0] === 255 && pixel(64, 30)[1] > 200, `forehead ${pixel(64, 30)}`);
  assert.ok(pixel(47, 56)[0] === 255 && pixel(47, 56)[1] < 60, `eye ${pixel(47, 56)}`);

  const drawn = [...Array(width * height).keys()].filter((i) => argb[i * 4] >= 128);
  const glyph = boundingBox(width, drawn);
  const bars = [
    ["white", [255, 255, 255]],
    ["light-grey", [246, 245, 244]],
    ["dark-grey", [48, 48, 48]],
    ["black", [0, 0, 0]],
  ];
  for (const [name, background] of bars) {
    const shown = over(pixmap, background);
    if (env.ZELVO_GUI_ARTIFACTS) writePng(path.join(env.ZELVO_GUI_ARTIFACTS, `tray-on-${name}.png`), width, height, shown);
    const standing = drawn.filter((i) => contrast(shown[i], background) >= 3);
    // The shape reads: a good share of it contrasts with the bar, across most of its width and
    // height.
    assert.ok(standing.length >= drawn.length / 5, `${name}: ${standing.length} of ${drawn.length} pixels stand out`);
    const box = boundingBox(width, standing);
    const spans = [0, 1].map((k) => (box[k + 2] - box[k]) / (glyph[k + 2] - glyph[k]));
    assert.ok(spans.every((span) => span >= 0.85), `${name}: ${box} within ${glyph}`);
  }
});

test("the menu holds the five entries, quit last after a separator, none with an accelerator", async () => {
  assert.equal(properties.Menu, "/MenuBar");
  const entries = await menuEntries(host, item.service, properties.Menu);
  const seen = entries.map(({ properties: p, submenu }) => [
    p.type ?? "standard",
    p.label ?? null,
    p.enabled ?? true,
    p.visible ?? true,
    "shortcut" in p,
    submenu.length,
  ]);
  assert.deepEqual(seen, [
    ["standard", "Abrir Zelvo Bot", true, true, false, 0],
    ["standard", "Recolher Zelvo Bot", true, true, false, 0],
    ["standard", "Atalho: Ctrl + Alt + Shift + Espa\u00e7o", false, true, false, 0],
    ["separator", null, true, true, false, 0],
    ["standard", "Sair do Zelvo Bot", true, true, false, 0],
  ]);
});

test("a left click shows main and never hides it; each menu entry acts", async () => {
  const [show, hide, shortcut, , quit] = (await menuEntries(host, item.service, properties.Menu)).map((entry) => entry.id);
  const activate = () => host.call(item.service, "/StatusNotifierItem", ITEM, "Activate", "(0, 0)");

  await clickEntry(host, item.service, properties.Menu, hide);
  await until("main hidden by the menu", () => !visibleMain());
  await activate();
  await until("main shown by a left click", visibleMain);
  await activate();
  // Activate answers once the window was asked to show; a further round trip, and it is still up.
  await itemProperties(host, item.service);
  assert.ok(visibleMain(), "a second left click hid main");

  await clickEntry(host, item.service, properties.Menu, hide);
  await until("main hidden by the menu", () => !visibleMain());
  await clickEntry(host, item.service, properties.Menu, show);
  await until("main shown by the menu", visibleMain);
  await clickEntry(host, item.service, properties.Menu, shortcut);
  await itemProperties(host, item.service);
  assert.ok(visibleMain());

  // The answer to the last click may or may not leave before the process ends.
  await clickEntry(host, item.service, properties.Menu, quit).catch(() => {});
  assert.deepEqual(await app.ended, { code: 0, signal: null });
});

test("without a writable runtime folder or a watcher the program starts; a later watcher gets the item", async () => {
  await host.end();
  host = undefined;
  const notAFolder = path.join(folder, "file");
  fs.writeFileSync(notAFolder, "");
  app = await startApp({ XDG_RUNTIME_DIR: path.join(notAFolder, "runtime") });

  host = await TrayHost.start();
  item = await host.registration();
  assert.equal(item.service, `org.kde.StatusNotifierItem-${app.pid}-1`);
  properties = await itemProperties(host, item.service);
  assert.equal(properties.Id, "vexa-tray");
  const [, , , , quit] = (await menuEntries(host, item.service, properties.Menu)).map((entry) => entry.id);
  await clickEntry(host, item.service, properties.Menu, quit).catch(() => {});
  assert.deepEqual(await app.ended, { code: 0, signal: null });
});
