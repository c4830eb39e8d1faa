import { describe, expect, it } from "vitest";
import { boolean, dictionary, either, list, nullable, number, oneOf, optional, parse, record, ShapeError, text } from "./shape";

const companion = record({ id: text, name: text, color: optional(nullable(text)), tags: optional(list(text)) });

describe("shapes", () => {
  it.each<[string, unknown, string]>([
    [
      "a wrong field deep in a list",
      [
        { id: "a", name: "A" },
        { id: "b", name: "B" },
        { id: "c", name: "C" },
        { id: "d", name: 4 },
      ],
      "At helpers[3].name: expected text",
    ],
    ["a missing required field", [{ id: "a" }], "At helpers[0].name: expected text"],
    ["a record where a list belongs", { helpers: [] }, "At helpers: expected a list"],
    ["a list item that is not a record", [null], "At helpers[0]: expected a record"],
    ["a wrong optional field", [{ id: "a", name: "A", color: 3 }], "At helpers[0].color: expected text or null"],
    ["a wrong list item inside a record", [{ id: "a", name: "A", tags: ["x", false] }], "At helpers[0].tags[1]: expected text"],
  ])("%s is refused with its path", (_what, value, message) => {
    expect(() => parse(list(companion), value, "helpers")).toThrow(ShapeError);
    expect(() => parse(list(companion), value, "helpers")).toThrow(message);
  });

  it("names the reply itself when the root is unnamed", () => {
    expect(() => parse(record({ user: record({ email: text }) }), { user: { email: null } })).toThrow("At user.email: expected text");
    expect(() => parse(record({ user: text }), "nope")).toThrow("At the reply: expected a record");
  });

  it("keeps fields it does not describe and leaves missing optional ones out", () => {
    const got = parse(companion, { id: "a", name: "A", extra: { deep: 1 } });
    expect(got).toEqual({ id: "a", name: "A", extra: { deep: 1 } });
    expect("color" in got).toBe(false);
  });

  it.each<[string, () => unknown, unknown]>([
    ["a finite number", () => parse(number, 2.5), 2.5],
    ["a fixed choice", () => parse(oneOf("app", "folder"), "folder"), "folder"],
    ["null where allowed", () => parse(nullable(text), null), null],
    ["a map of records", () => parse(dictionary(boolean), { a: true }), { a: true }],
    ["the second of two shapes", () => parse(either(text, number), 3), 3],
  ])("accepts %s", (_what, run, want) => {
    expect(run()).toEqual(want);
  });

  it.each<[string, () => unknown, string]>([
    ["NaN as a number", () => parse(number, Number.NaN), "expected a number"],
    ["a text outside the choice", () => parse(oneOf("app", "folder"), "file"), 'expected one of "app", "folder"'],
    ["a wrong map value", () => parse(dictionary(boolean), { a: "yes" }, "flags"), "At flags.a: expected true or false"],
    ["neither of two shapes", () => parse(either(text, number), true), "expected a number"],
  ])("refuses %s", (_what, run, message) => {
    expect(run).toThrow(message);
  });
});
