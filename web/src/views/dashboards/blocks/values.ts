// What the data-bound blocks compute from their records: the binding's request, aggregates,
// the shared value formats, gauge colours and timeline order.

export interface DataRecord {
  id: string;
  collection_id?: string | null;
  external_id?: string | null;
  data: Record<string, unknown>;
  position?: number | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface DataBinding {
  sourceType?: string;
  sourceId?: string;
  limit?: number;
  sort?: { field?: string; dir?: string };
  filter?: Record<string, unknown>;
  field?: string;
  aggregate?: string;
}

export type BindingRequest = { kind: "system"; name: string; path: string } | { kind: "collection"; id: string; path: string } | null;

/** The request a binding makes, or null for one that loads nothing. */
export function bindingRequest(b: DataBinding | null | undefined): BindingRequest {
  if (!b || typeof b.sourceId !== "string") return null;
  const id = b.sourceId.replace(/^(system|collection):/, "");
  if (id === "") return null;
  if (b.sourceType === "system") return { kind: "system", name: id, path: `/data-catalog/system/${encodeURIComponent(id)}` };
  if (b.sourceType !== "collection") return null;
  const q = new URLSearchParams();
  q.set("limit", String(typeof b.limit === "number" && b.limit > 0 ? Math.floor(b.limit) : 50));
  if (b.sort?.field) {
    q.set("sort", b.sort.field);
    q.set("sort_dir", b.sort.dir ?? "asc");
  }
  const first = b.filter ? Object.entries(b.filter)[0] : undefined;
  if (first) {
    q.set("filter_field", first[0]);
    q.set("filter_value", String(first[1]));
  }
  return { kind: "collection", id, path: `/data-collections/${encodeURIComponent(id)}/records?${q.toString()}` };
}

/** The binding's identity for reloads: a change of any of these loads again. */
export function bindingKey(b: DataBinding | null | undefined): string {
  if (!b) return "";
  return JSON.stringify([b.sourceType, b.sourceId, b.limit, b.sort?.field, b.sort?.dir, b.filter ?? null]);
}

export function aggregate(records: readonly DataRecord[], agg: string | undefined, field: string | undefined): number | null {
  if (!agg || agg === "count") return records.length;
  if (!field) return null;
  const values = records.map((r) => Number(r.data[field])).filter((v) => Number.isFinite(v));
  if (values.length === 0) return null;
  switch (agg) {
    case "sum":
      return values.reduce((a, b) => a + b, 0);
    case "avg":
      return values.reduce((a, b) => a + b, 0) / values.length;
    case "min":
      return Math.min(...values);
    case "max":
      return Math.max(...values);
    default:
      return null;
  }
}

const grouped = (v: number) => v.toLocaleString();

export function statFormat(v: number | null, format?: string): string {
  if (v === null) return "—";
  switch (format) {
    case "currency":
      return `$${grouped(v)}`;
    case "percent":
      return `${v.toFixed(1)}%`;
    case "duration":
      return `${v.toFixed(1)}s`;
    default:
      return grouped(v);
  }
}

export function compactNumber(v: number): string {
  const a = Math.abs(v);
  if (a >= 1_000_000) return `${(v / 1_000_000).toFixed(1)}M`;
  if (a >= 1_000) return `${(v / 1_000).toFixed(1)}K`;
  if (Number.isInteger(v)) return grouped(v);
  return v.toFixed(1);
}

export function cellValue(v: unknown): string {
  if (v === null || v === undefined) return "—";
  if (typeof v === "number") return grouped(v);
  if (typeof v === "boolean") return v ? "Yes" : "No";
  if (Array.isArray(v)) return v.map((x) => String(x)).join(", ");
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

export type GaugeTone = "danger" | "warning" | "success" | "accent" | "faint";

export function gaugeTone(v: number | null, thresholds?: { warn?: number; danger?: number } | null): GaugeTone {
  const empty = v === null || v === 0;
  if (thresholds && (thresholds.warn !== undefined || thresholds.danger !== undefined)) {
    if (empty) return "faint";
    if (thresholds.danger !== undefined && v >= thresholds.danger) return "danger";
    if (thresholds.warn !== undefined && v >= thresholds.warn) return "warning";
    return "success";
  }
  return empty ? "faint" : "accent";
}

/** Newest first by the date field compared as text (missing dates count as empty text). */
export function timelineOrder(records: readonly DataRecord[], dateField: string | undefined): DataRecord[] {
  const key = (r: DataRecord) => (dateField ? String(r.data[dateField] ?? "") : "");
  return [...records].sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
}

export interface ChartPoint {
  label: string;
  value: number;
}

export function chartPoints(records: readonly DataRecord[], labelField = "name", valueField = "value"): ChartPoint[] {
  return records.map((r) => {
    const raw = r.data[labelField];
    const n = Number(r.data[valueField]);
    return { label: raw === undefined || raw === null ? "" : String(raw), value: Number.isFinite(n) ? n : 0 };
  });
}
