// What the Brain HUD and the memory globe share: the search text, the filters by kind, time and
// topic, the selected node and the view switches, with the pure functions that bucket the nodes,
// build the timeline and the topic inventory, and weigh each node for the stage.
import { create } from "zustand";

export interface MemoryNode {
  id: string;
  type: string;
  label: string;
  level?: number;
  cluster_id?: string | null;
  created_at?: string | null;
  payload_type?: string | null;
  payload_id?: string | null;
}

export const BRAIN_BUCKETS = [
  { id: "memories", label: "Memories", types: ["memory", "fact"], glyph: "dot" },
  { id: "people", label: "People", types: ["person"], glyph: "ring" },
  { id: "topics", label: "Topics", types: ["topic"], glyph: "hexagon" },
  { id: "conversations", label: "Conversations", types: ["epoch"], glyph: "dash" },
  { id: "calls", label: "Calls", types: ["event"], glyph: "diamond" },
  { id: "knowledge", label: "Knowledge", types: ["knowledge", "page", "file"], glyph: "dot" },
] as const;
export type BucketId = (typeof BRAIN_BUCKETS)[number]["id"];
export const BUCKET_IDS: readonly BucketId[] = BRAIN_BUCKETS.map((b) => b.id);

export const BRAIN_BUCKET_COLOURS: Record<BucketId, string> = {
  memories: "#a99bff",
  people: "#f472b6",
  topics: "#38bdf8",
  conversations: "#c9d2e3",
  calls: "#34d399",
  knowledge: "#a3e635",
};

const HOUR = 3_600_000;
export const TIME_PRESETS = [
  { id: "day", label: "Last day", short: "24h", span: 24 * HOUR },
  { id: "week", label: "Last week", short: "7d", span: 7 * 24 * HOUR },
  { id: "month", label: "Last month", short: "30d", span: 30 * 24 * HOUR },
  { id: "all", label: "All time", short: "All", span: null },
] as const;
export type PresetId = (typeof TIME_PRESETS)[number]["id"];

export interface TimeRange {
  from: number | null;
  to: number | null;
  preset?: PresetId;
}
export const OPEN_RANGE: TimeRange = { from: null, to: null, preset: "all" };

export const TIMELINE_BUCKETS = 28;
export interface Timeline {
  start: number;
  end: number;
  buckets: number[];
  max: number;
}

export interface Cluster {
  id: string;
  label: string;
  count: number;
  dominant: BucketId | null;
}
export interface Inventory {
  stamps: number[];
  clusters: Cluster[];
}

export const EMPHASIS = { full: 1, offType: 0.16, old: 0.28, offCluster: 0.16, offQuery: 0.1 } as const;

export function bucketOfType(type: string): BucketId | null {
  for (const b of BRAIN_BUCKETS) if ((b.types as readonly string[]).includes(type)) return b.id;
  return null;
}

export function countBuckets(nodes: readonly MemoryNode[]): Record<BucketId, number> {
  const out = Object.fromEntries(BUCKET_IDS.map((id) => [id, 0])) as Record<BucketId, number>;
  for (const n of nodes) {
    const b = bucketOfType(n.type);
    if (b) out[b] += 1;
  }
  return out;
}

export function presetRange(id: PresetId, now: number): TimeRange {
  const p = TIME_PRESETS.find((x) => x.id === id);
  if (!p || p.span === null) return OPEN_RANGE;
  return { from: now - p.span, to: null, preset: id };
}

export const isOpenRange = (r: TimeRange) => r.from === null && r.to === null;

export function buildTimeline(stamps: readonly number[], n = TIMELINE_BUCKETS): Timeline | null {
  const finite = stamps.filter((s) => Number.isFinite(s));
  if (finite.length === 0) return null;
  let lo = Math.min(...finite);
  let hi = Math.max(...finite);
  if (hi - lo < HOUR) {
    lo -= HOUR / 2;
    hi = lo + HOUR;
  }
  const buckets = new Array<number>(n).fill(0);
  for (const s of finite) {
    const i = Math.max(0, Math.min(n - 1, Math.floor(((s - lo) / (hi - lo)) * n)));
    buckets[i]! += 1;
  }
  return { start: lo, end: hi, buckets, max: Math.max(...buckets) };
}

const clamp01 = (v: number) => Math.max(0, Math.min(1, v));

export function rangeToFractions(r: TimeRange, t: Timeline): { a: number; b: number } {
  const span = t.end - t.start || 1;
  return {
    a: r.from === null ? 0 : clamp01((r.from - t.start) / span),
    b: r.to === null ? 1 : clamp01((r.to - t.start) / span),
  };
}

export function fractionsToRange(a: number, b: number, t: Timeline): TimeRange {
  const span = t.end - t.start || 1;
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const from = lo <= 0.001 ? null : Math.round(t.start + lo * span);
  const to = hi >= 0.999 ? null : Math.round(t.start + hi * span);
  if (from === null && to === null) return OPEN_RANGE;
  return { from, to };
}

const isOrdinary = (n: MemoryNode) => (n.level ?? 0) < 1;

export function buildInventory(nodes: readonly MemoryNode[]): Inventory {
  const stamps: number[] = [];
  const counts = new Map<string, number>();
  const perBucket = new Map<string, Record<string, number>>();
  for (const n of nodes) {
    if (!isOrdinary(n)) continue;
    const t = n.created_at ? Date.parse(n.created_at) : NaN;
    if (Number.isFinite(t)) stamps.push(t);
    if (n.cluster_id) {
      counts.set(n.cluster_id, (counts.get(n.cluster_id) ?? 0) + 1);
      const b = bucketOfType(n.type);
      if (b) {
        const rec = perBucket.get(n.cluster_id) ?? {};
        rec[b] = (rec[b] ?? 0) + 1;
        perBucket.set(n.cluster_id, rec);
      }
    }
  }
  const clusters: Cluster[] = nodes
    .filter((n) => !isOrdinary(n))
    .map((c) => {
      const rec = perBucket.get(c.id) ?? {};
      let dominant: BucketId | null = null;
      let best = 0;
      for (const id of BUCKET_IDS) {
        const v = rec[id] ?? 0;
        if (v > best) {
          best = v;
          dominant = id;
        }
      }
      return { id: c.id, label: c.label, count: counts.get(c.id) ?? 0, dominant };
    });
  clusters.sort((x, y) => y.count - x.count || x.label.localeCompare(y.label));
  return { stamps, clusters };
}

export function filterEmphasis(n: MemoryNode, chips: ReadonlySet<string>, clusters: ReadonlySet<string>, range: TimeRange): number {
  let e: number = EMPHASIS.full;
  const b = bucketOfType(n.type);
  if (chips.size > 0 && b && !chips.has(b)) e *= EMPHASIS.offType;
  if (clusters.size > 0 && isOrdinary(n) && (!n.cluster_id || !clusters.has(n.cluster_id))) e *= EMPHASIS.offCluster;
  const t = n.created_at ? Date.parse(n.created_at) : NaN;
  if (Number.isFinite(t) && ((range.from !== null && t < range.from) || (range.to !== null && t > range.to))) e *= EMPHASIS.old;
  return e;
}

export interface Emphasis {
  emphasis: Map<string, number>;
  matched: Set<string>;
  bestMatchId: string | null;
}

export function nodeEmphasis(
  nodes: readonly MemoryNode[],
  f: {
    query: string;
    hits: ReadonlyArray<{ node_id: string }> | null;
    chips: ReadonlySet<string>;
    clusters: ReadonlySet<string>;
    range: TimeRange;
  },
): Emphasis {
  const q = f.query.trim();
  const emphasis = new Map<string, number>();
  const matched = new Set<string>();
  const base = new Map<string, number>();
  for (const n of nodes) base.set(n.id, filterEmphasis(n, f.chips, f.clusters, f.range));
  if (!q) {
    for (const [id, e] of base) emphasis.set(id, e);
    return { emphasis, matched, bestMatchId: null };
  }
  const known = new Set(nodes.map((n) => n.id));
  const hitIds = (f.hits ?? []).map((h) => h.node_id).filter((id) => known.has(id));
  const hitSet = new Set(hitIds);
  const words = q.toLowerCase().split(/\s+/).filter(Boolean);
  const labelOnly: string[] = [];
  for (const n of nodes) {
    const label = n.label.toLowerCase();
    const byLabel = words.every((w) => label.includes(w));
    const e = base.get(n.id)!;
    if (hitSet.has(n.id) || byLabel) {
      matched.add(n.id);
      emphasis.set(n.id, e);
      if (!hitSet.has(n.id)) labelOnly.push(n.id);
    } else emphasis.set(n.id, e * EMPHASIS.offQuery);
  }
  const order = [...new Set(hitIds), ...labelOnly];
  const best = order.find((id) => base.get(id) === EMPHASIS.full) ?? order[0] ?? null;
  return { emphasis, matched, bestMatchId: best };
}

interface FlyTo {
  id: string;
  seq: number;
}

interface BrainFocusState {
  query: string;
  activeChips: BucketId[];
  activeClusters: string[];
  timeRange: TimeRange;
  selected: MemoryNode | null;
  cardOpen: boolean;
  unfolded: boolean;
  libraryOpen: boolean;
  showAllLabels: boolean;
  motionPaused: boolean;
  flyToRequest: FlyTo | null;
  typeCounts: Record<BucketId, number>;
  matchedCount: number | null;
  inventory: Inventory;
  setQuery: (q: string) => void;
  clearQuery: () => void;
  toggleChip: (id: BucketId) => void;
  clearChips: () => void;
  toggleCluster: (id: string) => void;
  clearClusters: () => void;
  setTimeRange: (r: TimeRange) => void;
  clearFilters: () => void;
  selectNode: (n: MemoryNode | null, openCard?: boolean) => void;
  openCard: () => void;
  closeCard: () => void;
  unfold: () => void;
  fold: () => void;
  toggleUnfold: () => void;
  openLibrary: () => void;
  closeLibrary: () => void;
  toggleAllLabels: () => void;
  setMotionPaused: (v: boolean) => void;
  requestFlyTo: (id: string) => void;
  setTypeCounts: (c: Record<BucketId, number>) => void;
  setMatchedCount: (n: number | null) => void;
  setInventory: (inv: Inventory) => void;
}

const toggle = <T>(list: readonly T[], v: T) => (list.includes(v) ? list.filter((x) => x !== v) : [...list, v]);
const sameRange = (a: TimeRange, b: TimeRange) => a.from === b.from && a.to === b.to && a.preset === b.preset;
const sameInventory = (a: Inventory, b: Inventory) =>
  a.stamps.length === b.stamps.length &&
  a.stamps.every((s, i) => s === b.stamps[i]) &&
  a.clusters.length === b.clusters.length &&
  a.clusters.every((c, i) => c.id === b.clusters[i]!.id && c.count === b.clusters[i]!.count && c.label === b.clusters[i]!.label);

export const useBrainFocusStore = create<BrainFocusState>((set, get) => ({
  query: "",
  activeChips: [],
  activeClusters: [],
  timeRange: OPEN_RANGE,
  selected: null,
  cardOpen: false,
  unfolded: false,
  libraryOpen: false,
  showAllLabels: false,
  motionPaused: false,
  flyToRequest: null,
  typeCounts: countBuckets([]),
  matchedCount: null,
  inventory: { stamps: [], clusters: [] },
  setQuery: (q) => get().query !== q && set({ query: q }),
  clearQuery: () => get().query !== "" && set({ query: "" }),
  toggleChip: (id) => set((s) => ({ activeChips: toggle(s.activeChips, id) })),
  clearChips: () => get().activeChips.length > 0 && set({ activeChips: [] }),
  toggleCluster: (id) => set((s) => ({ activeClusters: toggle(s.activeClusters, id) })),
  clearClusters: () => get().activeClusters.length > 0 && set({ activeClusters: [] }),
  setTimeRange: (r) => {
    const next = isOpenRange(r) ? OPEN_RANGE : r;
    if (!sameRange(get().timeRange, next)) set({ timeRange: next });
  },
  clearFilters: () => {
    const s = get();
    if (s.activeChips.length === 0 && s.activeClusters.length === 0 && isOpenRange(s.timeRange) && s.timeRange.preset === "all") return;
    set({ activeChips: [], activeClusters: [], timeRange: OPEN_RANGE });
  },
  selectNode: (n, openCard = true) => set((s) => ({ selected: n, cardOpen: n ? openCard : false, unfolded: n ? s.unfolded : false })),
  openCard: () => get().selected && !get().cardOpen && set({ cardOpen: true }),
  closeCard: () => get().cardOpen && set({ cardOpen: false }),
  unfold: () => get().selected && !get().unfolded && set({ unfolded: true }),
  fold: () => get().unfolded && set({ unfolded: false }),
  toggleUnfold: () => (get().unfolded ? get().fold() : get().unfold()),
  openLibrary: () => !get().libraryOpen && set({ libraryOpen: true }),
  closeLibrary: () => get().libraryOpen && set({ libraryOpen: false }),
  toggleAllLabels: () => set((s) => ({ showAllLabels: !s.showAllLabels })),
  setMotionPaused: (v) => get().motionPaused !== v && set({ motionPaused: v }),
  requestFlyTo: (id) => set((s) => ({ flyToRequest: { id, seq: (s.flyToRequest?.seq ?? 0) + 1 } })),
  setTypeCounts: (c) => {
    const cur = get().typeCounts;
    if (BUCKET_IDS.every((id) => cur[id] === c[id])) return;
    set({ typeCounts: c });
  },
  setMatchedCount: (n) => get().matchedCount !== n && set({ matchedCount: n }),
  setInventory: (inv) => !sameInventory(get().inventory, inv) && set({ inventory: inv }),
}));

export function tellMeAboutText(label: string): string {
  return `Tell me what you remember about "${label}"`;
}

export function canForget(n: Pick<MemoryNode, "payload_type" | "payload_id"> | null): boolean {
  return !!n && n.payload_type === "memory" && !!n.payload_id;
}

export const EDIT_COMING_COPY = "Editing comes with the memory card.";
export const WHERE_FROM_LABEL = "Where this came from";
export const FORGET_NOT_HERE_COPY = "Only memories can be forgotten here.";
export const FORGET_CONFIRM_COPY = "Forget this for good? She won't get it back.";
export const FORGET_BUSY_COPY = "Forgetting";
export const FORGET_ERROR_COPY = "Couldn't forget that just now.";
