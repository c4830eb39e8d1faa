import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  canvasAntialias,
  frameIntervalMs,
  judgeRenderer,
  HIDDEN_RECHECK_MS,
  isWindowFocused,
  LONE_ANIMATION_STEP_MS,
  paceEndlessAnimations,
  pacedLoop,
  setSoftwareRendererForTests,
  SOFTWARE_FPS,
  stirScenes,
} from "./framePacing";

function setVisibility(state: "visible" | "hidden"): void {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

// Every case runs on fake display frames and timers, and leaves the verdict and the page as found.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
  setSoftwareRendererForTests(undefined);
  setVisibility("visible");
});

describe("pacedLoop", () => {
  it("draws on every display frame without a bound, and at the bound's rate with one", () => {
    const cases = [
      { interval: 0, low: 58, high: 63 },
      { interval: 1000 / 24, low: 20, high: 25 },
      { interval: 1000 / 30, low: 26, high: 31 },
    ];
    for (const c of cases) {
      const draw = vi.fn();
      const loop = pacedLoop(draw, c.interval);
      loop.start();
      vi.advanceTimersByTime(1000);
      loop.stop();
      expect(draw.mock.calls.length, `interval ${c.interval}`).toBeGreaterThanOrEqual(c.low);
      expect(draw.mock.calls.length, `interval ${c.interval}`).toBeLessThanOrEqual(c.high);
      // Drawn frames are display frames and never closer than most of the interval.
      const times = draw.mock.calls.map(([t]) => t as number);
      for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(c.interval * 0.75);
    }
  });

  it("leaves nothing pending once stopped, and starts again where asked", () => {
    const draw = vi.fn();
    const loop = pacedLoop(draw, 1000 / 24);
    loop.start();
    vi.advanceTimersByTime(500);
    loop.stop();
    const drawn = draw.mock.calls.length;
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(2000);
    expect(draw.mock.calls.length).toBe(drawn);
    loop.start();
    loop.start(); // a second start does not double the rate
    vi.advanceTimersByTime(1000);
    loop.stop();
    expect(draw.mock.calls.length - drawn).toBeLessThanOrEqual(25);
  });

  it("sleeps with nothing pending while the page is hidden, and draws again once it shows", () => {
    for (const interval of [0, 1000 / 24]) {
      const draw = vi.fn();
      const loop = pacedLoop(draw, interval);
      loop.start();
      vi.advanceTimersByTime(300);
      setVisibility("hidden");
      const drawn = draw.mock.calls.length;
      expect(vi.getTimerCount(), `interval ${interval}`).toBe(0);
      vi.advanceTimersByTime(2000);
      expect(draw.mock.calls.length, `interval ${interval}`).toBe(drawn);
      setVisibility("visible");
      vi.advanceTimersByTime(500);
      expect(draw.mock.calls.length, `interval ${interval}`).toBeGreaterThan(drawn);
      loop.stop();
      // A stopped loop no longer follows the page's visibility.
      setVisibility("hidden");
      setVisibility("visible");
      expect(vi.getTimerCount(), `interval ${interval}`).toBe(0);
    }
  });

  it("rests while another application has the focus: a frame when started, a while when stirred, the clock again on focus", () => {
    const hasFocus = vi.spyOn(document, "hasFocus");
    try {
      for (const interval of [0, 1000 / 15]) {
        const name = `interval ${interval}`;
        const running = vi.fn();
        const loop = pacedLoop(running, interval);
        loop.start();
        vi.advanceTimersByTime(300);
        // Focus moving into a frame of the page is not another application's.
        hasFocus.mockReturnValue(true);
        window.dispatchEvent(new Event("blur"));
        expect(isWindowFocused(), name).toBe(true);
        hasFocus.mockReturnValue(false);
        window.dispatchEvent(new Event("blur"));
        expect(isWindowFocused(), name).toBe(false);
        vi.advanceTimersByTime(100); // the frame already asked for
        const drawn = running.mock.calls.length;
        vi.advanceTimersByTime(2000);
        expect(running.mock.calls.length, name).toBe(drawn);
        expect(vi.getTimerCount(), name).toBe(0);

        // A scene started now shows itself once.
        const started = vi.fn();
        const later = pacedLoop(started, interval);
        later.start();
        vi.advanceTimersByTime(1000);
        expect(started, name).toHaveBeenCalledTimes(1);
        // Stirred (what it shows changed, the window was resized): it draws for a while, then rests.
        for (const stir of [() => stirScenes(500), () => window.dispatchEvent(new Event("resize"))]) {
          const before = started.mock.calls.length;
          stir();
          vi.advanceTimersByTime(1500);
          expect(started.mock.calls.length - before, name).toBeGreaterThan(interval ? 4 : 25);
          expect(vi.getTimerCount(), name).toBe(0);
          const rested = started.mock.calls.length;
          vi.advanceTimersByTime(1000);
          expect(started.mock.calls.length, name).toBe(rested);
        }

        window.dispatchEvent(new Event("focus"));
        vi.advanceTimersByTime(1000);
        expect(running.mock.calls.length - drawn, name).toBeGreaterThanOrEqual(interval ? SOFTWARE_FPS - 2 : 55);
        loop.stop();
        later.stop();
        expect(vi.getTimerCount(), name).toBe(0);
      }
    } finally {
      hasFocus.mockRestore();
      window.dispatchEvent(new Event("focus"));
    }
  });

  it("draws the loops of one interval in the same display frames, and one that fails leaves the others drawing", () => {
    const times: number[][] = [[], []];
    const a = pacedLoop((t) => times[0]!.push(t), 1000 / 15);
    const b = pacedLoop((t) => times[1]!.push(t), 1000 / 15);
    a.start();
    vi.advanceTimersByTime(130); // b joins a running clock, off its beat
    b.start();
    vi.advanceTimersByTime(1000);
    expect(times[1]!.length).toBeGreaterThanOrEqual(13);
    for (const t of times[1]!) expect(times[0]).toContain(t);

    let failing = true;
    const broken = vi.fn(() => {
      if (failing) throw new Error("scene lost");
    });
    const c = pacedLoop(broken, 1000 / 15);
    c.start();
    const errors: unknown[] = [];
    const drawnBefore = times[0]!.length;
    for (let i = 0; i < 20 && errors.length === 0; i++) {
      try {
        vi.advanceTimersByTime(50);
      } catch (e) {
        errors.push(e);
      }
    }
    expect(errors).toEqual([new Error("scene lost")]);
    failing = false;
    vi.advanceTimersByTime(1000);
    expect(broken).toHaveBeenCalledTimes(1);
    expect(times[0]!.length - drawnBefore).toBeGreaterThanOrEqual(14);
    a.stop();
    b.stop();
    c.stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts asleep on a hidden page", () => {
    setVisibility("hidden");
    const draw = vi.fn();
    const loop = pacedLoop(draw, 1000 / 24);
    loop.start();
    vi.advanceTimersByTime(1000);
    expect(draw).not.toHaveBeenCalled();
    setVisibility("visible");
    vi.advanceTimersByTime(1000);
    expect(draw.mock.calls.length).toBeGreaterThanOrEqual(20);
    loop.stop();
  });

  it("leaves the canvas's multisampling off under a software renderer only", () => {
    setSoftwareRendererForTests(true);
    expect(canvasAntialias()).toBe(false);
    setSoftwareRendererForTests(false);
    expect(canvasAntialias()).toBe(true);
  });

  it("bounds frames only under a software renderer", () => {
    setSoftwareRendererForTests(true);
    expect(frameIntervalMs()).toBeCloseTo(1000 / SOFTWARE_FPS);
    expect(SOFTWARE_FPS).toBeLessThanOrEqual(30);
    setSoftwareRendererForTests(false);
    expect(frameIntervalMs()).toBe(0);
    // Without WebGL (as here) the renderer is not judged to be software.
    setSoftwareRendererForTests(undefined);
    expect(frameIntervalMs()).toBe(0);
  });
});

describe("paceEndlessAnimations", () => {
  // An element that animations move: whether it shows and is in the document, and who asked it for its animations.
  interface FakeElement {
    shown: boolean;
    isConnected: boolean;
    animations: Fake[];
    checkVisibility: () => boolean;
    getAnimations: ReturnType<typeof vi.fn<(options?: GetAnimationsOptions) => Fake[]>>;
  }
  // The few members of a CSS animation the driver reads and writes, with what was done to it.
  interface Fake {
    animationName: string;
    timing?: string;
    playState: AnimationPlayState;
    currentTime: number | null;
    timeline: object | null;
    writes: number[];
    effect: { getComputedTiming: () => { iterations: number }; target: FakeElement; pseudoElement: string | null };
    pause: ReturnType<typeof vi.fn>;
    play: ReturnType<typeof vi.fn>;
  }
  function element(): FakeElement {
    const el: FakeElement = {
      shown: true,
      isConnected: true,
      animations: [],
      checkVisibility: () => el.shown,
      getAnimations: vi.fn((_?: GetAnimationsOptions) => el.animations),
    };
    return el;
  }
  let named = 0;
  function animation(iterations: number, on: FakeElement = element(), pseudoElement: string | null = null): Fake {
    const a: Fake = {
      animationName: `anim-${++named}`,
      playState: "running",
      currentTime: 400,
      timeline: {},
      writes: [],
      effect: { getComputedTiming: () => ({ iterations }), target: on, pseudoElement },
      pause: vi.fn(() => void (a.playState = "paused")),
      play: vi.fn(() => void (a.playState = "running")),
    };
    const proxy = new Proxy(a, {
      set(target, key, value) {
        if (key === "currentTime") target.writes.push(value as number);
        return Reflect.set(target, key, value);
      },
    });
    on.animations.push(proxy);
    return proxy;
  }
  // A document whose style names each element's animations, and that tells the driver of each start.
  function page(animations: Fake[]) {
    const listeners = new Set<(e: Event) => void>();
    const styleOf = (el: FakeElement, pseudo: string | null) => {
      const own = el.animations.filter((x) => (x.effect.pseudoElement ?? null) === (pseudo ?? null));
      return {
        animationName: own.map((x) => x.animationName).join(", "),
        animationIterationCount: own.map((x) => (x.effect.getComputedTiming().iterations === Infinity ? "infinite" : "1")).join(", "),
        animationTimingFunction: own.map((x) => x.timing ?? "ease").join(", "),
      };
    };
    return {
      doc: {
        defaultView: { getComputedStyle: styleOf },
        addEventListener: (_: string, f: (e: Event) => void) => listeners.add(f),
        removeEventListener: (_: string, f: (e: Event) => void) => listeners.delete(f),
      } as unknown as Document,
      start: (started: Fake[] = animations) => {
        for (const x of started) {
          const event = { target: x.effect.target, animationName: x.animationName, pseudoElement: x.effect.pseudoElement ?? "" };
          listeners.forEach((f) => f(event as unknown as Event));
        }
      },
      listeners,
    };
  }

  it("under a software renderer moves endless ones on the paced frames only, and lets the rest be", () => {
    setSoftwareRendererForTests(true);
    const endless = animation(Infinity);
    const once = animation(1);
    const animations = [endless, once];
    const p = page(animations);
    const undo = paceEndlessAnimations(p.doc);
    p.start();
    vi.advanceTimersByTime(1000);
    expect(endless.pause).toHaveBeenCalledTimes(1);
    expect(once.pause).not.toHaveBeenCalled();
    expect(once.writes).toEqual([]);
    // Its clock goes on from where it was, at the slower step while no scene draws.
    const lone = 1000 / LONE_ANIMATION_STEP_MS;
    expect(endless.writes.length).toBeGreaterThanOrEqual(lone - 1);
    expect(endless.writes.length).toBeLessThanOrEqual(lone + 1);
    expect(endless.writes[0]!).toBeGreaterThanOrEqual(400);
    expect(endless.writes.at(-1)! - endless.writes[0]!).toBeGreaterThanOrEqual(4 * LONE_ANIMATION_STEP_MS);

    // One started later is taken up; a cancelled one is dropped and its clock stopped.
    const later = animation(Infinity);
    animations.push(later);
    p.start([later]);
    vi.advanceTimersByTime(200);
    expect(later.pause).toHaveBeenCalledTimes(1);
    endless.playState = "idle";
    const written = endless.writes.length;
    vi.advanceTimersByTime(500);
    expect(endless.writes.length).toBe(written);
    expect(endless.timeline).toBeNull();

    undo();
    expect(later.play).toHaveBeenCalledTimes(1);
    expect(p.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("leaves an endless animation that moves in steps to the engine, beside a smooth one on the same element", () => {
    setSoftwareRendererForTests(true);
    const cases = [
      { timing: "steps(1)", held: false },
      { timing: "steps(2, jump-none)", held: false },
      { timing: "step-end", held: false },
      { timing: "cubic-bezier(0.42, 0, 0.58, 1)", held: true },
      { timing: "linear", held: true },
    ];
    for (const c of cases) {
      const dot = element();
      // A smooth one listed first, its commas inside the curve's brackets.
      const smooth = animation(Infinity, dot);
      smooth.timing = "cubic-bezier(0.4, 0, 0.2, 1)";
      const subject = animation(Infinity, dot);
      subject.timing = c.timing;
      const p = page([smooth, subject]);
      const undo = paceEndlessAnimations(p.doc);
      p.start([subject]);
      vi.advanceTimersByTime(1000);
      expect(subject.pause.mock.calls.length, c.timing).toBe(c.held ? 1 : 0);
      expect(subject.writes.length > 0, c.timing).toBe(c.held);
      undo();
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks only an element whose started animation is endless for its animations, and takes each off its timeline once its element is gone", () => {
    // WebKit keeps an animation a script was handed, and the element it moves, while it has a timeline.
    setSoftwareRendererForTests(true);
    const fade = animation(1);
    const dot = element();
    const [pulse, dotFade] = [animation(Infinity, dot), animation(1, dot)];
    const badge = element();
    const glow = animation(Infinity, badge, "::after");
    const p = page([fade, pulse, dotFade, glow]);
    const undo = paceEndlessAnimations(p.doc);
    p.start();
    vi.advanceTimersByTime(500);
    expect(fade.effect.target.getAnimations).not.toHaveBeenCalled();
    expect(dot.getAnimations).toHaveBeenCalledWith(undefined);
    expect(badge.getAnimations).toHaveBeenCalledWith({ subtree: true });
    expect([pulse.pause, glow.pause, dotFade.pause].map((f) => f.mock.calls.length)).toEqual([1, 1, 0]);
    expect(glow.writes.length).toBeGreaterThan(0);

    // The dot's view is closed: its pulse and its fade are let go and no longer moved; the badge's glow goes on.
    dot.isConnected = false;
    const written = pulse.writes.length;
    vi.advanceTimersByTime(HIDDEN_RECHECK_MS + 200);
    expect([pulse.timeline, dotFade.timeline]).toEqual([null, null]);
    expect(pulse.writes.length).toBe(written);
    expect(glow.timeline).not.toBeNull();
    const glowing = glow.writes.length;
    vi.advanceTimersByTime(500);
    expect(glow.writes.length).toBeGreaterThan(glowing);

    // Started again later, by an element that left already: not asked.
    const gone = element();
    const late = animation(Infinity, gone);
    gone.isConnected = false;
    p.start([late]);
    vi.advanceTimersByTime(200);
    expect(gone.getAnimations).not.toHaveBeenCalled();
    undo();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("moves none that nobody can see, and holds no frame callback while none can be", () => {
    setSoftwareRendererForTests(true);
    const [halo, dot] = [element(), element()];
    const underLayer = animation(Infinity, halo);
    const breathing = animation(Infinity, dot);
    const p = page([underLayer, breathing]);
    const undo = paceEndlessAnimations(p.doc);
    p.start();
    vi.advanceTimersByTime(500);
    expect(underLayer.writes.length).toBeGreaterThan(1);

    // The layer over one is hidden: only the other moves.
    halo.shown = false;
    let [a, b] = [underLayer.writes.length, breathing.writes.length];
    vi.advanceTimersByTime(1000);
    expect(underLayer.writes.length).toBe(a);
    expect(breathing.writes.length - b).toBeGreaterThanOrEqual(1000 / LONE_ANIMATION_STEP_MS - 1);

    // Neither can be seen: no paced frame, only the slow look again.
    dot.shown = false;
    vi.advanceTimersByTime(200);
    [a, b] = [underLayer.writes.length, breathing.writes.length];
    vi.advanceTimersByTime(3 * HIDDEN_RECHECK_MS);
    expect([underLayer.writes.length, breathing.writes.length]).toEqual([a, b]);
    expect(vi.getTimerCount()).toBe(1);

    // The page hidden (the window minimised): not even the look is kept.
    setVisibility("hidden");
    vi.advanceTimersByTime(2 * HIDDEN_RECHECK_MS);
    expect(vi.getTimerCount()).toBe(0);
    setVisibility("visible");
    vi.advanceTimersByTime(100);
    expect([underLayer.writes.length, breathing.writes.length]).toEqual([a, b]);

    // Shown again: it goes on within a look, its clock where the page's time has taken it.
    halo.shown = true;
    vi.advanceTimersByTime(HIDDEN_RECHECK_MS + 200);
    expect(underLayer.writes.length).toBeGreaterThan(a);
    expect(underLayer.writes.at(-1)! - underLayer.writes[a - 1]!).toBeGreaterThan(3 * HIDDEN_RECHECK_MS);
    undo();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("steps on the scenes' own frames while one draws, and slower again once none does", () => {
    setSoftwareRendererForTests(true);
    const dot = animation(Infinity);
    const p = page([dot]);
    const undo = paceEndlessAnimations(p.doc);
    p.start();
    const frames: number[] = [];
    const scene = pacedLoop((now) => frames.push(now));
    const rate = (ms: number) => {
      const [w, f] = [dot.writes.length, frames.length];
      vi.advanceTimersByTime(ms);
      return { steps: ((dot.writes.length - w) * 1000) / ms, frames: frames.length - f };
    };
    rate(500);
    // Alone, each step comes from the timer: a display frame asked for only to move it costs a composite more.
    const frameAsks = vi.spyOn(globalThis, "requestAnimationFrame");
    expect(rate(2000).steps).toBeLessThanOrEqual(1000 / LONE_ANIMATION_STEP_MS + 0.5);
    expect(frameAsks).not.toHaveBeenCalled();

    // A scene starts: within a step the dot moves on every scene frame, and only then.
    scene.start();
    rate(LONE_ANIMATION_STEP_MS + 100);
    const together = rate(1000);
    expect(together.steps).toBeGreaterThanOrEqual(SOFTWARE_FPS - 2);
    expect(together.steps).toBeLessThanOrEqual(together.frames);

    // The scene stops (its view left): back to the slower step, not the scenes' rate alone.
    scene.stop();
    rate(500);
    frameAsks.mockClear();
    const alone = rate(2000).steps;
    expect(frameAsks).not.toHaveBeenCalled();
    frameAsks.mockRestore();
    expect(alone).toBeGreaterThanOrEqual(1000 / LONE_ANIMATION_STEP_MS - 1);
    expect(alone).toBeLessThanOrEqual(1000 / LONE_ANIMATION_STEP_MS + 0.5);
    undo();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("on a GPU touches nothing and stops listening", () => {
    setSoftwareRendererForTests(false);
    const endless = animation(Infinity);
    const p = page([endless]);
    paceEndlessAnimations(p.doc);
    p.start();
    vi.advanceTimersByTime(1000);
    expect(endless.pause).not.toHaveBeenCalled();
    expect(endless.writes).toEqual([]);
    expect(p.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("judgeRenderer", () => {
  // Each case: the milliseconds its passes take, in the order they are asked for, after the
  // compiling one; the verdict; and which passes were drawn (the small one is what keeps a
  // software rasteriser's start quick).
  const cases = [
    { name: "a GPU", times: [1, 1], software: false, sides: [1, 64, 256] },
    { name: "a rasteriser on a few threads", times: [15, 14], software: true, sides: [1, 64, 64] },
    { name: "a rasteriser spread over many cores", times: [3, 45, 44], software: true, sides: [1, 64, 256, 256] },
    { name: "a GPU with one slow small frame", times: [12, 1, 2], software: false, sides: [1, 64, 64, 256] },
    { name: "a GPU with one slow large frame", times: [1, 20, 2], software: false, sides: [1, 64, 256, 256] },
  ];
  for (const c of cases) {
    it(`judges ${c.name}`, () => {
      const sides: number[] = [];
      const times = [...c.times];
      const verdict = judgeRenderer((side) => {
        sides.push(side);
        return side === 1 ? 200 : (times.shift() ?? 0);
      });
      expect(verdict).toBe(c.software);
      expect(sides).toEqual(c.sides);
    });
  }
});
