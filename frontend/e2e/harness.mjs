// Shared set-up of the page tests: a loopback server for the built page, a WebKitWebDriver
// server, and one MiniBrowser session per test file.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { until, By } from "selenium-webdriver";
import { startWebDriverSession, takeScreenshot } from "./processes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const distDir = path.resolve(here, "../dist");
export const artifactsDir = path.join(here, "artifacts");

const miniBrowserCandidates = [
  "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
  "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
  "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
];

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

// The built page, optionally with the scripted shell placed before every other script, and a
// frame page that shows a page at a fixed size (the avatar window's 96 x 108).
function startPageServer() {
  if (!existsSync(path.join(distDir, "index.html"))) {
    throw new Error(`no built page in ${distDir}: run "npm run build" first`);
  }
  const page = readFileSync(path.join(distDir, "index.html"), "utf8");
  const fakeShell = readFileSync(path.join(here, "fake-shell.js"));
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const send = (status, type, body) => {
      response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
      response.end(body);
    };
    if (url.pathname === "/" || url.pathname === "/index.html") {
      const body = url.searchParams.has("shell")
        ? page.replace("<head>", '<head>\n    <script src="/e2e/fake-shell.js"></script>')
        : page;
      return send(200, contentTypes[".html"], body);
    }
    if (url.pathname === "/e2e/fake-shell.js") return send(200, contentTypes[".js"], fakeShell);
    if (url.pathname === "/e2e/frame") {
      const width = Number(url.searchParams.get("width"));
      const height = Number(url.searchParams.get("height"));
      const src = url.searchParams.get("src") ?? "/";
      const body =
        '<!doctype html><html><head><meta name="color-scheme" content="dark"><style>' +
        "html,body{margin:0;height:100%}" +
        "body{display:grid;place-items:center;background:repeating-conic-gradient(#3a4a44 0 25%,#202a26 0 50%) 0 0/16px 16px}" +
        "iframe{border:0;display:block;background:transparent}" +
        `</style></head><body><iframe id="window" width="${width}" height="${height}" ` +
        `allowtransparency="true" src="${src.replaceAll('"', "&quot;")}"></iframe></body></html>`;
      return send(200, contentTypes[".html"], body);
    }
    const file = path.join(distDir, path.normalize(url.pathname));
    if (url.pathname.startsWith("/assets/") && file.startsWith(distDir) && existsSync(file)) {
      return send(200, contentTypes[path.extname(file)] ?? "application/octet-stream", readFileSync(file));
    }
    send(404, "text/plain", "not found");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// GTK settings for the browser: WebKitGTK answers "prefers-reduced-motion" from GTK's
// animation setting.
function gtkConfigHome(reducedMotion) {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-e2e-"));
  mkdirSync(path.join(home, "gtk-3.0"));
  writeFileSync(
    path.join(home, "gtk-3.0", "settings.ini"),
    `[Settings]\ngtk-enable-animations=${reducedMotion ? 0 : 1}\n`,
  );
  return home;
}

// Starts everything one test file needs; `close` undoes it.
export async function openBrowser({ reducedMotion = false } = {}) {
  if (!process.env.DISPLAY) {
    throw new Error("no X display: run the page tests through `npm run test:e2e` (it starts Xvfb)");
  }
  const binary = miniBrowserCandidates.find((candidate) => existsSync(candidate));
  if (binary === undefined) throw new Error("MiniBrowser not found (Debian package libwebkit2gtk-4.1-0)");
  mkdirSync(artifactsDir, { recursive: true });

  const server = await startPageServer();
  const baseUrl = `http://127.0.0.1:${server.address().port}`;
  const configHome = gtkConfigHome(reducedMotion);
  let session;
  try {
    session = await startWebDriverSession({
      binary,
      args: ["--automation"],
      capabilities: { browserName: "MiniBrowser" },
      env: {
        ...process.env,
        XDG_CONFIG_HOME: configHome,
        // The program's views never composite with GL (hardware acceleration "never").
        // MiniBrowser would, through Mesa's software renderer under Xvfb, a path that has crashed
        // there.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        // The test bus has no accessibility bus, and the page tests need none.
        NO_AT_BRIDGE: "1",
      },
    });
  } catch (error) {
    server.close();
    rmSync(configHome, { recursive: true, force: true });
    throw error;
  }
  const { driver } = session;

  const browser = {
    driver,
    baseUrl,
    // The page with the scripted shell configured by `shell`, or the plain page without one.
    pageUrl(shell) {
      return shell === undefined
        ? `${baseUrl}/`
        : `${baseUrl}/?shell=${encodeURIComponent(JSON.stringify(shell))}`;
    },
    frameUrl(src, width, height) {
      return `${baseUrl}/e2e/frame?width=${width}&height=${height}&src=${encodeURIComponent(src)}`;
    },
    // Loads the page (with the scripted shell when `shell` is given) into a frame of the window's
    // size and enters the frame. MiniBrowser's own window cannot be made as narrow as the chat
    // window, and a frame also shows the page's transparency over a checkered ground.
    async openWindow({ shell, width, height }) {
      await driver.switchTo().defaultContent();
      await driver.get(this.frameUrl(this.pageUrl(shell), width, height));
      const frame = await driver.wait(until.elementLocated(By.css("#window")), 5000);
      await driver.switchTo().frame(frame);
      await driver.wait(until.elementLocated(By.css("#root > *")), 5000, "the page rendered nothing");
      this.frame = frame;
      return frame;
    },
    // Saves a picture of the browser's view, the window frame on its checkered ground, under
    // e2e/artifacts/. (WebKit's element screenshot of the frame drops composited layers.)
    async screenshot(name) {
      // Let the character image decode, the 0.2 s entrance and transitions end, and a frame paint:
      // the snapshot otherwise shows the frame before the last change.
      await driver.wait(
        () => driver.executeScript(() => [...document.images].every((image) => image.complete)),
        5000,
      );
      await driver.executeAsyncScript((done) => {
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 250);
      });
      await driver.switchTo().defaultContent();
      try {
        const png = await takeScreenshot(driver);
        writeFileSync(path.join(artifactsDir, `${name}.png`), png, "base64");
      } finally {
        await driver.switchTo().frame(this.frame);
      }
    },
    find(css) {
      return driver.wait(until.elementLocated(By.css(css)), 5000, `no element ${css}`);
    },
    async findByText(css, text, timeoutMs = 5000) {
      return driver.wait(
        async () => {
          for (const element of await driver.findElements(By.css(css))) {
            if ((await element.getText()).includes(text)) return element;
          }
          return null;
        },
        timeoutMs,
        `no ${css} reading "${text}"`,
      );
    },
    // Waits until `script` (a function body run in the page) returns a truthy value.
    waitFor(script, message, timeoutMs = 5000, ...args) {
      return driver.wait(() => driver.executeScript(script, ...args), timeoutMs, message);
    },
    // Class names of the chat frame's elements that reach past the panel's right edge.
    overflowingElements() {
      return driver.executeScript(() => {
        const shell = document.querySelector(".vexa-shell");
        const right = shell.getBoundingClientRect().right;
        return [...shell.querySelectorAll("*")]
          .filter((element) => element.getBoundingClientRect().right > right + 0.5)
          .map((element) => element.getAttribute("class") ?? element.tagName);
      });
    },
    shellCalls() {
      return driver.executeScript("return window.__fakeShell.calls");
    },
    // Quits the session and ends the browser with every process it started, crashed or not.
    async close() {
      try {
        await session.end();
      } finally {
        server.close();
        rmSync(configHome, { recursive: true, force: true });
      }
    },
  };
  return browser;
}

export { By, until };
