import { describe, expect, it } from "vitest";
import { columnList, detailsPlace, dropIndex, editedValue, initialOrder, moveColumn } from "./kanban";
import {
  aggregate,
  bindingRequest,
  cellValue,
  chartPoints,
  compactNumber,
  gaugeTone,
  statFormat,
  timelineOrder,
  type DataRecord,
} from "./values";

const rec = (id: string, data: Record<string, unknown>): DataRecord => ({ id, data });

describe("bindingRequest", () => {
  it("a collection binding asks for 50 records and only the first filter field", () => {
    expect(bindingRequest({ sourceType: "collection", sourceId: "collection:leads", filter: { stage: "new", owner: "x" } })?.path).toBe(
      "/data-collections/leads/records?limit=50&filter_field=stage&filter_value=new",
    );
    expect(bindingRequest({ sourceType: "collection", sourceId: "leads", limit: 5, sort: { field: "value", dir: "desc" } })?.path).toBe(
      "/data-collections/leads/records?limit=5&sort=value&sort_dir=desc",
    );
  });

  it("a system binding names its metric set; other source types load nothing", () => {
    expect(bindingRequest({ sourceType: "system", sourceId: "system:tasks" })).toEqual({
      kind: "system",
      name: "tasks",
      path: "/data-catalog/system/tasks",
    });
    expect(bindingRequest({ sourceType: "webhook", sourceId: "x" })).toBeNull();
    expect(bindingRequest(undefined)).toBeNull();
  });
});

describe("aggregates and formats", () => {
  const rows = [rec("a", { v: "12" }), rec("b", { v: "x" }), rec("c", { v: 30 })];
  it.each([
    [undefined, "v", 3],
    ["count", undefined, 3],
    ["avg", "v", 21],
    ["sum", "v", 42],
    ["min", "v", 12],
    ["max", "v", 30],
    ["sum", undefined, null],
    ["median", "v", null],
  ])("%s of %s is %s", (agg, field, want) => expect(aggregate(rows, agg, field)).toBe(want));

  it("formats stats, compact numbers and cells", () => {
    expect([statFormat(null), statFormat(1234, "currency"), statFormat(12.34, "percent"), statFormat(3, "duration")]).toEqual([
      "—",
      "$1,234",
      "12.3%",
      "3.0s",
    ]);
    expect([compactNumber(2_500_000), compactNumber(-1500), compactNumber(999), compactNumber(2.25)]).toEqual([
      "2.5M",
      "-1.5K",
      "999",
      "2.3",
    ]);
    expect([cellValue(null), cellValue(1500), cellValue(true), cellValue(["a", "b"]), cellValue("t")]).toEqual([
      "—",
      "1,500",
      "Yes",
      "a, b",
      "t",
    ]);
  });

  it("a gauge with thresholds is green, amber, red at 49, 50, 80", () => {
    const t = { warn: 50, danger: 80 };
    expect([gaugeTone(49, t), gaugeTone(50, t), gaugeTone(80, t), gaugeTone(0, t), gaugeTone(10, null)]).toEqual([
      "success",
      "warning",
      "danger",
      "faint",
      "accent",
    ]);
  });

  it("orders a timeline by date text, greatest first", () => {
    const out = timelineOrder([rec("oct", { d: "2024-10-02" }), rec("sep", { d: "2024-9-30" }), rec("none", {})], "d");
    expect(out.map((r) => r.id)).toEqual(["sep", "oct", "none"]);
  });

  it("reads chart points with their defaults", () => {
    expect(chartPoints([rec("a", { name: "Jan", value: "3" }), rec("b", { value: "x" })])).toEqual([
      { label: "Jan", value: 3 },
      { label: "", value: 0 },
    ]);
  });
});

describe("kanban columns", () => {
  const rows = [rec("r1", { stage: 1 }), rec("r2", { stage: 2 }), rec("r3", { stage: "new" }), rec("r4", {})];
  it("numbers become column names; presets follow; an override moves a card", () => {
    expect(columnList(rows, "stage", new Map(), ["done"])).toEqual(["1", "2", "new", "done"]);
    expect(columnList(rows, "stage", new Map([["r3", "1"]]))).toEqual(["1", "2"]);
    expect(initialOrder(rows, "stage", ["done", "done"])).toEqual(["done", "1", "2", "new"]);
    expect(columnList(rows, "stage", new Map(), [], ["new", "1"])).toEqual(["new", "1", "2"]);
  });

  it("moving the third of four columns before the first gives 3, 1, 2, 4; its own place changes nothing", () => {
    const cols = ["1", "2", "3", "4"];
    expect(moveColumn(cols, "3", 0)).toEqual(["3", "1", "2", "4"]);
    expect(moveColumn(cols, "3", 2)).toEqual(cols);
    expect(moveColumn(cols, "3", 3)).toEqual(cols);
    expect(moveColumn(cols, "1", 4)).toEqual(["2", "3", "4", "1"]);
  });

  it("finds the drop index by the half of the box under the pointer", () => {
    const boxes = [
      { left: 0, right: 100 },
      { left: 110, right: 210 },
    ];
    expect([dropIndex(boxes, 10), dropIndex(boxes, 90), dropIndex(boxes, 150), dropIndex(boxes, 105)]).toEqual([0, 1, 1, null]);
  });

  it("an edit keeps the old value's kind where the text allows", () => {
    expect([editedValue(5, "12"), editedValue(5, "12a"), editedValue(false, "1"), editedValue(true, "no"), editedValue("a", "7")]).toEqual([
      12,
      "12a",
      true,
      false,
      "7",
    ]);
  });

  it("places the details panel inside the window", () => {
    expect(detailsPlace({ left: 900, bottom: 700 }, { width: 1000, height: 800 })).toEqual({ left: 640, top: 400 });
    expect(detailsPlace(null, { width: 1000, height: 800 })).toEqual({ left: 330, top: 200 });
  });
});
