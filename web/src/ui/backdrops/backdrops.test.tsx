import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { webglStatus, type WebglState } from "../../state/webgl";
import { hexToRgba, SEA_MASK_STOPS, SEA_MASKS, SEA_OPACITY, type SeaDepth } from "./sea";

// The engine needs a real GPU; these tests stand in a canvas for it and drive its context events.
const engine = vi.hoisted(() => ({
  fail: null as Error | null,
  stopped: 0,
  canvas: null as HTMLCanvasElement | null,
  paused: [] as boolean[],
  masksItself: false,
  depth: null as string | null,
}));
vi.mock("./flowWaveEngine", () => ({
  startFlowWave(container: HTMLElement, depth: string) {
    if (engine.fail) throw engine.fail;
    engine.depth = depth;
    const canvas = document.createElement("canvas");
    container.appendChild(canvas);
    engine.canvas = canvas;
    return {
      canvas,
      masksItself: engine.masksItself,
      setTargets() {},
      setPaused: (p: boolean) => void engine.paused.push(p),
      stop: () => void (engine.stopped += 1),
    };
  },
}));
const { default: FlowWaveBackdrop } = await import("./FlowWaveBackdrop");

beforeEach(() => {
  engine.fail = null;
  engine.stopped = 0;
  engine.canvas = null;
  engine.paused = [];
  engine.masksItself = false;
  engine.depth = null;
});

describe("hexToRgba", () => {
  it.each([
    ["ffb07a", 0.5, "rgba(255,176,122,0.5)"],
    ["#FFB07A", 1, "rgba(255,176,122,1)"],
    ["  #ffb07a  ", 0.22, "rgba(255,176,122,0.22)"],
    ["#fff", 0.5, "rgba(255,109,0,0.5)"],
    ["orange", 0.1, "rgba(255,109,0,0.1)"],
  ])("%j at %s is %s", (colour, alpha, want) => {
    expect(hexToRgba(colour, alpha)).toBe(want);
  });
});

describe("the sea's mask", () => {
  // The live sea draws the mask from the stops where the compositor's mask is costly: they must
  // be the gradient's own.
  it.each<SeaDepth>(["world", "far"])("the %s stops are the stops of its gradient", (depth) => {
    const css = SEA_MASKS[depth];
    expect(css.startsWith("radial-gradient(ellipse 130% 88% at 50% 108%, ")).toBe(true);
    const stops = [...css.matchAll(/(black|transparent|rgba\(0,0,0,([\d.]+)\)) (\d+)%/g)].map(([, colour, alpha, at]) => [
      Number(at) / 100,
      colour === "black" ? 1 : colour === "transparent" ? 0 : Number(alpha),
    ]);
    expect(stops).toEqual(SEA_MASK_STOPS[depth]);
    // The shader reads six stops.
    expect(stops.length).toBeLessThanOrEqual(6);
  });

  it.each<[boolean, SeaDepth]>([
    [false, "far"],
    [true, "far"],
    [true, "world"],
  ])("an engine that masks itself (%s) leaves the %s layer unmasked and opaque, else the layer carries both", (self, depth) => {
    webglStatus.setState({ status: "available", reason: null });
    engine.masksItself = self;
    render(<FlowWaveBackdrop depth={depth} />);
    const layer = screen.getByTestId("flow-wave-backdrop");
    expect(engine.depth).toBe(depth);
    expect(layer.style.maskImage).toBe(self ? "" : SEA_MASKS[depth]);
    expect(layer.style.opacity).toBe(self ? "" : String(SEA_OPACITY));
  });
});

describe("choosing the live or the still sea", () => {
  it.each<[WebglState, string]>([
    ["unavailable", "static-sea-backdrop"],
    ["broken", "static-sea-backdrop"],
    ["forced-off", "static-sea-backdrop"],
    ["available", "flow-wave-backdrop"],
    ["unknown", "flow-wave-backdrop"],
  ])("status %s shows %s", (status, testId) => {
    webglStatus.setState({ status, reason: null });
    render(<FlowWaveBackdrop depth="far" />);
    expect(screen.getByTestId(testId).getAttribute("aria-hidden")).toBe("true");
  });

  it("a renderer that cannot be made marks graphics broken with its message and shows the still sea", () => {
    webglStatus.setState({ status: "available", reason: null });
    engine.fail = new Error("Error creating WebGL context.");
    render(<FlowWaveBackdrop />);
    expect(screen.getByTestId("static-sea-backdrop")).toBeTruthy();
    expect(webglStatus.getState()).toEqual({ status: "broken", reason: "Error creating WebGL context." });
  });

  it("a context back after 2 s keeps the live sea; lost for 3 s it turns still and marks graphics broken", () => {
    vi.useFakeTimers();
    webglStatus.setState({ status: "available", reason: null });
    render(<FlowWaveBackdrop />);
    const lost = new Event("webglcontextlost", { cancelable: true });
    act(() => void engine.canvas!.dispatchEvent(lost));
    expect(lost.defaultPrevented).toBe(true);
    act(() => vi.advanceTimersByTime(2_000));
    act(() => void engine.canvas!.dispatchEvent(new Event("webglcontextrestored")));
    act(() => vi.advanceTimersByTime(5_000));
    expect(screen.getByTestId("flow-wave-backdrop")).toBeTruthy();
    expect(webglStatus.getState().status).toBe("available");

    act(() => void engine.canvas!.dispatchEvent(new Event("webglcontextlost", { cancelable: true })));
    act(() => vi.advanceTimersByTime(2_999));
    expect(screen.getByTestId("flow-wave-backdrop")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId("static-sea-backdrop")).toBeTruthy();
    expect(webglStatus.getState()).toEqual({ status: "broken", reason: "webglcontextlost (FlowWaveBackdrop)" });
    expect(engine.stopped).toBe(1);
  });

  it("a covered sea stops drawing from the start and while covered, and keeps its engine", () => {
    webglStatus.setState({ status: "available", reason: null });
    const { rerender } = render(<FlowWaveBackdrop paused />);
    rerender(<FlowWaveBackdrop paused={false} />);
    rerender(<FlowWaveBackdrop paused />);
    expect(engine.paused).toEqual([true, false, true]);
    expect(engine.stopped).toBe(0);
  });

  it("graphics marked broken elsewhere tear the live sea down", () => {
    webglStatus.setState({ status: "available", reason: null });
    render(<FlowWaveBackdrop />);
    act(() => webglStatus.setState({ status: "broken", reason: "world" }));
    expect(screen.getByTestId("static-sea-backdrop")).toBeTruthy();
    expect(engine.stopped).toBe(1);
  });
});
