import { describe, expect, it } from "vitest";
import { addRule, parseSkillFile, relativeAge, scopeOf, toggleToolkit } from "./tabLogic";

describe("skill files", () => {
  it.each([
    ["weekly.md", "## Weekly report\nDo it on Mondays.", "Weekly report"],
    ["my_great-skill.txt", "\n\n", "my great skill"],
    ["x.md", `# ${"a".repeat(201)}`, "x"],
    ["--.md", "", "Skill"],
  ])("%s is named from its first line or file name", (file, text, name) => {
    const r = parseSkillFile(file, text);
    expect(r.ok && r.pack.name).toBe(name);
    expect(r.ok && r.pack.instructions).toBe(text);
  });

  it("needs a name in a JSON file", () => {
    expect(parseSkillFile("a.JSON", '{"description":"x"}')).toEqual({ ok: false, error: 'That JSON has no "name".' });
    expect(parseSkillFile("a.json", '{"name":"Tax","tools":[]}')).toEqual({ ok: true, pack: { instructions: "", name: "Tax", tools: [] } });
    expect(parseSkillFile("a.json", "{nope")).toEqual({ ok: false, error: "Couldn't upload that skill." });
  });
});

describe("rules and scopes", () => {
  it("takes the 20th rule but not the 21st, nor an empty or too long one", () => {
    const nineteen = Array.from({ length: 19 }, (_, i) => `r${i}`);
    const twenty = addRule(nineteen, "  last  ");
    expect(twenty?.at(-1)).toBe("last");
    expect(addRule(twenty!, "one more")).toBeNull();
    expect(addRule([], "   ")).toBeNull();
    expect(addRule([], "x".repeat(281))).toBeNull();
    expect(addRule([], "x".repeat(280))).toHaveLength(1);
  });

  it("narrows to the picked toolkits, compared in lower case", () => {
    expect(scopeOf(undefined)).toEqual({ mode: "all", enabled: [] });
    expect(toggleToolkit(scopeOf(undefined), "Gmail")).toEqual({ mode: "selected", enabled: ["gmail"] });
    const s = scopeOf({ mode: "selected", enabled: ["GITHUB", "slack"] });
    expect(s.enabled.includes("github")).toBe(true);
    expect(toggleToolkit(s, "github")).toEqual({ mode: "selected", enabled: ["slack"] });
  });

  it.each([
    [30_000, "just now"],
    [5 * 60_000, "5m ago"],
    [3 * 3_600_000, "3h ago"],
    [2 * 86_400_000, "2d ago"],
    [15 * 86_400_000, "2w ago"],
  ])("an age of %i ms reads %s", (ms, text) => {
    const now = Date.UTC(2026, 5, 1);
    expect(relativeAge(new Date(now - ms).toISOString(), now)).toBe(text);
  });
});
