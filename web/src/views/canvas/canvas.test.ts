import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CanvasDocumentController, type CanvasBackend } from "./canvasDocument";
import {
  autoSides,
  duplicateNodes,
  edgePoints,
  fileNodeMinHeight,
  hasEdgeBetween,
  moveNode,
  nearestSide,
  newId,
  readStoredCanvas,
  reorderItems,
  resizeBox,
  zoomAbout,
  type CanvasDocument,
  type CanvasNode,
} from "./canvasModel";

const node = (id: string, x: number, y: number, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id,
  type: "text",
  content: "",
  x,
  y,
  width: 100,
  height: 100,
  ...extra,
});

describe("canvas geometry", () => {
  it.each([
    ["B right of A", { x: 300, y: 0 }, "right", "left"],
    ["B left of A", { x: -300, y: 0 }, "left", "right"],
    ["B below A", { x: 0, y: 300 }, "bottom", "top"],
    ["B above A", { x: 0, y: -300 }, "top", "bottom"],
    ["a tie goes vertical", { x: 200, y: 200 }, "bottom", "top"],
  ])("automatic sides: %s", (_, at, from, to) => {
    expect(autoSides(node("a", 0, 0), node("b", at.x, at.y))).toEqual({ fromSide: from, toSide: to });
  });

  it("draws three segments, vertical only when both sides are vertical", () => {
    expect(edgePoints({ x: 0, y: 0 }, "bottom", { x: 40, y: 100 }, "top")).toEqual([
      { x: 0, y: 0 },
      { x: 0, y: 50 },
      { x: 40, y: 50 },
      { x: 40, y: 100 },
    ]);
    expect(edgePoints({ x: 0, y: 0 }, "bottom", { x: 40, y: 100 }, "left")[1]).toEqual({ x: 20, y: 0 });
  });

  it("moving B from the right of A to below it turns a right/left edge into bottom/top", () => {
    const doc: CanvasDocument = {
      nodes: [node("a", 0, 0), node("b", 300, 0)],
      edges: [{ id: "e", fromNode: "a", toNode: "b", fromSide: "right", toSide: "left" }],
    };
    expect(moveNode(doc, "b", 0, 300).edges[0]).toMatchObject({ fromSide: "bottom", toSide: "top" });
  });

  it.each([
    [
      "a media node with aspect ratio 2 resized to width 300",
      { type: "media", aspectRatio: 2, width: 400, height: 232 },
      300 - 400,
      { width: 300, height: 182 },
    ],
    [
      "dragged narrower than 150 it stops at 160 x 112",
      { type: "media", aspectRatio: 2, width: 400, height: 232 },
      -390,
      { width: 160, height: 112 },
    ],
    ["a plain node never goes under 150 wide", { type: "text" }, -500, { width: 150, height: 100 }],
  ] as const)("resize: %s", (_, extra, dx, want) => {
    const n = node("n", 0, 0, extra as Partial<CanvasNode>);
    expect(resizeBox(n, "e", dx, 0, 1)).toMatchObject(want);
  });

  it("a file node with 3 items can't be made lower than 187; west and north grips keep the far edge", () => {
    const items = [1, 2, 3].map((i) => ({ id: `i${i}`, source: "upload" as const, name: `f${i}` }));
    const n = node("f", 10, 20, { type: "file", items, width: 300, height: 300 });
    expect(fileNodeMinHeight(3)).toBe(187);
    expect(resizeBox(n, "s", 0, -500, 1).height).toBe(187);
    const nw = resizeBox(n, "nw", 50, 50, 0.5);
    expect(nw).toEqual({ x: 110, y: 120, width: 200, height: 200 });
  });

  it("keeps the zoom within 8%..250% and the point under the pointer fixed", () => {
    const at = { x: 300, y: 200 };
    let v = { pan: { x: 10, y: 20 }, zoom: 1 };
    for (let i = 0; i < 200; i++) v = zoomAbout(v.pan, v.zoom, v.zoom * 0.97, at);
    expect(v.zoom).toBe(0.08);
    for (let i = 0; i < 400; i++) v = zoomAbout(v.pan, v.zoom, v.zoom * 1.03, at);
    expect(v.zoom).toBe(2.5);
    const before = { x: (at.x - 10) / 1, y: (at.y - 20) / 1 };
    const z = zoomAbout({ x: 10, y: 20 }, 1, 1.5, at);
    expect({ x: (at.x - z.pan.x) / z.zoom, y: (at.y - z.pan.y) / z.zoom }).toEqual(before);
  });

  it("shows the connection dot nearest the pointer", () => {
    const b = { x: 0, y: 0, width: 200, height: 100 };
    expect(nearestSide(b, { x: 100, y: -10 })).toBe("top");
    expect(nearestSide(b, { x: 195, y: 50 })).toBe("right");
    expect(nearestSide(b, { x: 20, y: 60 })).toBe("left");
  });

  it("reorders an item, counting the place it leaves", () => {
    expect(reorderItems(["a", "b", "c"], 0, 3)).toEqual(["b", "c", "a"]);
    expect(reorderItems(["a", "b", "c"], 2, 0)).toEqual(["c", "a", "b"]);
    expect(reorderItems(["a", "b", "c"], 1, 2)).toBeNull();
    expect(reorderItems(["a", "b", "c"], 1, 1)).toBeNull();
  });

  it("an edge in either direction counts as joining two nodes; duplicates copy nodes, not edges", () => {
    const doc: CanvasDocument = {
      nodes: [node("a", 0, 0), node("b", 300, 0)],
      edges: [{ id: "e", fromNode: "b", toNode: "a", fromSide: "left", toSide: "right" }],
    };
    expect(hasEdgeBetween(doc, "a", "b")).toBe(true);
    const dup = duplicateNodes(doc, new Set(["a", "b"]));
    expect(dup.nodes).toHaveLength(4);
    expect(dup.edges).toHaveLength(1);
    expect(dup.nodes.slice(2).map((n) => [n.x, n.y])).toEqual([
      [30, 30],
      [330, 30],
    ]);
    expect(duplicateNodes(doc, new Set())).toBe(doc);
  });

  it("makes ids of the prefix, the time and four base-36 characters", () => {
    expect(newId("node", 1700000000000)).toMatch(/^node-1700000000000-[0-9a-z]{4}$/);
  });
});

describe("reading a stored canvas", () => {
  it.each([
    ["an ordinary dashboard's card list", [], "empty"],
    ["nothing stored yet", null, "empty"],
    ["a document of an unknown version", { version: 7, nodes: [] }, "unreadable"],
    ["nodes that aren't a list", { nodes: "x" }, "unreadable"],
    ["a text", "oops", "unreadable"],
  ])("%s", (_, cards, kind) => {
    expect(readStoredCanvas(cards).kind).toBe(kind);
  });

  it("drops broken nodes and edges whose nodes are gone, keeps the rest", () => {
    const read = readStoredCanvas({
      nodes: [node("a", 1, 2), { id: "bad" }, node("b", 3, 4, { type: "file" })],
      edges: [
        { id: "e1", fromNode: "a", toNode: "b", fromSide: "right", toSide: "left" },
        { id: "e2", fromNode: "a", toNode: "gone", fromSide: "right", toSide: "left" },
      ],
    });
    expect(read.kind).toBe("canvas");
    if (read.kind !== "canvas") return;
    expect(read.document.nodes.map((n) => n.id)).toEqual(["a", "b"]);
    expect(read.document.nodes[1]!.items).toEqual([]);
    expect(read.document.edges.map((e) => e.id)).toEqual(["e1"]);
  });
});

describe("the canvas document over time", () => {
  let saved: CanvasDocument[];
  let backend: CanvasBackend & { get: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    vi.useFakeTimers();
    saved = [];
    backend = {
      get: vi.fn(async () => ({ name: "Board", cards: { nodes: [], edges: [] } })),
      save: vi.fn(async (_id: string, doc: CanvasDocument) => void saved.push(doc)),
    };
  });
  afterEach(() => vi.useRealTimers());

  const withNodes = (n: number): CanvasDocument => ({ nodes: Array.from({ length: n }, (_, i) => node(`n${i}`, i, i)), edges: [] });

  it("ten quick changes send one save with the last document, 500 ms after the last", async () => {
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    for (let i = 1; i <= 10; i++) {
      c.commit(withNodes(i));
      vi.advanceTimersByTime(100);
    }
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(399);
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual([withNodes(10)]);
    // Undo then steps back one change at a time.
    c.undo();
    expect(c.current.nodes).toHaveLength(9);
    c.undo();
    expect(c.current.nodes).toHaveLength(8);
  });

  it("keeps thirty undo steps", async () => {
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    for (let i = 1; i <= 40; i++) c.commit(withNodes(i));
    let steps = 0;
    while (c.getSnapshot().canUndo) {
      c.undo();
      steps++;
    }
    expect(steps).toBe(30);
    expect(c.current.nodes).toHaveLength(10);
  });

  it("without an active dashboard the board works but saves and remembers nothing", async () => {
    const c = new CanvasDocumentController(null, backend);
    await c.load();
    c.commit(withNodes(1));
    vi.advanceTimersByTime(1000);
    expect(c.current.nodes).toHaveLength(1);
    expect(c.getSnapshot().canUndo).toBe(false);
    expect(backend.get).not.toHaveBeenCalled();
    expect(saved).toHaveLength(0);
  });

  it("never saves over a canvas it failed to read, and works again after a retry", async () => {
    backend.get.mockRejectedValueOnce(new Error("offline"));
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    expect(c.getSnapshot().load.phase).toBe("failed");
    c.commit(withNodes(1));
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(0);
    expect(c.current.nodes).toHaveLength(0);
    await c.load();
    expect(c.getSnapshot().load.phase).toBe("ready");
    c.commit(withNodes(2));
    vi.advanceTimersByTime(500);
    expect(saved).toEqual([withNodes(2)]);
  });

  it("shows a canvas of an unknown version read-only and never saves over it", async () => {
    backend.get.mockResolvedValueOnce({ name: "Board", cards: { version: 9, nodes: [{ id: "x" }] } });
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    expect(c.getSnapshot().load.phase).toBe("unreadable");
    c.commit(withNodes(1));
    c.flush();
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(0);
  });

  it("a dashboard holding a card list opens empty and the first change writes a canvas", async () => {
    backend.get.mockResolvedValueOnce({ name: "Old", cards: [{ id: "card" }] });
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    expect(c.current).toEqual({ nodes: [], edges: [] });
    c.commit(withNodes(1));
    vi.advanceTimersByTime(500);
    expect(saved).toEqual([withNodes(1)]);
  });

  it("a failed save is dropped and the next change sends the whole document", async () => {
    (backend.save as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("500"));
    const c = new CanvasDocumentController("d1", backend);
    await c.load();
    c.commit(withNodes(1));
    vi.advanceTimersByTime(500);
    await Promise.resolve();
    c.commit(withNodes(2));
    vi.advanceTimersByTime(500);
    expect(saved).toEqual([withNodes(2)]);
  });
});
