import { describe, expect, it } from "vitest";
import { buildExplorerTree, countItems, filterLevel, isInside, middleTruncate, resolvePath, sizeText, tooltipFor } from "./explorerModel";

describe("the tree", () => {
  const folders = [
    { id: "f1", name: "Trips" },
    { id: "f2", name: "Lisbon", parent_folder_id: "f1" },
    { id: "f3", name: "Orphan", parent_folder_id: "gone" },
    // A cycle between two folders must not loop.
    { id: "c1", name: "Loop A", parent_folder_id: "c2" },
    { id: "c2", name: "Loop B", parent_folder_id: "c1" },
  ];
  const files = [
    { id: "a", name: "beach.jpg", mime_type: "image/jpeg", size_bytes: 1536, knowledge_folder_id: "f2", created_at: "2026-01-02" },
    { id: "b", name: "photo.png", size_bytes: 10 },
    { id: "c", name: "report.pdf", knowledge_folder_id: "nowhere" },
  ];
  const entries = [
    { id: "e1", title: "Plan", word_count: 1200 },
    { id: "e2", title: "Board", entry_type: "canvas" },
    { id: "e3", title: "Old", archived: true },
    { id: "e4", title: "", folder_id: "f1" },
  ];
  const tree = buildExplorerTree(folders, files, entries);

  it("groups loose items into category folders and shows folders without a known parent at the top", () => {
    expect(tree.map((n) => n.name)).toEqual(["Orphan", "Trips", "Documents", "Images"]);
    const docs = tree.find((n) => n.id === "cat:document");
    expect(docs?.kind === "folder" && docs.children.map((c) => c.name)).toEqual(["report.pdf", "Plan"]);
    expect(tree.some((n) => n.id === "cat:audio")).toBe(false);
    expect(countItems(tree)).toBe(5);
  });

  it("counts items at any depth and walks a path only through real folders", () => {
    const trips = tree.find((n) => n.id === "f1")!;
    expect(trips.kind === "folder" && trips.fileCount).toBe(2);
    const r = resolvePath(tree, ["f1", "f2", "nope", "x"]);
    expect(r.crumbs.map((c) => c.name)).toEqual(["Trips", "Lisbon"]);
    expect(r.level.map((n) => n.name)).toEqual(["beach.jpg"]);
  });

  it("flattens a filtered level with trails", () => {
    const rows = filterLevel(tree, "BEACH");
    expect(rows.map((r) => [r.node.name, r.trail])).toEqual([["beach.jpg", ["Trips", "Lisbon"]]]);
    expect(tooltipFor(rows[0]!.node, rows[0]!.trail)).toBe("beach.jpg · Uploaded · 2 KB · in Trips › Lisbon");
  });

  it("finds a destination inside a folder, cycles included", () => {
    expect(isInside(folders, "f1", "f2")).toBe(true);
    expect(isInside(folders, "f2", "f1")).toBe(false);
    expect(isInside(folders, "c1", "c2")).toBe(true);
    expect(isInside(folders, "f1", null)).toBe(false);
  });
});

describe("names and sizes", () => {
  it("cuts long names in the middle", () => {
    const name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    expect(name).toHaveLength(40);
    const cut = middleTruncate(name, 30);
    expect(cut).toBe(`${name.slice(0, 17)}…${name.slice(-12)}`);
    expect(middleTruncate(name, 7)).toBe(name);
    expect(middleTruncate("short", 30)).toBe("short");
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1_048_576, "1.0 MB"],
  ])("%i bytes read %s", (b, t) => expect(sizeText(b)).toBe(t));
});
