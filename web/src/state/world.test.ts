import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test/fakes";
import { getThemeForAgent, resetOrbThemesForTests } from "./orbTheme";
import { DEFAULT_REGIONS, useRegionStore } from "./regions";
import { useStageAreaStore } from "./stageArea";
import { drawerTransition, initialDrawer } from "./worldLeftDrawer";
import { focusedCompanion, ringLayout, spawnPosition, useSwarmStore, WORKER_VISIBLE_CAP, type HelperRecord } from "./world";

const initial = useSwarmStore.getState();
const h = (id: string, name: string, extra: Partial<HelperRecord> = {}): HelperRecord => ({ id, name, ...extra });

beforeEach(() => {
  useSwarmStore.setState(initial, true);
  resetOrbThemesForTests();
});

describe("places from companions", () => {
  it.each([
    ["an empty list", [], []],
    ["one companion", [h("n", "Nova")], ["n", "brain", "marketplace"]],
    [
      "orchestrators first, the rest by name",
      [h("z", "Zed"), h("a", "Ava"), h("o", "Olga", { is_orchestrator: true })],
      ["o", "brain", "marketplace", "a", "z"],
    ],
    [
      "pinned and fixed-place ids dropped",
      [h("brain", "Brainy"), h("p", "Pin", { is_pinned: true }), h("m", "Mo")],
      ["m", "brain", "marketplace"],
    ],
  ])("%s", (_, helpers, ids) => {
    useSwarmStore.getState().setOrchestratorsFromHelpers(helpers);
    expect(useSwarmStore.getState().orchestrators.map((o) => o.id)).toEqual(ids);
  });

  it("keeps the focus on the same companion across a refresh, else goes to 0", () => {
    const s = useSwarmStore.getState();
    s.setOrchestratorsFromHelpers([h("a", "Ava"), h("b", "Bo")]);
    s.setFocusIndex(3);
    s.setOrchestratorsFromHelpers([h("0", "Aaron"), h("a", "Ava"), h("b", "Bo")]);
    const w = useSwarmStore.getState();
    expect(w.orchestrators[w.focusIndex]!.id).toBe("b");
    s.setOrchestratorsFromHelpers([h("a", "Ava")]);
    expect(useSwarmStore.getState().focusIndex).toBe(0);
  });

  it("records with missing names or colours, or no id, keep the world running", () => {
    const bad = [{ id: "x" }, { name: "no id" }, { id: "c", name: "Cy", color: "not a colour" }, null] as unknown as HelperRecord[];
    expect(() => useSwarmStore.getState().setOrchestratorsFromHelpers(bad)).not.toThrow();
    expect(useSwarmStore.getState().orchestrators.map((o) => [o.id, o.label])).toEqual([
      ["x", ""],
      ["brain", "Brain"],
      ["marketplace", "Marketplace"],
      ["c", "Cy"],
    ]);
    expect(getThemeForAgent("c").equator).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("lays places on rings of five, seven units out, four down per ring", () => {
    const six = ringLayout(Array.from({ length: 6 }, (_, i) => ({ id: String(i), label: "", orchestrator: false })));
    expect(six.map((p) => [p.layer, p.indexInLayer])).toEqual([
      [0, 0],
      [0, 1],
      [0, 2],
      [0, 3],
      [0, 4],
      [1, 0],
    ]);
    expect(six[5]!.position![1]).toBe(-4);
    const three = initial.orchestrators.map((p) => p.position!.map((v) => Number(v.toFixed(4))));
    expect(three).toEqual([
      [3.5, 0, 6.0622],
      [-7, 0, 0],
      [3.5, 0, -6.0622],
    ]);
  });

  it("refuses the fixed places while the switcher is hidden", () => {
    const s = useSwarmStore.getState();
    s.setSwitcherHidden(true);
    s.setFocusIndex(1);
    expect(useSwarmStore.getState().focusIndex).toBe(0);
    useSwarmStore.setState({ panelOpen: true, orchestrators: [...initial.orchestrators, { id: "q", label: "Q", orchestrator: false }] });
    s.setFocusIndex(3);
    expect(useSwarmStore.getState()).toMatchObject({ focusIndex: 3, panelOpen: false });
  });
});

describe("the companion in focus", () => {
  const CORVU = "a1b2c3d4-0000-4000-8000-00000000c0a1";
  const NOVA = "a1b2c3d4-0000-4000-8000-00000000c0a2";

  it("is the placeholder before any list, the lead place before the main companion is known", () => {
    expect(focusedCompanion(useSwarmStore.getState())).toEqual({ id: "corvu", label: "Corvu" });
  });

  it.each([
    ["nothing chosen", null, { id: CORVU, label: "Corvu" }],
    ["Nova chosen", "Nova", { id: NOVA, label: "Nova" }],
    ["Brain chosen", "Brain", { id: CORVU, label: "Corvu" }],
  ])("with the main companion pinned and %s", (_name, chosen, want) => {
    const s = useSwarmStore.getState();
    s.setOrchestratorsFromHelpers([
      h(CORVU, "Corvu", { is_pinned: true, is_orchestrator: true }),
      h(NOVA, "Nova", { is_orchestrator: true }),
    ]);
    const places = useSwarmStore.getState().orchestrators;
    expect(places.map((p) => p.label)).toEqual(["Nova", "Brain", "Marketplace"]);
    if (chosen) useSwarmStore.getState().setFocusIndex(places.findIndex((p) => p.label === chosen));
    expect(focusedCompanion(useSwarmStore.getState())).toEqual(want);
  });
});

describe("spawned orbs and workers", () => {
  it("spawn positions repeat for the same task id and stay clear of places and orbs", () => {
    const p: [number, number, number] = [3.5, 0, 6.0622];
    const a = spawnPosition(p, "task-42", [p]);
    expect(spawnPosition(p, "task-42", [p])).toEqual(a);
    expect(spawnPosition(p, "task-43", [p])).not.toEqual(a);
    const occupied = [p, a];
    const b = spawnPosition(p, "task-42", occupied);
    for (const o of occupied) expect(Math.hypot(o[0] - b[0], o[1] - b[1], o[2] - b[2])).toBeGreaterThanOrEqual(1.2);
  });

  it("queues the seventh worker of a parent and spawns it when one of the six dissolves", () => {
    const s = useSwarmStore.getState();
    for (let i = 0; i <= WORKER_VISIBLE_CAP; i++) s.spawnWorkerOrb("corvu", `t${i}`);
    let w = useSwarmStore.getState();
    expect(w.spawnedOrbs).toHaveLength(6);
    expect(w.hiddenWorkerCount).toEqual({ corvu: 1 });
    expect(w.pendingWorkerQueue.corvu).toEqual([{ taskId: "t6", agentId: "t6" }]);
    expect(w.corvuDispatchFlash).toBe(1);
    s.dissolveWorkerOrb("corvu-t0");
    w = useSwarmStore.getState();
    expect(w.spawnedOrbs.map((o) => o.id)).toContain("corvu-t6");
    expect(w.spawnedOrbs.find((o) => o.id === "corvu-t0")!.state).toBe("dissolving");
    expect(w.hiddenWorkerCount.corvu).toBe(0);
    s.dissolveWorkerOrb("no-such-orb");
    expect(useSwarmStore.getState().spawnedOrbs).toHaveLength(7);
  });

  it("ignores a spawn for an unknown parent and names an agentless orb by its task", () => {
    const s = useSwarmStore.getState();
    s.spawnOrb("nobody", "t1");
    expect(useSwarmStore.getState().spawnedOrbs).toEqual([]);
    s.spawnOrb("corvu", "abcdefgh");
    expect(useSwarmStore.getState().spawnedOrbs[0]).toMatchObject({
      agentId: "sub-abcdef",
      state: "emerging",
      coneFade: 0.85,
      birthProgress: 0,
    });
    expect(useSwarmStore.getState().dispatchPulses.corvu).toBe(1);
  });

  it("makes one cone per id; in a pop-out the forwarded actions go to the main window only", async () => {
    const s = useSwarmStore.getState();
    s.fireCone("a", "b", "c1");
    s.fireCone("a", "b", "c1");
    s.fireOrchestratorCone("b", "c1");
    expect(useSwarmStore.getState().orchestratorCones.map((c) => c.id)).toEqual(["cone-a-b-c1", "cone-b-c1"]);
    const shell = installFakeShell({ "plugin:event|emit_to": () => null }, "detached-chat-x");
    s.invalidateKnowledgeGraph();
    s.triggerDispatchPulse("q");
    expect(useSwarmStore.getState().knowledgeVersion).toBe(0);
    expect(useSwarmStore.getState().dispatchPulses.q).toBeUndefined();
    await vi.waitFor(() => expect(shell.calls.length).toBeGreaterThanOrEqual(2));
    expect(JSON.stringify(shell.calls)).toContain("invalidateKnowledgeGraph");
  });

  it("opens and closes the work-order card", () => {
    useSwarmStore.getState().openWorkOrder("task-9");
    expect(useSwarmStore.getState().workOrderWorkerId).toBe("task-9");
    useSwarmStore.getState().closeWorkOrder();
    expect(useSwarmStore.getState().workOrderWorkerId).toBeNull();
  });
});

describe("the world's small stores", () => {
  it.each([
    [null, { open: true, tab: "schedule" }],
    ['{"open":false,"tab":"calendar"}', { open: true, tab: "schedule" }],
    ['{"open":false,"tab":"apps"}', { open: true, tab: "applications" }],
    ['{"tab":"artifacts"}', { open: true, tab: "artifacts" }],
    ['{"tab":"nonsense"}', { open: true, tab: "schedule" }],
    ["{not json", { open: true, tab: "schedule" }],
  ])("a stored drawer %s starts as %j", (raw, want) => expect(initialDrawer(raw)).toEqual(want));

  it.each([
    [
      { open: true, tab: "horizon" },
      { type: "toggle-tab", tab: "horizon" },
      { open: false, tab: "horizon" },
    ],
    [
      { open: false, tab: "horizon" },
      { type: "toggle-tab", tab: "horizon" },
      { open: true, tab: "horizon" },
    ],
    [
      { open: true, tab: "horizon" },
      { type: "open-tab", tab: "companions" },
      { open: true, tab: "companions" },
    ],
    [{ open: false, tab: "schedule" }, { type: "close" }, { open: false, tab: "schedule" }],
    [{ open: true, tab: "schedule" }, { type: "launch" }, { open: true, tab: "schedule" }],
  ] as const)("%j + %j → %j", (from, action, to) => expect(drawerTransition({ ...from }, action)).toEqual(to));

  it("default regions sit on a pentagon of radius 8", () => {
    expect(DEFAULT_REGIONS.map((r) => r.center)).toEqual([
      [0, -8],
      [7.6, -2.5],
      [4.7, 6.5],
      [-4.7, 6.5],
      [-7.6, -2.5],
    ]);
  });

  it("a failed region load keeps the defaults and marks the load done", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("down", { status: 500 })),
    );
    await useRegionStore.getState().loadFromAPI();
    expect(useRegionStore.getState()).toMatchObject({ loaded: true, version: 0, regions: DEFAULT_REGIONS });
  });

  it("stage-area setters round, clamp at 0 and store only changes", () => {
    const listener = vi.fn();
    const stop = useStageAreaStore.subscribe(listener);
    useStageAreaStore.getState().setRightInset(120.6);
    useStageAreaStore.getState().setRightInset(121);
    useStageAreaStore.getState().setRightFull(-5);
    expect(useStageAreaStore.getState()).toMatchObject({ rightInset: 121, rightFull: 0 });
    expect(listener).toHaveBeenCalledTimes(1);
    stop();
  });
});
