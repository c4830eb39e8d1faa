// The kanban block's columns: which column each record sits in (an optimistic move wins over the
// stored value), the column list and its order, and where a dragged column lands.
import type { DataRecord } from "./values";

export function columnValue(r: DataRecord, groupField: string, overrides: ReadonlyMap<string, string>): string | null {
  const o = overrides.get(r.id);
  if (o !== undefined) return o;
  const v = r.data[groupField];
  return v === undefined || v === null ? null : String(v);
}

/** The order set when records first arrive: preset names, then stored values in record order. */
export function initialOrder(records: readonly DataRecord[], groupField: string, preset: readonly string[] = []): string[] {
  const out: string[] = [];
  for (const name of preset) if (!out.includes(name)) out.push(name);
  for (const r of records) {
    const v = r.data[groupField];
    if (v === undefined || v === null) continue;
    const s = String(v);
    if (!out.includes(s)) out.push(s);
  }
  return out;
}

export function columnList(
  records: readonly DataRecord[],
  groupField: string,
  overrides: ReadonlyMap<string, string>,
  preset: readonly string[] = [],
  order: readonly string[] | null = null,
): string[] {
  const set: string[] = [];
  for (const r of records) {
    const v = columnValue(r, groupField, overrides);
    if (v !== null && !set.includes(v)) set.push(v);
  }
  for (const name of preset) if (!set.includes(name)) set.push(name);
  if (!order) return set;
  const names = order.filter((n, i) => order.indexOf(n) === i);
  return [...names, ...set.filter((n) => !names.includes(n))];
}

/** The column list after dropping the column at index `from` at drop index `drop`. */
export function moveColumn(columns: readonly string[], name: string, drop: number): string[] {
  const i = columns.indexOf(name);
  if (i < 0 || drop === i || drop === i + 1) return [...columns];
  const rest = columns.filter((_, j) => j !== i);
  rest.splice(drop > i ? drop - 1 : drop, 0, name);
  return rest;
}

/** The drop index for a pointer over a column box: before it left of its centre, after it right. */
export function dropIndex(boxes: ReadonlyArray<{ left: number; right: number }>, x: number): number | null {
  for (const [i, b] of boxes.entries()) {
    if (x >= b.left && x <= b.right) return x < (b.left + b.right) / 2 ? i : i + 1;
  }
  return null;
}

/** The details panel's value after an inline edit: typed like the old value where it can be. */
export function editedValue(old: unknown, text: string): unknown {
  if (typeof old === "number" && text.trim() !== "" && Number.isFinite(Number(text))) return Number(text);
  if (typeof old === "boolean") return text.toLowerCase() === "true" || text === "1";
  return text;
}

/** Where the 340×400 details panel goes: below the card, inside the window. */
export function detailsPlace(anchor: { left: number; bottom: number } | null, win: { width: number; height: number }) {
  if (!anchor) return { left: Math.max(0, (win.width - 340) / 2), top: Math.max(0, (win.height - 400) / 2) };
  return { left: Math.max(0, Math.min(anchor.left, win.width - 360)), top: Math.max(0, Math.min(anchor.bottom + 8, win.height - 400)) };
}

export const prettyKey = (k: string) =>
  k
    .split("_")
    .join(" ")
    .replace(/(^|\s)(\S)/g, (_m, s: string, c: string) => s + c.toUpperCase());
