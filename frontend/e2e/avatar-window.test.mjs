// The avatar window: the page with the shell's label "avatar", shown at the window's 96 x 108.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { openBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await openBrowser();
});
after(() => browser?.close());

const avatarShell = {
  label: "avatar",
  responses: { open_main_from_avatar: { ok: null } },
};

async function openAvatarWindow() {
  await browser.openWindow({ shell: avatarShell, width: 96, height: 108 });
  await browser.find(".vexa-avatar-float");
}

function emit(event, payload) {
  return browser.driver.executeScript(
    (name, value) => window.__fakeShell.emit(name, value),
    event,
    payload,
  );
}

test("the avatar view fills the 96 x 108 window on a transparent ground", async () => {
  await openAvatarWindow();
  const layout = await browser.driver.executeScript(() => {
    // Layout boxes, not the drawn ones: the character breathes and the button lifts on hover.
    const box = (selector) => {
      const element = document.querySelector(selector);
      let [x, y] = [0, 0];
      for (let at = element; at !== null; at = at.offsetParent) {
        x += at.offsetLeft;
        y += at.offsetTop;
      }
      return { x, y, width: element.offsetWidth, height: element.offsetHeight };
    };
    const root = document.documentElement;
    return {
      mainView: document.querySelector(".vexa-shell") !== null,
      bodyClass: document.body.classList.contains("vexa-avatar-window"),
      body: box("body"),
      scroll: [root.scrollWidth, root.scrollHeight],
      backgrounds: [root, document.body, document.querySelector(".vexa-avatar-float")].map(
        (element) => getComputedStyle(element).backgroundColor,
      ),
      button: box(".vexa-avatar-float__button"),
      character: box(".vexa-avatar-float__button .vexa-avatar"),
      drag: box(".vexa-avatar-float__drag"),
      label: (({ x, y, width, height }) => ({ x, y, width, height }))(
        document.querySelector(".vexa-avatar-float__label").getBoundingClientRect(),
      ),
      labelText: document.querySelector(".vexa-avatar-float__label").textContent,
      hintOpacity: getComputedStyle(document.querySelector(".vexa-avatar-float__hint")).opacity,
      characterSize: getComputedStyle(document.querySelector(".vexa-avatar")).getPropertyValue("--vexa-size").trim(),
    };
  });
  assert.equal(layout.mainView, false);
  assert.equal(layout.bodyClass, true);
  assert.deepEqual(layout.body, { x: 0, y: 0, width: 96, height: 108 });
  assert.deepEqual(layout.scroll, [96, 108]);
  assert.deepEqual(layout.backgrounds, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
  // The 72 px button sits in the middle of the window with the 64 px character in it.
  assert.equal(layout.button.width, 72);
  assert.equal(layout.button.height, 72);
  assert.equal(layout.button.x + layout.button.width / 2, 48);
  assert.equal(layout.button.y + layout.button.height / 2, 54);
  assert.equal(layout.character.width, 64);
  assert.equal(layout.characterSize, "64px");
  assert.deepEqual(layout.drag, { x: 2, y: 2, width: 92, height: 104 });
  // The name tag is centred 8 px above the bottom edge, inside the window.
  assert.equal(layout.labelText, "Zelvo Bot");
  assert.equal(layout.label.y + layout.label.height, 100);
  assert.ok(Math.abs(layout.label.x + layout.label.width / 2 - 48) <= 0.5);
  assert.ok(layout.label.x >= 0 && layout.label.x + layout.label.width <= 96);
  assert.equal(layout.hintOpacity, "0");

  await browser.screenshot("avatar-window");
});

test("keyboard focus on the avatar swaps the name tag for the hint", async () => {
  await openAvatarWindow();
  await browser.driver.actions().sendKeys(Key.TAB).perform();
  await browser.waitFor(
    () => document.activeElement?.classList.contains("vexa-avatar-float__button"),
    "Tab did not reach the avatar button",
  );
  await browser.waitFor(
    () => getComputedStyle(document.querySelector(".vexa-avatar-float__hint")).opacity === "1",
    "the hint did not appear on keyboard focus",
  );
  const label = await browser.driver.executeScript(
    () => getComputedStyle(document.querySelector(".vexa-avatar-float__label")).opacity,
  );
  assert.equal(label, "0");
});

test("the avatar follows the visual-state events and ignores unknown states", async () => {
  await openAvatarWindow();
  await browser.waitFor(
    () => window.__fakeShell.emit("vexa-avatar-visual-state", "ready") > 0,
    "the avatar view does not listen to its visual state",
  );
  const states = [
    ["thinking", "thinking"],
    ["listening", "listening"],
    ["sleeping", "listening"],
    ["", "listening"],
    [7, "listening"],
    ["error", "error"],
    ["ready", "ready"],
  ];
  for (const [payload, expected] of states) {
    await emit("vexa-avatar-visual-state", payload);
    await browser.waitFor(
      (state) => document.querySelector(`.vexa-avatar-float__button .vexa-avatar--${state}`) !== null,
      `payload ${JSON.stringify(payload)} should leave the character "${expected}"`,
      2000,
      expected,
    );
  }
  await emit("vexa-avatar-visual-state", "thinking");
  await browser.find(".vexa-avatar--thinking");
  const orbits = await browser.driver.executeScript(() =>
    [".vexa-avatar__orbit--one", ".vexa-avatar__orbit--two"].map((selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return [style.animationName, style.animationDuration, style.animationDirection];
    }),
  );
  assert.deepEqual(orbits, [
    ["vexa-spin", "1.35s", "normal"],
    ["vexa-spin", "1.8s", "reverse"],
  ]);
});

// The breathing and the halo's pulse keep the stylesheet's keyframes, periods and easing, but the
// engine holds them paused and the page's clock moves them on a few times a second; the thinking
// look's fast motions run by themselves.
test("the slow motions are moved on by the page's clock, the thinking look's run freely", async () => {
  await openAvatarWindow();
  const motions = () =>
    browser.driver.executeScript(() =>
      [".vexa-avatar-float__button .vexa-avatar", ".vexa-avatar-float__button .vexa-avatar__halo"].map((selector) => {
        const animation = document.querySelector(selector).getAnimations()[0];
        const timing = animation.effect.getTiming();
        return {
          name: animation.animationName,
          duration: timing.duration,
          easing: getComputedStyle(document.querySelector(selector)).animationTimingFunction,
          endless: timing.iterations === Infinity,
          playState: animation.playState,
          time: animation.currentTime,
        };
      }),
    );
  const first = await motions();
  assert.deepEqual(
    first.map(({ name, duration, easing, endless, playState }) => [name, duration, easing, endless, playState]),
    [
      ["vexa-breathe", 3200, "ease-in-out", true, "paused"],
      ["vexa-glow", 2900, "ease-in-out", true, "paused"],
    ],
  );
  // Moved on while held paused: the engine draws no frame of them by itself.
  await browser.waitFor(
    (before) =>
      [".vexa-avatar-float__button .vexa-avatar", ".vexa-avatar-float__button .vexa-avatar__halo"].every((selector) => {
        const animation = document.querySelector(selector).getAnimations()[0];
        return animation.playState === "paused" && animation.currentTime >= before + 500;
      }),
    "the clock does not move the slow motions on",
    5000,
    Math.max(...first.map((motion) => motion.time)),
  );

  await browser.waitFor(
    () => window.__fakeShell.emit("vexa-avatar-visual-state", "thinking") > 0,
    "the avatar view does not listen to its visual state",
  );
  await browser.find(".vexa-avatar-float__button .vexa-avatar--thinking");
  const halo = await browser.waitFor(
    () => {
      const animation = document.querySelector(".vexa-avatar-float__button .vexa-avatar__halo").getAnimations()[0];
      return animation.playState === "running" && { duration: animation.effect.getTiming().duration };
    },
    "the thinking halo does not run",
  );
  assert.deepEqual(halo, { duration: 920 });

  await emit("vexa-avatar-visual-state", "ready");
  await browser.waitFor(
    () => {
      const animation = document.querySelector(".vexa-avatar-float__button .vexa-avatar__halo").getAnimations()[0];
      const time = animation.currentTime;
      return animation.playState === "paused" && new Promise((resolve) => setTimeout(() => resolve(animation.currentTime > time), 600));
    },
    "the halo is not moved on by the clock again",
  );
});

test("a notice event marks the avatar as noticing", async () => {
  await openAvatarWindow();
  await browser.waitFor(
    () => window.__fakeShell.emit("vexa-avatar-notice", null) > 0,
    "the avatar view does not listen to notices",
  );
  const float = await browser.driver.findElement(By.css(".vexa-avatar-float"));
  await browser.driver.wait(async () => (await float.getAttribute("class")).includes("is-noticing"), 2000);
  const animation = await browser.driver.executeScript(
    () => getComputedStyle(document.querySelector(".vexa-avatar-float__button")).animationName,
  );
  assert.equal(animation, "vexa-avatar-notice");
  await browser.screenshot("avatar-window-noticing");
});

test("a click on the avatar asks the shell to open the chat window", async () => {
  await openAvatarWindow();
  await (await browser.find(".vexa-avatar-float__button")).click();
  await browser.waitFor(
    () => window.__fakeShell.commands().includes("open_main_from_avatar"),
    "open_main_from_avatar was not invoked",
  );
});
