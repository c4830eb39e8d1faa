import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setSoftwareRendererForTests } from "../../../ui/framePacing";
import MarketplaceTeaser from "./MarketplaceTeaser";
import { advanceCrossing, newCrossing, requestLayer } from "./crossing";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  setSoftwareRendererForTests(false);
});
afterEach(() => {
  vi.useRealTimers();
  setSoftwareRendererForTests(undefined);
});

it("slides the card with the crossing, and writes nothing once it rests or the window is not focused", () => {
  const crossing = newCrossing("corvu");
  crossing.distances.marketplace = 2;
  requestLayer(crossing, "marketplace", 1);
  const { unmount } = render(<MarketplaceTeaser crossing={crossing} />);
  const card = screen.getByText("The shop").parentElement!;
  const writes: string[] = [];
  const style = card.style;
  const set = Object.getOwnPropertyDescriptor(CSSStyleDeclaration.prototype, "transform")?.set;
  Object.defineProperty(style, "transform", {
    configurable: true,
    get: () => writes.at(-1) ?? "",
    set: (v: string) => {
      writes.push(v);
      set?.call(style, v);
    },
  });

  // Arriving: it moves with the layer's offset and never passes the centre.
  for (let i = 0; i < 30; i++) {
    advanceCrossing(crossing, 0.03);
    vi.advanceTimersByTime(20);
  }
  expect(new Set(writes).size).toBeGreaterThan(3);
  for (const w of writes) expect(Number(/translateX\((-?[\d.e-]+)px\)/.exec(w)?.[1])).toBeGreaterThanOrEqual(0);
  expect(crossing.phase).toBe("idle");
  vi.advanceTimersByTime(100);
  expect(writes.at(-1)).toBe("translateX(0px)");

  // At rest: nothing is written however many frames pass.
  const rested = writes.length;
  vi.advanceTimersByTime(2000);
  expect(writes.length).toBe(rested);

  // Another application focused: the card's clock rests with the scenes'.
  const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
  window.dispatchEvent(new Event("blur"));
  vi.advanceTimersByTime(100);
  expect(vi.getTimerCount()).toBe(0);
  hasFocus.mockRestore();
  window.dispatchEvent(new Event("focus"));
  unmount();
  expect(vi.getTimerCount()).toBe(0);
});
