import { describe, expect, it, vi } from "vitest";
import { consoleWidth, gettingStartedBox } from "./consoleGeometry";
import { INTERESTS } from "./interests";

describe("console geometry", () => {
  it.each([
    [300, 270, 246],
    [340, 306, 282],
    [378, 340, 316],
    [1920, 340, 316],
  ])("a %i px viewport gives a %i px console and a %i px card", (viewport, console, card) => {
    expect(consoleWidth(viewport)).toBe(console);
    expect(gettingStartedBox(viewport)).toEqual({ left: 32, width: card });
  });

  it("follows the window's width by default", () => {
    vi.stubGlobal("innerWidth", 300);
    expect(consoleWidth()).toBe(270);
  });

  it("the interest catalogue keeps its ten ids in order", () => {
    expect(INTERESTS.map((i) => i.id)).toEqual([
      "business-ops",
      "development-engineering",
      "creative-content",
      "sales-marketing",
      "finance-legal",
      "real-estate",
      "ecommerce-products",
      "learning-research",
      "health-wellness",
      "personal-life",
    ]);
  });
});
