import { describe, expect, it } from "vitest";
import { advanceCrossing, brainWeight, easeOutBack, isLayerActive, newCrossing, requestLayer, watchCrossing } from "./crossing";

const run = (c: ReturnType<typeof newCrossing>, seconds: number, step = 1 / 120) => {
  for (let t = 0; t < seconds - 1e-9; t += step) advanceCrossing(c, step);
};

describe("crossing between layers", () => {
  it("slides the row out in 0.28 s and the Brain in over 0.42 s", () => {
    const c = newCrossing();
    requestLayer(c, "brain", 1);
    expect(c.phase).toBe("out");
    expect(c.offsets.brain).toBe(12);
    run(c, 0.27);
    expect(c.phase).toBe("out");
    run(c, 0.02);
    expect(c.phase).toBe("in");
    expect(c.offsets.corvu).toBe(-12);
    expect(brainWeight(c)).toBeLessThan(0.1);
    // Two steps of the in phase have run; 48 more (0.4167 s in all) are still short of 0.42 s.
    run(c, 0.4);
    expect(c.phase).toBe("in");
    run(c, 0.02);
    expect(c).toMatchObject({ phase: "idle", settled: "brain" });
    expect(c.offsets.brain).toBe(0);
    expect(brainWeight(c)).toBe(1);
  });

  it("moving back before the out phase ends reverses without the Brain ever arriving", () => {
    const c = newCrossing();
    requestLayer(c, "brain", 1);
    run(c, 0.1);
    const mid = c.offsets.corvu;
    requestLayer(c, "corvu", -1);
    expect(c).toMatchObject({ phase: "in", arriving: "corvu", leaving: null });
    let brainSeen = false;
    for (let i = 0; i < 120; i++) {
      advanceCrossing(c, 1 / 120);
      if (isLayerActive(c, "brain")) brainSeen = true;
    }
    expect(brainSeen).toBe(false);
    expect(c).toMatchObject({ phase: "idle", settled: "corvu" });
    expect(mid).toBeLessThan(0);
    expect(c.offsets.brain).toBe(-12);
  });

  it("a request for the settled layer does nothing; reduced motion finishes at once", () => {
    const c = newCrossing();
    requestLayer(c, "corvu", 1);
    expect(c.phase).toBe("idle");
    requestLayer(c, "marketplace", -1, true);
    expect(c).toMatchObject({ phase: "idle", settled: "marketplace" });
    expect(c.offsets).toEqual({ corvu: -12, brain: -12, marketplace: 0 });
  });

  it("a new target during the out phase re-parks the one that was to arrive", () => {
    const c = newCrossing();
    requestLayer(c, "brain", 1);
    run(c, 0.1);
    requestLayer(c, "marketplace", -1);
    expect(c.arriving).toBe("marketplace");
    expect(c.offsets.brain).toBe(-12);
    expect(c.offsets.marketplace).toBe(-12);
    run(c, 1);
    expect(c.settled).toBe("marketplace");
  });

  it("the ease overshoots and ends at 1", () => {
    expect(easeOutBack(0)).toBeCloseTo(0, 9);
    expect(easeOutBack(1)).toBe(1);
    expect(Math.max(...Array.from({ length: 99 }, (_, i) => easeOutBack((i + 1) / 100)))).toBeGreaterThan(1);
  });

  it("tells its watchers when the layers change, not on every frame, and stops when asked", () => {
    const c = newCrossing();
    const seen: boolean[] = [];
    const stop = watchCrossing(c, () => seen.push(isLayerActive(c, "marketplace")));
    requestLayer(c, "corvu", 1); // already settled: nothing changes
    run(c, 0.5);
    expect(seen).toEqual([]);
    requestLayer(c, "marketplace", 1);
    run(c, 1); // 120 frames: out, in, settled
    expect(seen).toEqual([false, true, true]);
    stop();
    requestLayer(c, "corvu", -1, true);
    expect(seen).toHaveLength(3);
  });
});
