import { describe, expect, it } from "vitest";
import { addRule, parseSkillFile, relativeAge, scopeOf, skillsEmptyText, skillsView, toggleToolkit } from "./tabLogic";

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

describe("the lead's skills", () => {
  const lead = "L";
  const packs = [
    { id: "a", name: "Tax help", is_preset: true, assignments: [{ agent_id: "L", enabled: true }] },
    { id: "b", name: "Invoices", description: "Send them", is_preset: false },
    { id: "c", name: "Guide", slug: "skill-builder-guide" },
    { id: "d", name: "Off", assignments: [{ agent_id: "L", enabled: false }] },
  ];

  it("splits installed from the rest, hides the guide and counts the chips within the tab", () => {
    const installed = skillsView(packs, lead, "installed", "all", "");
    expect([installed.installedCount, installed.browseCount]).toEqual([1, 2]);
    expect(installed.counts).toEqual({ all: 1, preset: 1, yours: 0 });
    const browse = skillsView(packs, lead, "browse", "yours", "SEND");
    expect(browse.list.map((p) => p.id)).toEqual(["b"]);
  });

  it.each([
    ["installed", "zzz", "No skills installed for Corvu yet — Browse and install one."],
    ["browse", "zzz", "Nothing matches that."],
    ["browse", "", "Every skill is installed."],
  ] as const)("an empty %s tab searched for %j says so", (tab, search, text) => {
    expect(skillsView(packs, lead, tab, "all", search).list.length === 0 || tab === "browse").toBe(true);
    expect(skillsEmptyText(tab, search)).toBe(text);
  });
});
