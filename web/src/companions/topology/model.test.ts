import { describe, expect, it } from "vitest";
import {
  badgeFor,
  buildTopologyTree,
  childCountLabel,
  elbowPath,
  focusPathFor,
  groupArchived,
  hexToHue,
  hueToHex,
  layoutTopology,
  pickDistinctHue,
  pickVoice,
} from "./model";

describe("colour helpers", () => {
  it.each([
    [0, "#e23636"],
    [205, "#369be2"],
    [360, "#e23636"],
  ])("hueToHex(%i) = %s", (hue, hex) => expect(hueToHex(hue)).toBe(hex));

  it.each([
    ["#FF6D00", 26],
    ["#369be2", 205],
    ["#808080", 0],
    ["not a colour", 0],
  ])("hexToHue(%s) = %i", (hex, hue) => expect(hexToHue(hex)).toBe(hue));

  it("places a new companion far from the existing hues", () => {
    expect(hueToHex(pickDistinctHue(["#FF6D00"]))).toBe("#369be2");
    expect(pickDistinctHue([])).toBe(0);
    // Two opposite hues: 26 and 206 leave 116 and 296 equally far; the first wins.
    expect(pickDistinctHue([hueToHex(25), hueToHex(205)])).toBe(115);
  });
});

describe("buildTopologyTree", () => {
  const places = [
    { id: "corvu", label: "Corvu" },
    { id: "brain", label: "Brain", kind: "brain" },
    { id: "p1", label: "Nova" },
  ];

  it("shows the world's places under the lead when the list is empty", () => {
    const t = buildTopologyTree([], places);
    expect(t.name).toBe("Corvu");
    expect(t.children.map((c) => c.name)).toEqual(["Nova"]);
  });

  it("puts bots under their parent, by stem, or under the first companion", () => {
    const t = buildTopologyTree(
      [
        { id: "a", name: "Writer", agent_type: "companion" },
        { id: "b", name: "Researcher", agent_type: "companion", status: "active" },
        { id: "c", name: "Al", agent_type: "companion" },
        { id: "x", name: "ResearchBot", agent_type: "bot" },
        { id: "y", name: "AlBot", agent_type: "bot" },
        { id: "z", name: "Helper", agent_type: "bot", parent_companion_id: "c" },
      ],
      places,
    );
    const by = Object.fromEntries(t.children.map((c) => [c.name, c.children.map((b) => b.name)]));
    expect(by).toEqual({ Writer: ["AlBot"], Researcher: ["ResearchBot"], Al: ["Helper"] });
    expect(t.children[1]!.status).toBe("working");
  });

  it("lets the later of two lead records win", () => {
    const t = buildTopologyTree(
      [
        { id: "l1", name: "First", is_orchestrator: true, color: "#111111" },
        { id: "l2", name: "Second", agent_type: "orchestrator", color: null, status: "working" },
      ],
      [],
    );
    expect([t.id, t.name, t.color, t.status]).toEqual(["l2", "Second", "#FF6D00", "working"]);
  });

  it("drops bots when there is no companion", () => {
    expect(buildTopologyTree([{ id: "x", name: "LoneBot", agent_type: "bot" }], []).children).toEqual([]);
  });
});

describe("layout and connectors", () => {
  const tree = buildTopologyTree(
    [
      { id: "a", name: "A", agent_type: "companion" },
      { id: "b", name: "B", agent_type: "companion" },
      { id: "b1", name: "B1", agent_type: "bot", parent_companion_id: "b" },
      { id: "b2", name: "B2", agent_type: "bot", parent_companion_id: "b" },
    ],
    [],
  );

  it("spaces companions and bots and follows stored points", () => {
    const placed = layoutTopology(tree, { b: { x: 500, y: 140 } });
    const at = Object.fromEntries(placed.map((p) => [p.node.id, [p.x, p.y, p.parentX, p.parentY]]));
    expect(at.a).toEqual([-95, 130, 0, 0]);
    expect(at.b).toEqual([500, 140, 0, 0]);
    // Bots keep their computed place but hang from the moved parent.
    expect(at.b1).toEqual([20, 260, 500, 140]);
    expect(at.b2).toEqual([170, 260, 500, 140]);
  });

  it("draws the elbow from under the parent to above the child", () => {
    expect(elbowPath(0, 0, 100, 130)).toBe("M 0 22 L 0 66 L 100 66 L 100 110");
  });

  it("counts children and names the focus", () => {
    expect(childCountLabel(tree)).toBe("2 companions");
    expect(childCountLabel(tree.children[1]!)).toBe("2 bots");
    expect(childCountLabel(tree.children[0]!)).toBe("0 bots");
    expect(focusPathFor(null, tree)).toBe("Configure — browsing companion topology");
    expect(focusPathFor(tree.children[1]!.children[0]!, tree)).toBe('Configure — viewing bot "B1" config (id=b1)');
    expect(focusPathFor(tree, tree)).toBe('Configure — viewing orchestrator "Corvu" config (id=corvu)');
  });
});

describe("badges, voices and the archive", () => {
  const node = { id: "n", name: "Nova", role: "companion", status: "error" as const, color: "#fff", children: [] };
  it.each([
    [new Set(["nova"]), [{ agentSlug: "nova", text: "Dispatching to a bot" }], "Delegating"],
    [
      new Set(["nova"]),
      [
        { agentSlug: "nova", text: "Delegating" },
        { agentSlug: "nova", text: "Reading mail" },
      ],
      "Working",
    ],
    [new Set<string>(), [], "Error"],
  ])("badge %#", (active, acks, label) => expect(badgeFor(node, active, acks, "grey").label).toBe(label));

  it("chooses an unused voice, or any when all are taken", () => {
    expect(pickVoice(["Nadia", "Olivia"], () => 0)).toBe("Loretta");
    const all = [
      "Nadia",
      "Olivia",
      "Loretta",
      "Lauren",
      "Kelsey",
      "Jessica",
      "Darlene",
      "Nate",
      "Shaun",
      "Ethan",
      "Blake",
      "Tyler",
      "Evan",
      "Jake",
      "Brian",
    ];
    expect(pickVoice(all, () => 0.999)).toBe("Brian");
  });

  it("groups archived bots under archived companions and keeps the rest unassigned", () => {
    const g = groupArchived([
      { id: "c", name: "C", agent_type: "companion" },
      { id: "b1", name: "B1", agent_type: "bot", parent_companion_id: "c" },
      { id: "b2", name: "B2", agent_type: "bot", parent_companion_id: "live-one" },
      { id: "b3", name: "B3", agent_type: "bot" },
    ]);
    expect(g.map((x) => [x.companion?.id ?? null, x.bots.map((b) => b.id)])).toEqual([
      ["c", ["b1"]],
      [null, ["b2", "b3"]],
    ]);
  });
});
