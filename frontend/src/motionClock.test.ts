import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// jsdom has neither Web Animations nor matchMedia: the engine's side is played by these.
interface FakeAnimation {
  playState: string;
  currentTime: number | null;
  timeline: unknown;
  effect: { getTiming: () => { iterations: number } };
}

const timeline = {
  get currentTime() {
    return Date.now() - 100_000;
  },
};
let live: FakeAnimation[];
let reduced: boolean;
let hidden: boolean;

function animation(playState: string, iterations = Infinity): FakeAnimation {
  return { playState, currentTime: 0, timeline, effect: { getTiming: () => ({ iterations }) } };
}

async function clock() {
  vi.resetModules();
  return import("./motionClock");
}

beforeEach(() => {
  // 100 s lies on the tick grid.
  vi.useFakeTimers({ now: 100_030 });
  live = [];
  reduced = false;
  hidden = false;
  Object.defineProperty(document, "timeline", { configurable: true, value: timeline });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.getAnimations = () => live as unknown as Animation[];
  vi.stubGlobal("matchMedia", () => ({ matches: reduced, addEventListener: () => undefined }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the motion clock", () => {
  it("moves held-paused endless animations on at each tick of the wall clock's grid, and no other", async () => {
    const { wakeMotionClock, MOTION_TICKS_PER_SECOND } = await clock();
    const tick = 1000 / MOTION_TICKS_PER_SECOND;
    const breathing = animation("paused");
    const halo = { ...animation("paused"), currentTime: 400 };
    const running = animation("running");
    const once = animation("paused", 1);
    live = [breathing, halo, running, once];
    wakeMotionClock();

    // The first tick falls on the grid (the clock started 30 ms past one), not a tick after the wake.
    vi.advanceTimersByTime(tick - 31);
    expect(breathing.currentTime).toBe(0);
    vi.advanceTimersByTime(1);
    expect([breathing.currentTime, halo.currentTime]).toEqual([0, 400]);
    vi.advanceTimersByTime(3 * tick);
    expect([breathing.currentTime, halo.currentTime]).toEqual([3 * tick, 400 + 3 * tick]);
    expect([breathing.timeline, halo.timeline]).toEqual([null, null]);
    expect([running.currentTime, running.timeline, once.currentTime, once.timeline]).toEqual([0, timeline, 0, timeline]);
  });

  it("gives an animation the stylesheet runs again back to the document timeline at once", async () => {
    const { wakeMotionClock, MOTION_TICKS_PER_SECOND } = await clock();
    const halo = animation("paused");
    live = [halo];
    wakeMotionClock();
    vi.advanceTimersByTime(1000 / MOTION_TICKS_PER_SECOND);
    expect(halo.timeline).toBeNull();

    halo.playState = "running";
    wakeMotionClock();
    expect(halo.timeline).toBe(timeline);
  });

  it.each([
    ["the page is hidden", () => (hidden = true), [animation("paused")]],
    ["the system asks for reduced motion", () => (reduced = true), [animation("paused")]],
    ["nothing is held paused", () => undefined, [animation("running")]],
  ])("does not keep ticking when %s", async (_case, arrange, animations) => {
    const { wakeMotionClock } = await clock();
    live = animations;
    arrange();
    wakeMotionClock();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(vi.getTimerCount()).toBe(0);
  });
});
