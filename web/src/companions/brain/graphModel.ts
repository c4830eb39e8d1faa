// The memory globe's record: each node's home on the sphere (one sector per bucket), its links,
// degree and size, the highlight around a focus node, the per-node styles and picking.
import { bucketOfType, BUCKET_IDS, type BucketId, type MemoryNode } from "../../state/brainFocus";

export interface GraphNode extends MemoryNode {
  x?: number;
  y?: number;
  z?: number;
  summary?: string | null;
  attrs?: Record<string, unknown>;
}
export interface GraphEdge {
  src: string;
  dst: string;
}

export function bucketIndexOf(type: string): number {
  const b = bucketOfType(type) ?? (type === "cluster" ? "topics" : "memories");
  return BUCKET_IDS.indexOf(b);
}
export const bucketIdOf = (type: string): BucketId => BUCKET_IDS[bucketIndexOf(type)]!;

export interface GraphRecord {
  n: number;
  nodes: GraphNode[];
  indexById: Map<string, number>;
  home: Float32Array;
  category: Uint16Array;
  degree: Uint32Array;
  radius: Float32Array;
  live: Uint8Array;
  links: { count: number; a: Uint32Array; b: Uint32Array; quiet: Uint8Array; ambient: Uint8Array; incident: number[][] };
  hubs: number[];
  categoryCentres: Float32Array;
  categoryCounts: Uint32Array;
}

const frac = (v: number) => v - Math.floor(v);
const LIVE_MS = 120_000;

export function buildGraphRecord(nodes: readonly GraphNode[], edges: readonly GraphEdge[], now = Date.now()): GraphRecord {
  const n = nodes.length;
  const indexById = new Map<string, number>();
  nodes.forEach((node, i) => indexById.set(node.id, i));
  const category = new Uint16Array(n);
  nodes.forEach((node, i) => (category[i] = bucketIndexOf(node.type)));

  // Each present bucket owns a sector of the sphere; within it nodes spread by the golden ratio.
  const present = [...new Set(category)].sort((a, b) => a - b);
  const c = Math.max(1, present.length);
  const home = new Float32Array(n * 3);
  present.forEach((bucket, rank) => {
    const members = [...Array(n).keys()]
      .filter((i) => category[i] === bucket)
      .sort((i, j) => (nodes[i]!.id < nodes[j]!.id ? -1 : nodes[i]!.id > nodes[j]!.id ? 1 : 0));
    const d = members.length;
    members.forEach((i, h) => {
      const y = 1 - (2 * (h + 0.5)) / d;
      const g = frac(h * 0.61803398875);
      const az = ((rank + 0.08 + 0.84 * g) / c) * Math.PI * 2;
      const r = 350 + 100 * frac(h * 0.754877666);
      const ring = Math.sqrt(Math.max(0, 1 - y * y));
      home[i * 3] = r * ring * Math.sin(az);
      home[i * 3 + 1] = r * y;
      home[i * 3 + 2] = r * ring * Math.cos(az);
    });
  });

  const seen = new Set<string>();
  const la: number[] = [];
  const lb: number[] = [];
  for (const e of edges) {
    const a = indexById.get(e.src);
    const b = indexById.get(e.dst);
    if (a === undefined || b === undefined || a === b) continue;
    const key = a < b ? `${a}:${b}` : `${b}:${a}`;
    if (seen.has(key)) continue;
    seen.add(key);
    la.push(a);
    lb.push(b);
  }
  const count = la.length;
  const degree = new Uint32Array(n);
  const incident: number[][] = Array.from({ length: n }, () => []);
  const quiet = new Uint8Array(count);
  const ambient = new Uint8Array(count);
  for (let f = 0; f < count; f++) {
    const a = la[f]!;
    const b = lb[f]!;
    degree[a]! += 1;
    degree[b]! += 1;
    incident[a]!.push(f);
    incident[b]!.push(f);
    const dx = home[a * 3]! - home[b * 3]!;
    const dy = home[a * 3 + 1]! - home[b * 3 + 1]!;
    const dz = home[a * 3 + 2]! - home[b * 3 + 2]!;
    quiet[f] = Math.hypot(dx, dy, dz) < 220 || f % 29 === 0 ? 1 : 0;
    ambient[f] = f % 173 === 0 ? 1 : 0;
  }
  const radius = new Float32Array(n);
  const live = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    radius[i] = Math.min(2.2 + 0.85 * Math.sqrt(degree[i]!), 11);
    const t = nodes[i]!.created_at ? Date.parse(nodes[i]!.created_at!) : NaN;
    live[i] = Number.isFinite(t) && now - t < LIVE_MS ? 1 : 0;
  }
  const B = BUCKET_IDS.length;
  const hubs = new Array<number>(B).fill(-1);
  const categoryCentres = new Float32Array(B * 3);
  const categoryCounts = new Uint32Array(B);
  for (let i = 0; i < n; i++) {
    const k = category[i]!;
    if (hubs[k] === -1 || degree[i]! > degree[hubs[k]!]!) hubs[k] = i;
    categoryCounts[k]! += 1;
    const len = Math.hypot(home[i * 3]!, home[i * 3 + 1]!, home[i * 3 + 2]!) || 1;
    for (let j = 0; j < 3; j++) categoryCentres[k * 3 + j]! += home[i * 3 + j]! / len;
  }
  for (let k = 0; k < B; k++) {
    const len = Math.hypot(categoryCentres[k * 3]!, categoryCentres[k * 3 + 1]!, categoryCentres[k * 3 + 2]!) || 1;
    for (let j = 0; j < 3; j++) categoryCentres[k * 3 + j]! /= len;
  }
  return {
    n,
    nodes: [...nodes],
    indexById,
    home,
    category,
    degree,
    radius,
    live,
    links: { count, a: Uint32Array.from(la), b: Uint32Array.from(lb), quiet, ambient, incident },
    hubs: hubs.filter((h) => h >= 0),
    categoryCentres,
    categoryCounts,
  };
}

export interface Highlight {
  focus: number;
  nodes: Set<number>;
  labelled: number[];
  links: number[];
  particleLinks: number[];
}

export function highlightOf(g: GraphRecord, focus: number): Highlight {
  const links = g.links.incident[focus]!.slice(0, 72);
  const neighbours = [...new Set(g.links.incident[focus]!.map((f) => (g.links.a[f] === focus ? g.links.b[f]! : g.links.a[f]!)))];
  neighbours.sort((x, y) => g.degree[y]! - g.degree[x]!);
  return { focus, nodes: new Set([focus, ...neighbours]), labelled: neighbours.slice(0, 9), links, particleLinks: links.slice(0, 24) };
}

export interface Styles {
  alpha: Float32Array;
  haloAlpha: Float32Array;
  scale: Float32Array;
  label: Uint8Array;
  labelOpacity: Float32Array;
  labelled: number[];
}

/** Per-node styles for the selection, hover, filter emphasis and the all-labels switch. */
export function computeStyles(
  g: GraphRecord,
  opts: { selected: number; hovered: number; emphasis: ((i: number) => number) | null; allLabels: boolean },
): Styles {
  const { n } = g;
  const focus = opts.selected >= 0 ? opts.selected : opts.hovered;
  const active = focus >= 0;
  const hl = active ? highlightOf(g, focus) : null;
  const labelledSet = new Set(hl?.labelled ?? []);
  const hubs = new Set(g.hubs);
  const s: Styles = {
    alpha: new Float32Array(n),
    haloAlpha: new Float32Array(n),
    scale: new Float32Array(n),
    label: new Uint8Array(n),
    labelOpacity: new Float32Array(n),
    labelled: [],
  };
  for (let i = 0; i < n; i++) {
    const e = opts.emphasis ? opts.emphasis(i) : 1;
    const isSel = i === opts.selected;
    const inHl = hl ? hl.nodes.has(i) : false;
    const dimmed = active && !inHl;
    s.alpha[i] = e * (dimmed ? 0.19 : isSel ? 1 : active && inHl ? 0.95 : 0.9);
    s.haloAlpha[i] = e * (dimmed ? 0 : isSel ? 0.22 : active && inHl ? 0.05 : 0.06);
    s.scale[i] = isSel ? 1.5 : active && inHl ? 1.15 : 1;
    const show = opts.allLabels || i === opts.selected || i === opts.hovered || (active && labelledSet.has(i)) || (!active && hubs.has(i));
    if (show) {
      s.label[i] = isSel ? 3 : !active && hubs.has(i) ? 2 : 1;
      s.labelOpacity[i] = dimmed ? 0 : 0.94 * e;
    }
  }
  const list = [...Array(n).keys()].filter((i) => s.label[i]! > 0);
  list.sort((x, y) => (x === focus ? -1 : y === focus ? 1 : g.degree[y]! - g.degree[x]!));
  s.labelled = list.slice(0, 240);
  return s;
}

export interface Projected {
  x: Float32Array;
  y: Float32Array;
  depth: Float32Array;
  r: Float32Array;
  front: Uint8Array;
}

/** The node under a pointer: inside its screen circle (at least 6 px, plus 4) and nearest; within 1 px the nearer to the camera. */
export function pickAt(p: Projected, n: number, px: number, py: number): number {
  let best = -1;
  let bestDist = Infinity;
  let bestDepth = Infinity;
  for (let i = 0; i < n; i++) {
    if (!p.front[i]) continue;
    const d = Math.hypot(p.x[i]! - px, p.y[i]! - py);
    if (d > Math.max(6, p.r[i]!) + 4) continue;
    if (d < bestDist - 1 || (Math.abs(d - bestDist) <= 1 && p.depth[i]! < bestDepth)) {
      best = i;
      bestDist = d;
      bestDepth = p.depth[i]!;
    }
  }
  return best;
}

export const TYPE_LABELS: Record<string, string> = {
  memory: "Memory",
  fact: "Fact",
  epoch: "Conversation",
  knowledge: "Knowledge",
  page: "Page",
  file: "File",
  event: "Event",
  person: "Person",
  topic: "Topic",
};
export const typeLabel = (t: string) => TYPE_LABELS[t] ?? t;

export function keptAge(iso: string | null | undefined, now = Date.now()): string | null {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return null;
  const days = Math.round((now - t) / 86_400_000);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 30) return `${days} days ago`;
  if (days < 365) return `${Math.round(days / 30)} mo ago`;
  return `${(days / 365).toFixed(1)} y ago`;
}

/** Merges buffered added nodes: new ids are appended, known ones take the new fields but keep their creation time. */
export function mergeAdded(nodes: readonly GraphNode[], added: readonly GraphNode[]): GraphNode[] {
  const out = [...nodes];
  const at = new Map(out.map((n, i) => [n.id, i]));
  for (const a of added) {
    const i = at.get(a.id);
    if (i === undefined) {
      at.set(a.id, out.length);
      out.push(a);
    } else out[i] = { ...out[i], ...a, created_at: out[i]!.created_at };
  }
  return out;
}

export function nodeFromEvent(d: Record<string, unknown>, now = Date.now()): GraphNode | null {
  const id = d.node_id ?? d.id;
  if (typeof id !== "string" || id === "") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    id,
    type: typeof d.type === "string" ? d.type : "memory",
    label: typeof d.label === "string" ? d.label : "",
    x: num(d.x),
    y: num(d.y),
    z: num(d.z),
    level: typeof d.level === "number" ? d.level : 0,
    cluster_id: typeof d.cluster_id === "string" ? d.cluster_id : null,
    summary: null,
    payload_type: null,
    payload_id: null,
    attrs: {},
    created_at: new Date(now).toISOString(),
  };
}

/** A node's label as shown: cluster labels lose their summary markup. */
export function displayLabel(n: { type: string; label: string }): string {
  return n.type === "cluster"
    ? n.label
        .replace(/\*\*/g, "")
        .replace(/^\s*context summary:\s*/i, "")
        .trim()
    : n.label;
}
