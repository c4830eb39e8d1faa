import { describe, expect, it } from "vitest";
import { CORNER_GAP, cornerPlaces } from "./cornerStack";

describe("the bottom-left corner", () => {
  it.each<[string, Parameters<typeof cornerPlaces>[0], number, ReturnType<typeof cornerPlaces>]>([
    ["one surface sits at its own distance", { analytics: 180 }, 690, { analytics: { bottom: 20, waiting: false } }],
    [
      "the analytics notice and the check-in card stand above the getting-started card, none over another",
      { "getting-started": 260, checkin: 120, analytics: 180 },
      790,
      {
        "getting-started": { bottom: 24, waiting: false },
        checkin: { bottom: 24 + 260 + CORNER_GAP, waiting: false },
        analytics: { bottom: 24 + 260 + CORNER_GAP + 120 + CORNER_GAP, waiting: false },
      },
    ],
    [
      "a surface without room below the top band waits; the next one that fits still shows",
      { "getting-started": 420, checkin: 300, analytics: 120 },
      690,
      {
        "getting-started": { bottom: 24, waiting: false },
        checkin: { bottom: 24 + 420 + CORNER_GAP, waiting: true },
        analytics: { bottom: 24 + 420 + CORNER_GAP, waiting: false },
      },
    ],
  ])("%s", (_name, heights, windowHeight, places) => {
    expect(cornerPlaces(heights, windowHeight)).toEqual(places);
  });

  it("no two shown surfaces overlap, whatever shows", () => {
    const all = { "getting-started": 240, "artifact-chip": 36, checkin: 130, analytics: 190 } as const;
    const ids = Object.keys(all) as Array<keyof typeof all>;
    for (let mask = 1; mask < 1 << ids.length; mask++) {
      const heights = Object.fromEntries(ids.filter((_, i) => mask & (1 << i)).map((id) => [id, all[id]]));
      const places = cornerPlaces(heights, 890);
      const boxes = Object.entries(places)
        .filter(([, p]) => !p!.waiting)
        .map(([id, p]) => [p!.bottom, p!.bottom + all[id as keyof typeof all]] as const);
      for (const [i, a] of boxes.entries())
        for (const b of boxes.slice(i + 1)) expect(a[1] <= b[0] || b[1] <= a[0], JSON.stringify(heights)).toBe(true);
    }
  });
});
