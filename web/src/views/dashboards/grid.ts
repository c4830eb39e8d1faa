// The card dashboard's 12-column grid: where each card is drawn (with the cards making room for a
// dragged one), where a drag lands, how the eight resize handles change a card, and the cells a
// finished drag stores. Pixels throughout, as the layout pass is defined in them.

export const COLUMNS = 12;
export const GAP = 12;
export const ROW_UNIT = 40;
export const ROW_STEP = ROW_UNIT + GAP;
export const GRID_INSET = 16;
export const DEFAULT_GRID_WIDTH = 800;
const MAX_PASSES = 10;
// Guards floor/ceil against a card edge that lands a hair off its column line.
const EPS = 1e-6;

export interface GridCard {
  id: string;
  x?: number | null;
  y?: number | null;
  w?: number | null;
  h?: number | null;
}

export interface CardRect {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DragPreview {
  id: string;
  col: number;
  row: number;
  origCol: number;
  origRow: number;
}

export const columnWidth = (gridWidth: number) => (gridWidth - (COLUMNS - 1) * GAP) / COLUMNS;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const cardW = (c: GridCard) => Math.min(c.w || 4, COLUMNS);
export const cardH = (c: GridCard) => c.h || 3;

function overlaps(a: CardRect, b: CardRect): boolean {
  return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

/** Every card's drawn rectangle, in list order; overlaps resolved as described for the grid. */
export function layoutCards(cards: readonly GridCard[], gridWidth: number, drag?: DragPreview | null): CardRect[] {
  const c = columnWidth(gridWidth);
  const step = c + GAP;
  const rects: CardRect[] = cards.map((card) => {
    const w = cardW(card);
    const h = cardH(card);
    const dragged = drag && drag.id === card.id;
    const col = clamp(dragged ? drag.col : (card.x ?? 0), 0, COLUMNS - w);
    const row = Math.max(0, dragged ? drag.row : (card.y ?? 0));
    return { id: card.id, x: col * step, y: row * ROW_STEP, width: w * c + (w - 1) * GAP, height: h * ROW_UNIT + (h - 1) * GAP };
  });
  const draggedId = drag?.id;
  // The staying card counts too: a card sent back to the dragged card's start cell must not land
  // on the dragged card itself (a short drag), or the two would be drawn one over the other.
  const freeAt = (m: CardRect) => rects.every((r) => r === m || !overlaps(m, r));

  for (let pass = 0; pass < MAX_PASSES; pass++) {
    let moved = false;
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const a = rects[i]!;
        const b = rects[j]!;
        if (!overlaps(a, b)) continue;
        let s: CardRect;
        let m: CardRect;
        if (a.id === draggedId) [s, m] = [a, b];
        else if (b.id === draggedId) [s, m] = [b, a];
        else if (a.y < b.y || (a.y === b.y && a.x < b.x)) [s, m] = [a, b];
        else [s, m] = [b, a];

        const before = { x: m.x, y: m.y };
        const tryAt = (x: number, y: number) => {
          const old = { x: m.x, y: m.y };
          m.x = x;
          m.y = y;
          if (freeAt(m)) return true;
          m.x = old.x;
          m.y = old.y;
          return false;
        };
        let placed = false;
        if (s.id === draggedId && drag) placed = tryAt(drag.origCol * step, drag.origRow * ROW_STEP);
        const mCols = Math.round((m.width + GAP) / step);
        if (!placed) {
          const right = Math.ceil((s.x + s.width) / step - EPS);
          if (right + mCols <= COLUMNS) placed = tryAt(right * step, m.y);
        }
        if (!placed) {
          const left = Math.floor(s.x / step + EPS) - mCols;
          if (left >= 0) placed = tryAt(left * step, m.y);
        }
        if (!placed) m.y = Math.ceil((s.y + s.height) / ROW_STEP - EPS) * ROW_STEP;
        if (m.x !== before.x || m.y !== before.y) moved = true;
      }
    }
    if (!moved) break;
  }
  return rects;
}

/** The cell a drawn rectangle stands on. */
export function cellOf(rect: CardRect, gridWidth: number): { x: number; y: number } {
  const step = columnWidth(gridWidth) + GAP;
  return { x: Math.round(rect.x / step), y: Math.round(rect.y / ROW_STEP) };
}

/** After a drag: every card stored at its drawn cell, sizes unchanged. */
export function settleDrag<T extends GridCard>(cards: readonly T[], rects: readonly CardRect[], gridWidth: number): T[] {
  const byId = new Map(rects.map((r) => [r.id, r]));
  return cards.map((card) => {
    const r = byId.get(card.id);
    return r ? { ...card, ...cellOf(r, gridWidth) } : card;
  });
}

/** The grab point inside the card, in grid units, and the card's start cell. */
export function startDrag(pointer: { px: number; py: number }, rect: CardRect, gridWidth: number) {
  const step = columnWidth(gridWidth) + GAP;
  return {
    offset: { col: pointer.px / step - rect.x / step, row: pointer.py / ROW_STEP - rect.y / ROW_STEP },
    origCol: Math.round(rect.x / step),
    origRow: Math.round(rect.y / ROW_STEP),
  };
}

/** The cell the dragged card's grab point is over. */
export function dragTarget(pointer: { px: number; py: number }, offset: { col: number; row: number }, gridWidth: number) {
  const step = columnWidth(gridWidth) + GAP;
  return {
    col: clamp(Math.floor(pointer.px / step - offset.col + 0.5), 0, COLUMNS - 1),
    row: Math.max(0, Math.floor(pointer.py / ROW_STEP - offset.row + 0.5)),
  };
}

export type Handle = "n" | "s" | "e" | "w" | "nw" | "ne" | "sw" | "se";
export const HANDLES: readonly Handle[] = ["n", "s", "e", "w", "nw", "ne", "sw", "se"];

export interface Geometry {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function startGeometry(card: GridCard): Geometry {
  return { x: card.x ?? 0, y: card.y ?? 0, w: card.w || 4, h: card.h || 3 };
}

/** The card's geometry after the pointer travelled (dx, dy) from the press on a handle. */
export function resize(handle: Handle, start: Geometry, dx: number, dy: number, gridWidth: number): Geometry {
  const step = columnWidth(gridWidth) + GAP;
  const g = { ...start };
  if (handle.includes("e")) g.w = clamp(Math.round((start.w * step + dx) / step), 2, COLUMNS - start.x);
  if (handle.includes("w")) {
    const q = clamp(Math.round(dx / step), -start.x, start.w - 2);
    g.x = start.x + q;
    g.w = start.w - q;
  }
  if (handle.includes("s")) g.h = clamp(Math.round((start.h * ROW_STEP + dy) / ROW_STEP), 2, 8);
  if (handle.includes("n")) {
    const q = clamp(Math.round(dy / ROW_STEP), -start.y, start.h - 2);
    g.y = start.y + q;
    g.h = start.h - q;
  }
  return g;
}

/** The grid's height: the lowest card's bottom plus a gap, 200 px when empty. */
export function gridHeight(rects: readonly CardRect[]): number {
  if (rects.length === 0) return 200;
  return Math.max(...rects.map((r) => r.y + r.height)) + GAP;
}
