import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityGlyph } from "./ActivityGlyph";
import { glyphFrame, tunedParams, type GlyphMode } from "./glyphModes";

describe("glyph parameters", () => {
  it.each([
    ["globe", 20, { latRings: 6, lonDensity: 14, rBase: 0.6 * 1.75, scanMul: 4.335, dimBase: 0.45 }],
    ["web", 20, { nodeN: 8, signals: 1, nodeR: 1.4 * 1.52, nodeRDepth: 1.8 * 1.52, thr: 0.72 }],
    ["ring", 20, { lanes: 2, segs: 15, ghostN: 0, bandMul: 3.968 }],
    ["orbits", 64, { orbitN: 12, ghostN: 40, ghostR: 0.9 }],
    ["morph", 20, { iconD: 0.53, rDot: 0.021 * 1.011, rMin: 0.25 }],
  ] as [GlyphMode, 20 | 64, Record<string, number>][])("%s at %i px", (mode, size, expected) => {
    const { params } = tunedParams(mode, size);
    for (const [k, v] of Object.entries(expected)) expect(params[k], k).toBeCloseTo(v, 6);
  });

  it.each(["globe", "orbits", "rubik", "wave", "web", "braid", "ribbon", "ring", "morph"] as GlyphMode[])(
    "%s draws a sorted frame inside its canvas",
    (mode) => {
      for (const size of [20, 64] as const) {
        const f = glyphFrame(mode, size, 3.7);
        expect(f.dots.length).toBeGreaterThan(3);
        for (let i = 1; i < f.dots.length; i++) expect(f.dots[i]!.z).toBeGreaterThanOrEqual(f.dots[i - 1]!.z);
        for (const d of f.dots) {
          expect(Number.isFinite(d.x) && Number.isFinite(d.y) && d.a >= 0.02).toBe(true);
          expect(d.x).toBeGreaterThan(-size * 0.2);
          expect(d.x).toBeLessThan(size * 1.2);
        }
      }
    },
  );
});

describe("ActivityGlyph", () => {
  let frames: FrameRequestCallback[];
  let visibility: DocumentVisibilityState;

  beforeEach(() => {
    frames = [];
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => (frames = []));
    const ctx = new Proxy({}, { get: () => () => undefined, set: () => true });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("names itself by state", () => {
    render(<ActivityGlyph state="breathing" size={20} />);
    expect(screen.getByRole("img", { name: "Thinking…" })).toBeTruthy();
  });

  it("stops its frames while the page is hidden and resumes when it shows again", () => {
    render(<ActivityGlyph state="searching" size={20} />);
    expect(frames).toHaveLength(1);
    visibility = "hidden";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(frames).toHaveLength(0);
    visibility = "visible";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(frames).toHaveLength(1);
  });

  it("does not start while paused", () => {
    render(<ActivityGlyph state="working" paused />);
    expect(frames).toHaveLength(0);
  });
});
