import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { canvasAntialias, frameIntervalMs, pacedLoop, setSoftwareRendererForTests, SOFTWARE_FPS } from "./framePacing";

function setVisibility(state: "visible" | "hidden"): void {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("pacedLoop", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  });
  afterEach(() => {
    vi.useRealTimers();
    setSoftwareRendererForTests(undefined);
    setVisibility("visible");
  });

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
