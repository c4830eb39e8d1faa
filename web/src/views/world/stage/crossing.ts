// The sideways crossing between the world's three layers (the companion row, the Brain, the
// Marketplace): the leaving layer slides out in 0.28 s, the arriving one in over 0.42 s, both on
// an ease-out with overshoot. One mutable record per stage, read by every stage part each frame.

export type LayerKey = "corvu" | "brain" | "marketplace";
export const LAYERS: LayerKey[] = ["corvu", "brain", "marketplace"];
export const OUT_SECONDS = 0.28;
export const IN_SECONDS = 0.42;
const UNMEASURED = 12;

export interface Crossing {
  settled: LayerKey;
  leaving: LayerKey | null;
  arriving: LayerKey | null;
  phase: "idle" | "out" | "in";
  progress: number;
  dir: 1 | -1;
  offsets: Record<LayerKey, number>;
  outFrom: number;
  _inFrom?: number;
  distances: Record<LayerKey, number>;
}

/** Ease-out with overshoot: 1 + 2.70158 (p − 1)³ + 1.70158 (p − 1)². */
export function easeOutBack(p: number): number {
  const q = p - 1;
  return 1 + 2.70158 * q * q * q + 1.70158 * q * q;
}

export function newCrossing(settled: LayerKey = "corvu"): Crossing {
  const distances = { corvu: UNMEASURED, brain: UNMEASURED, marketplace: UNMEASURED };
  const offsets = { corvu: 0, brain: 0, marketplace: 0 };
  for (const k of LAYERS) offsets[k] = k === settled ? 0 : -distances[k];
  return { settled, leaving: null, arriving: null, phase: "idle", progress: 0, dir: 1, offsets, outFrom: 0, distances };
}

export function layerOf(place: { kind?: string } | null | undefined): LayerKey {
  return place?.kind === "brain" || place?.kind === "marketplace" ? place.kind : "corvu";
}

function park(c: Crossing, k: LayerKey, d: number): void {
  c.offsets[k] = d * c.distances[k];
}

const watchers = new WeakMap<Crossing, Set<() => void>>();

/**
 * Calls `onChange` whenever which layer is leaving, arriving or settled changes (not on every
 * frame of a slide), so a part outside the scene can follow the layers without a frame loop of
 * its own. Answers the function that stops it.
 */
export function watchCrossing(c: Crossing, onChange: () => void): () => void {
  let set = watchers.get(c);
  if (!set) {
    set = new Set();
    watchers.set(c, set);
  }
  set.add(onChange);
  return () => void watchers.get(c)?.delete(onChange);
}

function stateOf(c: Crossing): string {
  return `${c.phase} ${c.settled} ${c.leaving ?? ""} ${c.arriving ?? ""}`;
}

function tell(c: Crossing, before: string): void {
  if (stateOf(c) === before) return;
  for (const f of [...(watchers.get(c) ?? [])]) f();
}

/** Asks the crossing to bring layer `t` in, travelling in direction `d`. */
export function requestLayer(c: Crossing, t: LayerKey, d: 1 | -1, reduced = false): void {
  const before = stateOf(c);
  move(c, t, d);
  if (reduced) finish(c);
  tell(c, before);
}

function move(c: Crossing, t: LayerKey, d: 1 | -1): void {
  if (c.phase === "idle") {
    if (t === c.settled) return;
    park(c, t, d);
    c.leaving = c.settled;
    c.arriving = t;
    c.phase = "out";
    c.progress = 0;
    c.dir = d;
    c.outFrom = c.offsets[c.settled];
  } else if (c.phase === "out") {
    if (t === c.leaving) {
      c._inFrom = c.offsets[t];
      c.phase = "in";
      c.arriving = t;
      c.leaving = null;
      c.progress = 0;
      c.outFrom = 0;
    } else {
      if (c.arriving && c.arriving !== t) park(c, c.arriving, -1);
      park(c, t, d);
      c.arriving = t;
      c.dir = d;
    }
  } else {
    if (t === c.arriving) return;
    c.leaving = c.arriving;
    park(c, t, d);
    c.arriving = t;
    c.phase = "out";
    c.progress = 0;
    c.dir = d;
    c.outFrom = c.offsets[c.leaving!];
    delete c._inFrom;
  }
}

function finish(c: Crossing): void {
  const target = c.arriving ?? c.settled;
  for (const k of LAYERS) c.offsets[k] = k === target ? 0 : -c.distances[k];
  c.settled = target;
  c.leaving = null;
  c.arriving = null;
  c.phase = "idle";
  c.progress = 0;
  c.outFrom = 0;
  delete c._inFrom;
}

/** Advances the crossing by the raw frame time. */
export function advanceCrossing(c: Crossing, dt: number): void {
  if (c.phase === "idle") return;
  const before = stateOf(c);
  step(c, dt);
  tell(c, before);
}

function step(c: Crossing, dt: number): void {
  if (c.phase === "out" && c.leaving) {
    c.progress = Math.min(1, c.progress + dt / OUT_SECONDS);
    const goal = -c.dir * c.distances[c.leaving];
    c.offsets[c.leaving] = c.outFrom + (goal - c.outFrom) * easeOutBack(c.progress);
    if (c.progress >= 1) {
      c.offsets[c.leaving] = goal;
      if (c.arriving) park(c, c.arriving, c.dir);
      c.leaving = null;
      c.phase = "in";
      c.progress = 0;
      delete c._inFrom;
    }
  } else if (c.phase === "in" && c.arriving) {
    c.progress = Math.min(1, c.progress + dt / IN_SECONDS);
    const from = c._inFrom ?? c.dir * c.distances[c.arriving];
    c.offsets[c.arriving] = from * (1 - easeOutBack(c.progress));
    if (c.progress >= 1) finish(c);
  }
}

export function isLayerActive(c: Crossing, k: LayerKey): boolean {
  if (c.phase === "idle") return c.settled === k;
  if (c.phase === "out") return c.leaving === k;
  return c.arriving === k;
}

/** How much the Brain's look weighs in the bloom settings (0..1). */
export function brainWeight(c: Crossing): number {
  if (c.phase === "idle") return c.settled === "brain" ? 1 : 0;
  if (c.phase === "in" && c.arriving === "brain") return c.progress;
  if (c.phase === "out" && c.leaving === "brain") return 1 - c.progress;
  return 0;
}

/** Re-measured off-screen distances; idle layers that are off screen follow them. */
export function setDistances(c: Crossing, d: Partial<Record<LayerKey, number>>): void {
  for (const k of LAYERS) {
    const v = d[k];
    if (v === undefined || !Number.isFinite(v)) continue;
    c.distances[k] = v;
    if (c.phase === "idle" && k !== c.settled) c.offsets[k] = -v;
  }
}

/** The crossing of the stage, shared by its parts (and the teaser card outside the canvas). */
export const stageCrossing: Crossing = newCrossing();
