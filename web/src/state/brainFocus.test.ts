import { beforeEach, describe, expect, it } from "vitest";
import {
  buildInventory,
  buildTimeline,
  fractionsToRange,
  nodeEmphasis,
  presetRange,
  rangeToFractions,
  useBrainFocusStore,
  type MemoryNode,
} from "./brainFocus";

const MIN = 60_000;
const DAY = 24 * 60 * MIN;
const NOW = Date.UTC(2026, 2, 10, 12);
const iso = (ms: number) => new Date(ms).toISOString();
const none = new Set<string>();

describe("timeline", () => {
  it("widens stamps within an hour to one hour starting 30 minutes before the earliest", () => {
    const t = buildTimeline([NOW, NOW + 10 * MIN])!;
    expect(t.start).toBe(NOW - 30 * MIN);
    expect(t.end).toBe(NOW + 30 * MIN);
    expect(t.buckets.length).toBe(28);
  });

  it("puts the latest stamp into the last bar, not past it", () => {
    const t = buildTimeline([NOW, NOW + DAY, NOW + 2 * DAY])!;
    expect(t.buckets[27]).toBe(1);
    expect(t.buckets[0]).toBe(1);
    expect(t.max).toBe(1);
    expect(buildTimeline([NaN])).toBeNull();
  });

  it("opens the range when the band reaches both ends", () => {
    const t = buildTimeline([NOW, NOW + 10 * DAY])!;
    expect(fractionsToRange(0.0005, 0.5, t)).toEqual({ from: null, to: NOW + 5 * DAY });
    expect(fractionsToRange(0.5, 0.9995, t)).toEqual({ from: NOW + 5 * DAY, to: null });
    expect(fractionsToRange(0.0005, 0.9995, t)).toEqual({ from: null, to: null, preset: "all" });
    // Crossed handles are ordered.
    expect(rangeToFractions(fractionsToRange(0.75, 0.25, t), t)).toEqual({ a: 0.25, b: 0.75 });
  });
});

describe("nodeEmphasis", () => {
  const nodes: MemoryNode[] = [
    { id: "old-match", type: "memory", label: "Red apple pie", created_at: iso(NOW - 30 * DAY) },
    { id: "old-miss", type: "memory", label: "Pears", created_at: iso(NOW - 30 * DAY) },
    { id: "fresh", type: "memory", label: "Apple, red", created_at: iso(NOW - DAY) },
    { id: "pepper", type: "memory", label: "red pepper", created_at: iso(NOW - DAY) },
    { id: "topic", type: "topic", label: "Fruit" },
    { id: "person", type: "person", label: "Sam" },
    { id: "cluster", type: "cluster", label: "Food", level: 1 },
  ];
  const week = presetRange("week", NOW);

  it("weighs old and unmatched nodes under a range and a query", () => {
    const e = nodeEmphasis(nodes, { query: "red apple", hits: null, chips: none, clusters: none, range: week });
    expect(e.emphasis.get("old-match")).toBeCloseTo(0.28);
    expect(e.emphasis.get("old-miss")).toBeCloseTo(0.028);
    expect([...e.matched]).toEqual(["old-match", "fresh"]);
    expect(e.emphasis.has("pepper") && e.matched.has("pepper")).toBe(false);
    expect(e.bestMatchId).toBe("fresh");
  });

  it("prefers a hit inside the range over an earlier hit outside it", () => {
    const e = nodeEmphasis(nodes, {
      query: "zzz",
      hits: [{ node_id: "old-miss" }, { node_id: "person" }, { node_id: "gone" }],
      chips: none,
      clusters: none,
      range: week,
    });
    expect(e.bestMatchId).toBe("person");
    expect(e.matched).toEqual(new Set(["old-miss", "person"]));
  });

  it("dims other kinds under a chip but never a cluster node", () => {
    const e = nodeEmphasis(nodes, {
      query: "",
      hits: null,
      chips: new Set(["people"]),
      clusters: none,
      range: { from: null, to: null, preset: "all" },
    });
    expect([e.emphasis.get("topic"), e.emphasis.get("person"), e.emphasis.get("cluster")]).toEqual([0.16, 1, 1]);
    expect(e.bestMatchId).toBeNull();
  });
});

describe("inventory", () => {
  it("counts cluster members and breaks a tie of kinds by table order", () => {
    const inv = buildInventory([
      { id: "c", type: "cluster", label: "**Context summary:** Travel", level: 1 },
      { id: "d", type: "cluster", label: "Empty", level: 2 },
      ...["p1", "p2"].map((id) => ({ id, type: "person", label: id, cluster_id: "c" })),
      ...["m1", "m2"].map((id) => ({ id, type: "memory", label: id, cluster_id: "c", created_at: iso(NOW) })),
    ]);
    expect(inv.clusters).toEqual([
      { id: "c", label: "**Context summary:** Travel", count: 4, dominant: "memories" },
      { id: "d", label: "Empty", count: 0, dominant: null },
    ]);
    expect(inv.stamps).toEqual([NOW, NOW]);
  });
});

describe("the store", () => {
  beforeEach(() => useBrainFocusStore.setState({ query: "", flyToRequest: null, selected: null, cardOpen: false, unfolded: false }));

  it("keeps the same state when nothing changes and numbers fly-to requests", () => {
    const before = useBrainFocusStore.getState();
    before.setQuery("");
    before.clearFilters();
    expect(useBrainFocusStore.getState()).toBe(before);
    before.requestFlyTo("a");
    before.requestFlyTo("b");
    expect(useBrainFocusStore.getState().flyToRequest).toEqual({ id: "b", seq: 2 });
  });

  it("stores a range without ends as the open range", () => {
    useBrainFocusStore.getState().setTimeRange({ from: 5, to: null });
    useBrainFocusStore.getState().setTimeRange({ from: null, to: null });
    expect(useBrainFocusStore.getState().timeRange).toEqual({ from: null, to: null, preset: "all" });
  });

  it("closes the card and folds when the selection is cleared", () => {
    const s = useBrainFocusStore.getState();
    s.selectNode({ id: "a", type: "memory", label: "A" });
    useBrainFocusStore.getState().unfold();
    expect(useBrainFocusStore.getState()).toMatchObject({ cardOpen: true, unfolded: true });
    useBrainFocusStore.getState().selectNode(null);
    expect(useBrainFocusStore.getState()).toMatchObject({ selected: null, cardOpen: false, unfolded: false });
  });
});
