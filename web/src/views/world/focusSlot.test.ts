import { describe, expect, it } from "vitest";
import { crispFactor, layoutFocusSlots, offscreenDistance, satelliteScale, swapDirection, wrapFocusIndex } from "./focusSlot";

// An independent camera: look-at matrix written out by hand, so the layout's projection is not
// checked against itself.
function screenOf(p: number[], radius: number) {
  const eye = [0, 3.4, 5.1];
  const f = [0, -3.75, -5.1];
  const fl = Math.hypot(f[1]!, f[2]!);
  const fwd = f.map((v) => v / fl);
  // right = (1, 0, 0), so up = right × forward = (0, −forward.z, forward.y).
  const up = [0, -fwd[2]!, fwd[1]!];
  const d = p.map((v, i) => v - eye[i]!);
  const depth = d[0]! * fwd[0]! + d[1]! * fwd[1]! + d[2]! * fwd[2]!;
  const t = Math.tan((25 * Math.PI) / 180);
  return { x: d[0]! / depth / t, y: (d[1]! * up[1]! + d[2]! * up[2]!) / depth / t, rho: radius / depth / t };
}

describe("slot layout search", () => {
  it.each([
    // places, scale, b, a, half angle
    [3, 0.65, 0.6, 0.8992, 60],
    [2, 0.4738, 0.675, 1.0116, 45],
  ])("%i places at 16:9 fit at scale %f, b %f, a %f", (n, scale, b, a, half) => {
    const r = layoutFocusSlots(n, 0, 16 / 9);
    expect(r.fits).toBe(true);
    expect(r.arc).toEqual({ a, b, halfAngleDeg: half });
    expect(r.slots[0]).toEqual({ position: [0, 0, 0], scale: 1, focused: true });
    for (const s of r.slots.slice(1)) expect(s.scale).toBe(scale);
  });

  it("three places: satellites mirror each other, sit higher than the focus and about 5.9 behind it", () => {
    const r = layoutFocusSlots(3, 0, 16 / 9);
    const [, left, right] = r.slots;
    expect(left!.position[0]).toBeCloseTo(-right!.position[0], 9);
    expect(left!.position[1]).toBeCloseTo(right!.position[1], 9);
    expect(left!.position[2]).toBeCloseTo(right!.position[2], 9);
    // The place after the focus stands on the left of the screen.
    expect(left!.position[0]).toBeLessThan(0);
    const focus = screenOf([0, 0, 0], 1.224);
    const sat = screenOf(left!.position, 1.224 * 0.65);
    expect(sat.y).toBeGreaterThan(focus.y);
    expect(-left!.position[2]).toBeGreaterThan(5.4);
    expect(-left!.position[2]).toBeLessThan(6.4);
    // The constraints, checked with the independent camera.
    expect(sat.y + sat.rho).toBeLessThanOrEqual(0.9 + 1e-9);
    expect(Math.hypot(sat.x - focus.x, sat.y - focus.y)).toBeGreaterThanOrEqual((sat.rho + focus.rho) * 1.25 - 1e-9);
  });

  it("two places: the satellite stands straight above the focus on screen", () => {
    const r = layoutFocusSlots(2, 1, 16 / 9);
    expect(r.slots[1]!.focused).toBe(true);
    const sat = screenOf(r.slots[0]!.position, 1.224 * 0.4738);
    expect(sat.x).toBeCloseTo(0, 9);
    expect(sat.y).toBeGreaterThan(screenOf([0, 0, 0], 1).y);
  });

  it("handles no places, one place, a negative focus and many satellites", () => {
    expect(layoutFocusSlots(0, 0)).toMatchObject({ slots: [], fits: true, arc: { a: 0, b: 0, halfAngleDeg: 0 } });
    expect(layoutFocusSlots(1, 0).slots).toEqual([{ position: [0, 0, 0], scale: 1, focused: true }]);
    expect(layoutFocusSlots(4, -1).slots[3]!.focused).toBe(true);
    const seven = layoutFocusSlots(7, 0);
    expect(seven.arc.halfAngleDeg).toBe(110);
    expect(seven.slots.slice(1).every((s) => s.scale <= 0.531)).toBe(true);
    expect(satelliteScale(6)).toBe(0.531);
    expect(satelliteScale(4)).toBe(0.65);
    expect(satelliteScale(100)).toBe(0.34);
  });

  it("a bad aspect or radius falls back instead of failing", () => {
    expect(layoutFocusSlots(3, 0, Number.NaN)).toEqual(layoutFocusSlots(3, 0, 16 / 9));
    expect(layoutFocusSlots(3, 0, 16 / 9, -5).slots).toHaveLength(3);
  });
});

describe("index arithmetic", () => {
  it.each([
    [0, 5, -1, 4],
    [4, 5, 1, 0],
    [3, 0, 1, 0],
    [2.7, 5, 1, 3],
  ])("wrapFocusIndex(%f, %i, %i) = %i", (i, n, step, want) => expect(wrapFocusIndex(i, n, step)).toBe(want));

  it.each([
    [1, 3, 4, 1],
    [1, 0, 4, -1],
    [0, 0, 1, 1],
    [0, 4, 5, -1],
    [4, 0, 5, 1],
  ])("swapDirection(%i, %i, %i) = %i", (from, to, n, want) => expect(swapDirection(from, to, n)).toBe(want));

  it("crisp factor and off-screen distance", () => {
    expect(crispFactor(0.65)).toBeCloseTo(1.3, 12);
    expect(crispFactor(1)).toBeCloseTo(2, 12);
    expect(offscreenDistance(1, 16 / 9)).toBeGreaterThan(offscreenDistance(1, 1));
    expect(offscreenDistance(1, 16 / 9, 3) - offscreenDistance(1, 16 / 9)).toBeCloseTo(3 * Math.tan((25 * Math.PI) / 180) * (16 / 9), 9);
  });
});
