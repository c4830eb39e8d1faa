import { describe, expect, it, vi } from "vitest";
import { createReveal, type RevealClock } from "./reveal";

/** A frame clock the test advances by hand; each tick runs the frames requested before it. */
function manualClock() {
  let now = 1000;
  let next = 1;
  const frames = new Map<number, (t: number) => void>();
  const clock: RevealClock = {
    now: () => now,
    requestFrame: (cb) => {
      frames.set(next, cb);
      return next++;
    },
    cancelFrame: (h) => void frames.delete(h),
  };
  const tick = (ms: number) => {
    now += ms;
    const due = [...frames.values()];
    frames.clear();
    for (const cb of due) cb(now);
  };
  return { clock, tick, pending: () => frames.size };
}

function setup() {
  const c = manualClock();
  const shown: Array<{ text: string; opacity: number; slug: string }> = [];
  const reveal = createReveal(c.clock, { show: (text, opacity, slug) => shown.push({ text, opacity, slug }) });
  return { ...c, shown, reveal, last: () => shown[shown.length - 1] };
}

describe("typing reveal", () => {
  it("shows nothing for the first 90 ms after the first text", () => {
    const r = setup();
    r.reveal.revealText("Hello there", "corvu");
    for (let i = 0; i < 5; i++) r.tick(16);
    expect(r.shown).toEqual([]);
    r.tick(16); // 96 ms: starts, and the first moving frame follows
    r.tick(100);
    expect(r.shown.length).toBeGreaterThan(0);
  });

  it.each([
    [300, 168],
    [45, 105],
  ])("with %i characters waiting it runs at %i characters per second", (waiting, cps) => {
    const r = setup();
    r.reveal.revealText("x".repeat(waiting), "corvu");
    r.tick(100); // past the start delay: starts without moving
    r.tick(100);
    const moved = r.last()!.text.length - 1 + r.last()!.opacity;
    expect(moved).toBeCloseTo(cps / 10, 5);
  });

  it("fades the newest character in and ends on the whole text at full opacity", () => {
    const r = setup();
    r.reveal.revealText("abcdef", "corvu");
    r.tick(100);
    for (let i = 0; i < 30; i++) r.tick(5);
    const opacities = r.shown.filter((s) => s.text.length === 2).map((s) => s.opacity);
    expect(opacities.length).toBeGreaterThan(1);
    expect([...opacities].sort((a, b) => a - b)).toEqual(opacities);
    for (let i = 0; i < 100; i++) r.tick(16);
    expect(r.last()).toEqual({ text: "abcdef", opacity: 1, slug: "corvu" });
  });

  it("finishing a reveal that has not started calls back at once, without animating", () => {
    const r = setup();
    const done = vi.fn();
    r.reveal.revealText("Hi", "corvu");
    r.reveal.finishReveal("Hi there", "corvu", done);
    expect(done).toHaveBeenCalledTimes(1);
    r.tick(200);
    expect(r.shown).toEqual([]);
    expect(r.pending()).toBe(0);
  });

  it("finishing speeds up to the end and calls back once", () => {
    const r = setup();
    const done = vi.fn();
    r.reveal.revealText("y".repeat(40), "corvu");
    r.tick(100);
    r.tick(50);
    r.reveal.finishReveal("y".repeat(40), "corvu", done);
    r.tick(100);
    expect(r.last()!.text.length).toBeGreaterThan(14); // ≥ 147 cps × 0.1 s past where it was
    for (let i = 0; i < 30 && !done.mock.calls.length; i++) r.tick(16);
    expect(done).toHaveBeenCalledTimes(1);
    expect(r.last()).toMatchObject({ text: "y".repeat(40), opacity: 1 });
    r.tick(16);
    expect(r.pending()).toBe(0);
  });

  it("a flush with a stored callback calls it exactly once and later frames do nothing", () => {
    const r = setup();
    const done = vi.fn();
    r.reveal.revealText("z".repeat(200), "corvu");
    r.tick(100);
    r.tick(16);
    r.reveal.finishReveal("z".repeat(200), "corvu", done);
    r.reveal.flushReveal("corvu");
    r.reveal.flushReveal("corvu");
    const writes = r.shown.length;
    r.tick(16);
    r.tick(16);
    expect(done).toHaveBeenCalledTimes(1);
    expect(r.shown).toHaveLength(writes);
  });

  it("keeps companions apart: one write per frame for each, none for a reset one", () => {
    const r = setup();
    r.reveal.revealText("a".repeat(50), "corvu");
    r.reveal.revealText("b".repeat(50), "nova");
    r.tick(100);
    r.shown.length = 0;
    r.tick(16);
    expect(r.shown.map((s) => s.slug).sort()).toEqual(["corvu", "nova"]);
    r.reveal.resetReveal("nova");
    r.shown.length = 0;
    r.tick(16);
    expect(r.shown.map((s) => s.slug)).toEqual(["corvu"]);
  });
});
