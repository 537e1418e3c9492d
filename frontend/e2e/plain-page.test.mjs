// The page in a plain browser: the main view only, no command, local preview replies.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Key } from "selenium-webdriver";
import { openBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(() => browser?.close());

// The chat window's default size.
async function loadPlainPage() {
  await browser.openWindow({ width: 430, height: 680 });
  await browser.find(".vexa-shell");
}

test("outside the shell the page shows the main view with the transparent window look", async () => {
  await loadPlainPage();
  const look = await browser.driver.executeScript(() => {
    const shell = document.querySelector(".vexa-shell");
    const style = getComputedStyle(shell);
    return {
      hasShell: "__ZELVO_SHELL__" in window,
      avatarView: document.querySelector(".vexa-avatar-float") !== null,
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      htmlBackground: getComputedStyle(document.documentElement).backgroundColor,
      shellHeight: shell.offsetHeight,
      viewportHeight: innerHeight,
      radius: style.borderTopLeftRadius,
      pill: document.querySelector(".vexa-local-pill")?.textContent.trim(),
      name: document.querySelector(".vexa-titlebar__identity strong")?.textContent,
      status: document.querySelector(".vexa-status")?.textContent.trim(),
    };
  });
  assert.equal(look.hasShell, false);
  assert.equal(look.avatarView, false);
  assert.equal(look.bodyBackground, "rgba(0, 0, 0, 0)");
  assert.equal(look.htmlBackground, "rgba(0, 0, 0, 0)");
  assert.equal(look.shellHeight, look.viewportHeight);
  assert.equal(look.radius, "20px");
  assert.equal(look.name, "Zelvo Bot Desktop");
  assert.equal(look.pill, "Entrar");
  assert.equal(look.status, "Pronto");
  await browser.screenshot("main-plain");
});

test("a message sent outside the shell gets the local preview reply after 520 ms", async () => {
  await loadPlainPage();
  const input = await browser.find("#vexa-message");
  await input.sendKeys("Olá, tudo bem?");
  // Send and watch in the page, so the delay is measured without the driver's round trips.
  const seen = await browser.driver.executeAsyncScript((done) => {
    const started = performance.now();
    const seen = { pendingBadge: null, thinking: null, replyAfterMs: null };
    const reply = "Conecte sua conta Zelvo Bot para enviar uma mensagem.";
    const check = () => {
      const user = [...document.querySelectorAll(".vexa-message--user")].pop();
      if (seen.pendingBadge === null && user) {
        seen.pendingBadge = user.querySelector(".vexa-message__delivery--processing")?.textContent ?? "";
        seen.thinking = document.querySelector(".vexa-status")?.textContent.trim();
      }
      const replies = [...document.querySelectorAll(".vexa-message--vexa .vexa-message__content")];
      if (replies.some((element) => element.textContent.includes(reply))) {
        seen.replyAfterMs = performance.now() - started;
        observer.disconnect();
        done(seen);
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    setTimeout(() => done(seen), 4000);
    document.querySelector(".vexa-composer__submit").click();
  });
  assert.equal(seen.pendingBadge, "Solicitação em processamento no Zelvo Bot");
  assert.equal(seen.thinking, "Pensando");
  assert.ok(seen.replyAfterMs !== null, "the preview reply never came");
  assert.ok(seen.replyAfterMs >= 500 && seen.replyAfterMs < 1500, `reply after ${seen.replyAfterMs} ms`);

  const after = await browser.driver.executeScript(() => ({
    userText: [...document.querySelectorAll(".vexa-message--user")].pop()?.textContent,
    badges: document.querySelectorAll(".vexa-message__delivery").length,
    feedback: document.querySelector(".vexa-chat-feedback")?.textContent,
    composer: document.querySelector("#vexa-message").value,
    status: document.querySelector(".vexa-status")?.textContent.trim(),
  }));
  assert.match(after.userText, /Olá, tudo bem\?/);
  assert.equal(after.badges, 0);
  assert.equal(after.feedback, "Resposta recebida.");
  assert.equal(after.composer, "");
  assert.equal(after.status, "Pronto");
  assert.deepEqual(await browser.overflowingElements(), []);
  await browser.screenshot("main-plain-reply");
});

test("Enter sends and Shift+Enter breaks the line", async () => {
  await loadPlainPage();
  const input = await browser.find("#vexa-message");
  await input.sendKeys("primeira");
  // WebKitWebDriver keeps a chord's Shift held, so press and release it explicitly.
  await browser.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
  await input.sendKeys("segunda");
  assert.equal(await input.getAttribute("value"), "primeira\nsegunda");
  await input.sendKeys(Key.ENTER);
  await browser.waitFor(
    () => [...document.querySelectorAll(".vexa-message--user")].some((m) => m.textContent.includes("segunda")),
    "the message was not sent",
  );
  assert.equal(await input.getAttribute("value"), "");
});

test("the hide buttons collapse the frame to the launcher strip and the launcher expands it", async () => {
  await loadPlainPage();
  const collapse = await browser.find('button[aria-label="Recolher Zelvo Bot"]');
  await collapse.click();
  const launcher = await browser.find(".vexa-launcher");
  const strip = await browser.driver.executeScript(() => {
    // Layout sizes: the collapsed panel plays its entrance again.
    const shell = document.querySelector(".vexa-shell--collapsed");
    const style = getComputedStyle(shell);
    return {
      width: shell.offsetWidth,
      height: shell.offsetHeight,
      viewportHeight: innerHeight,
      corners: [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomRightRadius, style.borderBottomLeftRadius],
      label: document.querySelector(".vexa-launcher").textContent.trim(),
      character: document.querySelector(".vexa-launcher .vexa-avatar").offsetWidth,
    };
  });
  assert.equal(strip.width, 96);
  assert.equal(strip.height, strip.viewportHeight);
  assert.deepEqual(strip.corners, ["0px", "20px", "20px", "0px"]);
  assert.equal(strip.label, "Zelvo Bot");
  assert.equal(strip.character, 52);
  await browser.screenshot("main-plain-collapsed");

  await launcher.click();
  await browser.find(".vexa-titlebar");
  await (await browser.find('button[aria-label="Fechar Zelvo Bot"]')).click();
  await browser.find(".vexa-launcher");
});

test("low windows hide the intro's subtitle and tighten the spacing", async () => {
  const sizes = [
    { height: 680, subtitle: "block", gap: "18px", workspaceTop: "20px", composer: ["14px", "15px"] },
    { height: 591, subtitle: "block", gap: "18px", workspaceTop: "20px", composer: ["14px", "15px"] },
    { height: 590, subtitle: "none", gap: "14px", workspaceTop: "16px", composer: ["11px", "11px"] },
    { height: 520, subtitle: "none", gap: "14px", workspaceTop: "16px", composer: ["11px", "11px"] },
  ];
  for (const size of sizes) {
    await browser.openWindow({ width: 430, height: size.height });
    await browser.find(".vexa-intro__subtitle");
    const layout = await browser.driver.executeScript(() => {
      const workspace = getComputedStyle(document.querySelector(".vexa-workspace"));
      const composer = getComputedStyle(document.querySelector(".vexa-composer-section"));
      return {
        height: innerHeight,
        subtitle: getComputedStyle(document.querySelector(".vexa-intro__subtitle")).display,
        gap: workspace.rowGap,
        workspaceTop: workspace.paddingTop,
        composer: [composer.paddingTop, composer.paddingBottom],
      };
    });
    assert.deepEqual(layout, { ...size, height: size.height });
  }
  await browser.screenshot("main-plain-low-window");
});
