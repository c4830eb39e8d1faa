import { describe, expect, it } from "vitest";
import { buildGraphRecord, computeStyles, keptAge, mergeAdded, nodeFromEvent, pickAt, type GraphNode } from "./graphModel";

const NOW = Date.UTC(2026, 0, 10);
const node = (id: string, type = "memory", extra: Partial<GraphNode> = {}): GraphNode => ({ id, type, label: id, ...extra });

describe("the graph record", () => {
  it("puts unknown types with memories and clusters with topics, on a sphere of radius 350..450", () => {
    const g = buildGraphRecord([node("a", "weird"), node("b", "cluster"), node("c", "person")], [], NOW);
    expect([...g.category]).toEqual([0, 2, 1]);
    for (let i = 0; i < g.n; i++) {
      const r = Math.hypot(g.home[i * 3]!, g.home[i * 3 + 1]!, g.home[i * 3 + 2]!);
      expect(r).toBeGreaterThan(349.99);
      expect(r).toBeLessThan(450);
    }
  });

  it("counts an undirected pair once, skips self and unknown ends, and sizes nodes by degree", () => {
    const g = buildGraphRecord(
      [node("a"), node("b"), node("c")],
      [
        { src: "a", dst: "b" },
        { src: "b", dst: "a" },
        { src: "a", dst: "a" },
        { src: "a", dst: "zz" },
        { src: "a", dst: "c" },
      ],
    );
    expect(g.links.count).toBe(2);
    expect([...g.degree]).toEqual([2, 1, 1]);
    expect(g.radius[0]).toBeCloseTo(2.2 + 0.85 * Math.SQRT2);
    expect(g.hubs).toEqual([0]);
  });

  it("marks nodes made in the last two minutes as live", () => {
    const g = buildGraphRecord(
      [
        node("a", "memory", { created_at: new Date(NOW - 60_000).toISOString() }),
        node("b", "memory", { created_at: new Date(NOW - 180_000).toISOString() }),
      ],
      [],
      NOW,
    );
    expect([...g.live]).toEqual([1, 0]);
  });
});

describe("styles", () => {
  const nodes = [node("hub"), ...["n1", "n2", "n3"].map((id) => node(id)), node("far", "person")];
  const g = buildGraphRecord(nodes, [
    { src: "hub", dst: "n1" },
    { src: "hub", dst: "n2" },
    { src: "hub", dst: "n3" },
  ]);

  it("dims what is outside the selection's neighbourhood and labels hubs when nothing is active", () => {
    const idle = computeStyles(g, { selected: -1, hovered: -1, emphasis: null, allLabels: false });
    expect(idle.label[0]).toBe(2);
    expect(idle.alpha[1]).toBeCloseTo(0.9);
    const sel = computeStyles(g, { selected: 1, hovered: -1, emphasis: null, allLabels: false });
    expect([sel.alpha[1], sel.scale[1], sel.label[1]]).toEqual([1, 1.5, 3]);
    expect(sel.alpha[0]).toBeCloseTo(0.95);
    expect(sel.alpha[2]).toBeCloseTo(0.19);
    expect(sel.labelOpacity[2]).toBe(0);
    expect(sel.labelled[0]).toBe(1);
  });

  it("weighs everything by the filters' emphasis", () => {
    const s = computeStyles(g, { selected: -1, hovered: -1, emphasis: (i) => (i === 4 ? 0.1 : 1), allLabels: true });
    expect(s.alpha[4]).toBeCloseTo(0.09);
    expect(s.labelOpacity[4]).toBeCloseTo(0.094);
    expect(s.labelled).toHaveLength(5);
  });
});

describe("picking and live updates", () => {
  it("hits the nearest circle and lets the nearer node win within a pixel", () => {
    const p = {
      x: Float32Array.from([100, 100.5, 300]),
      y: Float32Array.from([100, 100, 100]),
      depth: Float32Array.from([10, 5, 1]),
      r: Float32Array.from([2, 2, 2]),
      front: Uint8Array.from([1, 1, 1]),
    };
    expect(pickAt(p, 3, 100, 100)).toBe(1);
    expect(pickAt(p, 3, 109, 100)).toBe(1);
    expect(pickAt(p, 3, 200, 100)).toBe(-1);
  });

  it("keeps a known node's creation time and ignores malformed events", () => {
    const merged = mergeAdded(
      [node("a", "memory", { created_at: "2020-01-01T00:00:00Z" })],
      [nodeFromEvent({ node_id: "a", label: "new" }, NOW)!, nodeFromEvent({ node_id: "b" }, NOW)!],
    );
    expect(merged.map((n) => [n.id, n.label, n.created_at])).toEqual([
      ["a", "new", "2020-01-01T00:00:00Z"],
      ["b", "", new Date(NOW).toISOString()],
    ]);
    expect(nodeFromEvent({ node_id: 5 })).toBeNull();
  });

  it.each([
    [0, "today"],
    [1, "yesterday"],
    [12, "12 days ago"],
    [90, "3 mo ago"],
    [400, "1.1 y ago"],
  ])("%i days reads %s", (days, text) => expect(keptAge(new Date(NOW - days * 86_400_000).toISOString(), NOW)).toBe(text));
});
