import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { brainPlacePose } from "../../state/brainPlace";

vi.mock("./MemoryGraph", () => ({ MemoryGraph: () => <div data-testid="globe" /> }));
const { default: BrainStage } = await import("./BrainStage");

afterEach(() => {
  brainPlacePose.shiftPx = 0;
  vi.useRealTimers();
});

describe("the Brain place's globe layer", () => {
  it("slides with the Brain place while the stage crosses to or from it, and rests in place", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    render(<BrainStage active />);
    const layer = screen.getByTestId("globe").parentElement!;
    const frame = () => act(() => void vi.advanceTimersToNextFrame());
    for (const [shift, transform] of [
      [-412.6, "translateX(-413px)"],
      [96.2, "translateX(96px)"],
      [0, ""],
    ] as const) {
      brainPlacePose.shiftPx = shift;
      frame();
      expect(layer.style.transform).toBe(transform);
    }
  });
});
