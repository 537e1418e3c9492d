// The characters' slow endless motions (breathing, the halo's pulse) are declared paused in the
// stylesheet and moved on here a few times a second, all in one task, instead of at every
// display frame. The windows draw without compositing, so every change of a frame repaints and
// hands a picture to the native side; at display rate that alone kept a core busy. Keyframes,
// periods and easing stay the stylesheet's: the motion is only sampled less often.
// A redraw costs about the same whatever it changes (an 11-pixel dot as much as the whole
// character: the price is in handing the picture over), so the rate is the one lever. Two and a
// half a second kept the avatar window alone under 2 % of a core on our test machine, and the
// halo still reads as a pulse.
export const MOTION_TICKS_PER_SECOND = 2.5;

const TICK_MS = 1000 / MOTION_TICKS_PER_SECOND;

let timer: ReturnType<typeof setTimeout> | undefined;
let listening = false;
// Timeline time at which each driven animation stood at zero.
const origins = new WeakMap<Animation, number>();
// Driven animations are taken off the document timeline: seeking one on it would also keep the
// display's frame callbacks running between the ticks.
const detached = new Set<Animation>();

function reducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

function animations(): Animation[] {
  return typeof document.getAnimations === "function" ? document.getAnimations() : [];
}

// Animations the stylesheet runs again (a new look, reduced motion) go back to the document
// timeline; removed ones are forgotten.
function release(live: Animation[]) {
  const present = new Set(live);
  for (const animation of detached) {
    if (present.has(animation) && animation.playState === "paused") continue;
    detached.delete(animation);
    if (present.has(animation)) animation.timeline = document.timeline;
  }
}

// An endless animation the stylesheet holds paused is one this clock moves.
function held(animation: Animation): boolean {
  return animation.playState === "paused" && animation.effect?.getTiming().iterations === Infinity;
}

// Moves every endless animation the stylesheet holds paused to where it would run by now; false
// when there is none.
function advance(): boolean {
  const live = animations();
  release(live);
  const now = document.timeline?.currentTime;
  if (typeof now !== "number") return false;
  let driven = 0;
  for (const animation of live) {
    if (!held(animation)) continue;
    let origin = origins.get(animation);
    if (origin === undefined) {
      origin = now - Number(animation.currentTime ?? 0);
      origins.set(animation, origin);
    }
    if (animation.timeline !== null) {
      animation.timeline = null;
      detached.add(animation);
    }
    animation.currentTime = now - origin;
    driven += 1;
  }
  return driven > 0;
}

function stop() {
  clearTimeout(timer);
  timer = undefined;
}

// Ticks fall on the wall clock's grid, so both windows redraw at the same moments.
function schedule() {
  timer = setTimeout(() => {
    timer = undefined;
    if (advance() && !document.hidden) schedule();
  }, TICK_MS - (Date.now() % TICK_MS));
}

// Starts the clock unless it runs, the page is hidden, the system asks for reduced motion (the
// stylesheet then ends every animation at once) or nothing is held. It stops by itself when
// nothing is left to move.
export function wakeMotionClock() {
  if (!listening) {
    listening = true;
    document.addEventListener("visibilitychange", () => (document.hidden ? stop() : wakeMotionClock()));
    window.matchMedia?.("(prefers-reduced-motion: reduce)").addEventListener?.("change", wakeMotionClock);
  }
  const live = animations();
  release(live);
  if (timer !== undefined || document.hidden || reducedMotion() || !live.some(held)) return;
  schedule();
}
