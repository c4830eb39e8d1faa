import { describe, expect, it } from "vitest";
import { cellOf, dragTarget, gridHeight, layoutCards, resize, settleDrag, startDrag, type GridCard } from "./grid";

// 12 columns of 56 px with 12 px gaps: a column step of 68 px, a row step of 52 px.
const W = 12 * 56 + 11 * 12;
const cells = (cards: GridCard[], drag?: Parameters<typeof layoutCards>[2]) =>
  layoutCards(cards, W, drag).map((r) => ({ id: r.id, ...cellOf(r, W) }));

describe("layoutCards", () => {
  it("draws sizes and columns within the twelve columns", () => {
    const [wide, late] = layoutCards(
      [
        { id: "wide", w: 14, x: 3 },
        { id: "late", x: 11, w: 4, y: 9 },
      ],
      W,
    );
    expect(wide).toMatchObject({ x: 0, width: 12 * 56 + 11 * 12, height: 3 * 40 + 2 * 12 });
    expect(cellOf(late!, W)).toEqual({ x: 8, y: 9 });
  });

  it("of two cards on one cell the earlier moves", () => {
    expect(cells([{ id: "a" }, { id: "b" }])).toEqual([
      { id: "a", x: 4, y: 0 },
      { id: "b", x: 0, y: 0 },
    ]);
  });

  it("a lower card makes room to the right, else to the left, else below", () => {
    const top = { id: "top", x: 0, y: 0, w: 6, h: 3 };
    expect(cells([top, { id: "low", x: 2, y: 1, w: 6 }])[1]).toEqual({ id: "low", x: 6, y: 1 });
    // No room on either side: pushed to the row below the upper card.
    expect(
      cells([
        { id: "mid", x: 3, y: 0, w: 6 },
        { id: "low", x: 4, y: 1, w: 6 },
      ])[1],
    ).toEqual({ id: "low", x: 4, y: 3 });
    // Right is taken by a tall card: the lower one goes left of it.
    expect(cells([top, { id: "low", x: 2, y: 1, w: 6 }, { id: "right", x: 6, y: 0, w: 6, h: 6 }])[1]).toEqual({ id: "low", x: 0, y: 3 });
    // The upper card on the right: the lower one goes to its left.
    expect(
      cells([
        { id: "top", x: 6, y: 0, w: 6 },
        { id: "low", x: 5, y: 1, w: 4 },
      ])[1],
    ).toEqual({ id: "low", x: 2, y: 1 });
  });

  it("dragging a card onto another's place swaps them when the start cell is free", () => {
    const cards = [
      { id: "a", x: 0, y: 0, w: 4, h: 3 },
      { id: "b", x: 4, y: 0, w: 4, h: 3 },
    ];
    expect(cells(cards, { id: "a", col: 4, row: 0, origCol: 0, origRow: 0 })).toEqual([
      { id: "a", x: 4, y: 0 },
      { id: "b", x: 0, y: 0 },
    ]);
  });

  it("the dragged card always stays where the pointer puts it", () => {
    const cards = [
      { id: "a", x: 0, y: 0, w: 4 },
      { id: "b", x: 4, y: 0, w: 4 },
      { id: "c", x: 0, y: 3, w: 4 },
    ];
    const out = cells(cards, { id: "c", col: 2, row: 0, origCol: 0, origRow: 3 });
    expect(out[2]).toEqual({ id: "c", x: 2, y: 0 });
    const rects = layoutCards(cards, W, { id: "c", col: 2, row: 0, origCol: 0, origRow: 3 });
    for (let i = 0; i < rects.length; i++)
      for (let j = i + 1; j < rects.length; j++) {
        const [p, q] = [rects[i]!, rects[j]!];
        expect(p.x < q.x + q.width && p.x + p.width > q.x && p.y < q.y + q.height && p.y + p.height > q.y).toBe(false);
      }
  });

  it("never writes the cards it lays out", () => {
    const cards = [{ id: "a" }, { id: "b" }];
    layoutCards(cards, W);
    expect(cards).toEqual([{ id: "a" }, { id: "b" }]);
  });

  it("the grid is as tall as its lowest card plus a gap, 200 px when empty", () => {
    expect(gridHeight([])).toBe(200);
    expect(gridHeight(layoutCards([{ id: "a", y: 2, h: 2 }], W))).toBe(2 * 52 + 2 * 40 + 12 + 12);
  });
});

describe("dragging", () => {
  it("a drag back to the start cell still stores the drawn cells of all cards", () => {
    const cards = [{ id: "a" }, { id: "b", h: 2 }];
    const rects = layoutCards(cards, W, { id: "b", col: 0, row: 0, origCol: 0, origRow: 0 });
    expect(settleDrag(cards, rects, W)).toEqual([
      { id: "a", x: 4, y: 0 },
      { id: "b", h: 2, x: 0, y: 0 },
    ]);
  });

  it("the target cell follows the grab point, clamped to the grid", () => {
    const rect = layoutCards([{ id: "a", x: 2, y: 1 }], W)[0]!;
    const grab = startDrag({ px: rect.x + 30, py: rect.y + 10 }, rect, W);
    expect([grab.origCol, grab.origRow]).toEqual([2, 1]);
    expect(dragTarget({ px: rect.x + 30 + 3 * 68, py: rect.y + 10 + 52 }, grab.offset, W)).toEqual({ col: 5, row: 2 });
    expect(dragTarget({ px: -500, py: -500 }, grab.offset, W)).toEqual({ col: 0, row: 0 });
    expect(dragTarget({ px: 5000, py: 10 }, grab.offset, W).col).toBe(11);
  });
});

describe("resize", () => {
  const start = { x: 2, y: 2, w: 4, h: 3 };
  it.each([
    ["e", 10 * 68, 0, { x: 2, y: 2, w: 10, h: 3 }],
    ["e", -10 * 68, 0, { x: 2, y: 2, w: 2, h: 3 }],
    ["w", -5 * 68, 0, { x: 0, y: 2, w: 6, h: 3 }],
    ["w", 5 * 68, 0, { x: 4, y: 2, w: 2, h: 3 }],
    ["s", 0, 20 * 52, { x: 2, y: 2, w: 4, h: 8 }],
    ["s", 0, -20 * 52, { x: 2, y: 2, w: 4, h: 2 }],
    ["n", 0, -20 * 52, { x: 2, y: 0, w: 4, h: 5 }],
    ["n", 0, 20 * 52, { x: 2, y: 3, w: 4, h: 2 }],
    ["se", 34, 26, { x: 2, y: 2, w: 5, h: 4 }],
    ["nw", -68, -52, { x: 1, y: 1, w: 5, h: 4 }],
  ] as const)("%s by (%i, %i)", (handle, dx, dy, want) => {
    expect(resize(handle, start, dx, dy, W)).toEqual(want);
  });

  it("the top edge can make a card taller than eight rows, the bottom edge cannot", () => {
    const tall = { x: 0, y: 10, w: 4, h: 8 };
    expect(resize("n", tall, 0, -3 * 52, W).h).toBe(11);
    expect(resize("s", tall, 0, 3 * 52, W).h).toBe(8);
  });
});
