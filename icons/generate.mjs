#!/usr/bin/env node
// Draws the character and the tray mark, and writes every image the project ships:
//   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.icns, icons/icon.ico,
//   icons/tray.png and frontend/src/assets/vexa-character.png.
// Needs only Node.js; the output is the same byte for byte on every run.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, "..");

// ---- Shapes, in a unit square with y growing downwards. Each answers "is (x, y) inside?".

function roundedRect(x0, y0, x1, y1, r) {
  return (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const dx = Math.max(x0 + r - x, 0, x - (x1 - r));
    const dy = Math.max(y0 + r - y, 0, y - (y1 - r));
    return dx * dx + dy * dy <= r * r;
  };
}

function ellipse(cx, cy, rx, ry) {
  return (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
}

function superellipse(cx, cy, rx, ry, n) {
  return (x, y) => Math.abs((x - cx) / rx) ** n + Math.abs((y - cy) / ry) ** n <= 1;
}

const and = (...shapes) => (x, y) => shapes.every((s) => s(x, y));
const not = (shape) => (x, y) => !shape(x, y);

function hex(rgb, alpha = 1) {
  const n = Number.parseInt(rgb.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

function mix(a, b, t) {
  return a.map((v, i) => v + (b[i] - v) * t);
}

// ---- The character: a rounded square with a turquoise upper band, a white face, two dark eyes,
// pink cheeks and a small open mouth, on a transparent background.

const body = roundedRect(0.05, 0.05, 0.95, 0.95, 0.25);
// The face's upper edge dips in the middle like a fringe, so the band reads as hair or a cap.
const fringe = (x) => 0.33 + 0.035 * Math.cos((x - 0.5) * 2 * Math.PI * 1.5) ** 2;
const face = and(roundedRect(0.11, 0.31, 0.89, 0.89, 0.17), (x, y) => y >= fringe(x));
const bandTop = hex("#4fe6d3");
const bandBottom = hex("#13a99b");
const faceTop = hex("#ffffff");
const faceBottom = hex("#e8f4f1");

const eyeColour = hex("#1b2630");
const leftEye = ellipse(0.365, 0.545, 0.047, 0.064);
const rightEye = ellipse(0.635, 0.545, 0.047, 0.064);
const leftGlint = ellipse(0.38, 0.522, 0.016, 0.017);
const rightGlint = ellipse(0.65, 0.522, 0.016, 0.017);
const cheekColour = hex("#ff8fab", 0.8);
const leftCheek = ellipse(0.255, 0.655, 0.066, 0.04);
const rightCheek = ellipse(0.745, 0.655, 0.066, 0.04);
// A "D" lying on its flat side: open, not a smile line.
const mouth = and(ellipse(0.5, 0.668, 0.056, 0.06), (_x, y) => y >= 0.668);
const tongue = and(mouth, ellipse(0.5, 0.728, 0.034, 0.022));

function character(x, y) {
  const layers = [];
  if (body(x, y)) layers.push(mix(bandTop, bandBottom, Math.min(1, Math.max(0, (y - 0.05) / 0.35))));
  if (face(x, y)) layers.push(mix(faceTop, faceBottom, Math.max(0, (y - 0.3) / 0.6)));
  if (leftCheek(x, y) || rightCheek(x, y)) layers.push(cheekColour);
  if (leftEye(x, y) || rightEye(x, y)) layers.push(eyeColour);
  if (leftGlint(x, y) || rightGlint(x, y)) layers.push(hex("#ffffff", 0.95));
  if (mouth(x, y)) layers.push(hex("#6e1f33"));
  if (tongue(x, y)) layers.push(hex("#ff7f98"));
  return layers;
}

// ---- The tray mark: a bulging square head with two eyes and a smaller mouth, in a light tone
// with a thin dark outline and dark features, so that it reads on light and on dark bars alike
// (tray hosts draw the image as it is). At 128 px the head spans columns 17 to 110 and rows 13
// to 108; the outline adds 7 px around it, about one pixel at a bar's icon size.

const trayInk = hex("#1c2228");
const trayFill = hex("#f4f6f8");
const trayOutline = 7 / 128;
const trayHead = superellipse(64 / 128, 61 / 128, 47 / 128, 48 / 128, 3.6);
const trayRim = superellipse(64 / 128, 61 / 128, 47 / 128 + trayOutline, 48 / 128 + trayOutline, 3.6);
const trayFace = and(
  trayHead,
  not(ellipse(47 / 128, 56 / 128, 6.5 / 128, 9 / 128)),
  not(ellipse(81 / 128, 56 / 128, 6.5 / 128, 9 / 128)),
  not(ellipse(64 / 128, 81 / 128, 6 / 128, 4.5 / 128)),
);

function tray(x, y) {
  const layers = [];
  if (trayRim(x, y)) layers.push(trayInk);
  if (trayFace(x, y)) layers.push(trayFill);
  return layers;
}

// ---- Rasteriser: 8 x 8 samples a pixel, layers composed "over" in premultiplied form.

function render(scene, size) {
  const samples = 8;
  const rgba = new Uint8Array(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (px + (sx + 0.5) / samples) / size;
          const y = (py + (sy + 0.5) / samples) / size;
          let cr = 0, cg = 0, cb = 0, ca = 0;
          for (const [lr, lg, lb, la] of scene(x, y)) {
            cr = lr * la + cr * (1 - la);
            cg = lg * la + cg * (1 - la);
            cb = lb * la + cb * (1 - la);
            ca = la + ca * (1 - la);
          }
          r += cr; g += cg; b += cb; a += ca;
        }
      }
      const n = samples * samples;
      const o = (py * size + px) * 4;
      const alpha = a / n;
      if (alpha > 0) {
        rgba[o] = Math.round(r / n / alpha);
        rgba[o + 1] = Math.round(g / n / alpha);
        rgba[o + 2] = Math.round(b / n / alpha);
        rgba[o + 3] = Math.round(alpha * 255);
      }
    }
  }
  return rgba;
}

// ---- PNG: 8-bit RGBA, not interlaced, each row with the filter that packs it best.

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function filterRows(rgba, size) {
  const stride = size * 4;
  const out = Buffer.alloc((stride + 1) * size);
  const prev = new Uint8Array(stride);
  for (let y = 0; y < size; y++) {
    const row = rgba.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rgba.subarray((y - 1) * stride, y * stride) : prev;
    let best = null, bestCost = Infinity, bestType = 0;
    for (let type = 0; type < 5; type++) {
      const f = new Uint8Array(stride);
      let cost = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
        const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][type];
        f[i] = (row[i] - predictor) & 255;
        cost += f[i] < 128 ? f[i] : 256 - f[i];
      }
      if (cost < bestCost) { best = f; bestCost = cost; bestType = type; }
    }
    out[y * (stride + 1)] = bestType;
    Buffer.from(best).copy(out, y * (stride + 1) + 1);
  }
  return out;
}

function png(rgba, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit, RGBA, deflate, adaptive filters, not interlaced
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(filterRows(rgba, size), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---- Icon containers holding PNG images.

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((image) => image.data)]);
}

function icns(entries) {
  const parts = entries.map(({ type, data }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "latin1");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "latin1");
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

// ---- Output.

const characterPng = new Map();
for (const size of [16, 32, 48, 128, 256, 512]) {
  characterPng.set(size, png(render(character, size), size));
}

const outputs = {
  "frontend/src/assets/vexa-character.png": characterPng.get(512),
  "icons/32x32.png": characterPng.get(32),
  "icons/128x128.png": characterPng.get(128),
  "icons/128x128@2x.png": characterPng.get(256),
  "icons/icon.ico": ico([16, 32, 48, 256].map((size) => ({ size, data: characterPng.get(size) }))),
  "icons/icon.icns": icns([
    { type: "icp4", data: characterPng.get(16) },
    { type: "icp5", data: characterPng.get(32) },
    { type: "ic07", data: characterPng.get(128) },
    { type: "ic08", data: characterPng.get(256) },
    { type: "ic09", data: characterPng.get(512) },
  ]),
  "icons/tray.png": png(render(tray, 128), 128),
};

for (const [path, data] of Object.entries(outputs)) {
  writeFileSync(join(repo, path), data);
  console.log(`${path}: ${data.length} bytes`);
}
