// With the system asking for reduced motion (GTK's animations turned off), nothing moves.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser({ reducedMotion: true });
});
after(() => browser?.close());

test("the chat panel shows at once and the characters stand still", async () => {
  await browser.openWindow({ width: 430, height: 680 });
  await browser.find(".vexa-shell");
  // Cut to 0.01 ms and played once, every animation ends within a frame or two.
  await browser.waitFor(
    () => document.getAnimations().every((animation) => animation.playState !== "running"),
    "an animation keeps running",
    2000,
  );
  const motion = await browser.driver.executeScript(() => {
    const shell = document.querySelector(".vexa-shell");
    return {
      reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
      shell: [getComputedStyle(shell).animationName, getComputedStyle(shell).animationDuration],
      characters: [...document.querySelectorAll(".vexa-avatar, .vexa-avatar__halo")].map(
        (element) => getComputedStyle(element).animationDuration,
      ),
    };
  });
  assert.equal(motion.reduced, true);
  assert.deepEqual(motion.shell, ["vexa-enter", "0.00001s"]);
  assert.ok(motion.characters.length > 0);
  assert.ok(motion.characters.every((duration) => duration === "0.00001s"), motion.characters.join());
});

test("a notice shows the still amber glow on the avatar", async () => {
  await browser.openWindow({ shell: { label: "avatar" }, width: 96, height: 108 });
  await browser.find(".vexa-avatar-float");
  await browser.waitFor(
    () => window.__fakeShell.emit("vexa-avatar-notice", null) > 0,
    "the avatar view does not listen to notices",
  );
  await browser.find(".vexa-avatar-float.is-noticing");
  // The 0.01 ms reaction ends on the next frame; the still glow stays while the mark is set.
  await browser.driver.executeAsyncScript((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const glow = await browser.driver.executeScript(() => ({
    filter: getComputedStyle(document.querySelector(".vexa-avatar-float__button")).filter,
    noticing: document.querySelector(".vexa-avatar-float").classList.contains("is-noticing"),
  }));
  assert.equal(glow.noticing, true);
  assert.match(glow.filter, /^brightness\(1\.12\) drop-shadow\(rgba\(255, 214, 140, 0\.75\) 0px 0px 12px\)$/);
  await browser.screenshot("avatar-window-noticing-reduced-motion");
});
