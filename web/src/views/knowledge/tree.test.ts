import { describe, expect, it } from "vitest";
import { fileColorFor, fileIconFor } from "../../ui/fileIcons";
import { folderZone, insertAround, isDragStart, isWithin, mergedContents, portalColor, storedWidth } from "./tree";

describe("the document tree", () => {
  it.each([
    [null, 260],
    ["900", 500],
    ["100", 220],
    ["300", 300],
    ["wide", 260],
  ])("a stored width of %j opens at %i", (raw, w) => expect(storedWidth(raw)).toBe(w));

  it.each([
    [2, 0, 1000, false],
    [9, 0, 100, false],
    [5, 4, 200, true],
  ])("moving %i,%i px after %i ms starts a drag: %s", (dx, dy, ms, drag) => expect(isDragStart(dx, dy, ms)).toBe(drag));

  it("splits a folder row into before, nest and after", () => {
    expect([0, 27, 28, 72, 73, 100].map((y) => folderZone(y, 100))).toEqual(["before", "before", "nest", "nest", "after", "after"]);
  });

  it("orders an open folder by sort order, entries before uploads at equal values", () => {
    const merged = mergedContents(
      [
        { id: "e2", sort_order: 2 },
        { id: "e1", sort_order: 1 },
      ],
      [
        { id: "u1", name: "a", sort_order: 1 },
        { id: "u0", name: "b" },
      ],
    );
    expect(merged.map((m) => m.item.id)).toEqual(["e1", "u1", "e2", "u0"]);
  });

  it("finds a folder's descendants, stopping at a cycle", () => {
    const folders = [
      { id: "a", name: "A", parent_folder_id: null },
      { id: "b", name: "B", parent_folder_id: "a" },
      { id: "x", name: "X", parent_folder_id: "y" },
      { id: "y", name: "Y", parent_folder_id: "x" },
    ];
    expect(isWithin(folders, "b", "a")).toBe(true);
    expect(isWithin(folders, "a", "b")).toBe(false);
    expect(isWithin(folders, "x", "a")).toBe(false);
  });

  it("inserts a dragged item around its target, or at the end", () => {
    const s = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(insertAround(s, { id: "c" }, "a", false).map((x) => x.id)).toEqual(["c", "a", "b"]);
    expect(insertAround(s, { id: "a" }, "b", true).map((x) => x.id)).toEqual(["b", "a", "c"]);
    expect(insertAround(s, { id: "d" }, "zz", true).map((x) => x.id)).toEqual(["a", "b", "c", "d"]);
  });

  it("colours a world by its id, the same every time", () => {
    expect(portalColor("")).toBe("#e06c75");
    expect(portalColor("portal_1")).toBe(portalColor("portal_1"));
    expect(new Set(["a", "b", "c", "d", "e"].map(portalColor)).size).toBeGreaterThan(1);
  });

  it.each([
    ["Photo.JPG", "image", "#f59e0b"],
    ["script.lua", "code", "#FF6D00"],
    ["README", "file", "#FF6D00"],
    ["deck.pptx", "presentation", "#e8590c"],
    ["song.ogg", "audio", "#FF6D00"],
  ])("%s is a %s file in %s", (name, kind, color) => {
    expect(fileIconFor(name)).toBe(kind);
    expect(fileColorFor(name)).toBe(color);
  });
});
