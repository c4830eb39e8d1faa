import { beforeEach, describe, expect, it } from "vitest";
import {
  clipLine,
  PROCESS_STAGES,
  STAGE,
  TRACKER_START,
  trackStage,
  useProcessStageStore,
  useWorklogStore,
  worklogDiff,
  worklogEntryFor,
  EMPTY_HELPER_SNAPSHOT,
  type TrackerInputs,
  type TrackerMemory,
} from "./stages";

const idle: TrackerInputs = {
  thinking: false,
  streaming: false,
  toolActive: false,
  pendingApproval: false,
  workersOut: 0,
  workersDissolving: 0,
};

/** Runs the tracker over a sequence of moments and names the stage shown at each. */
function walk(moments: Partial<TrackerInputs>[]): (string | null)[] {
  let mem: TrackerMemory = TRACKER_START;
  return moments.map((m) => {
    const r = trackStage(mem, { ...idle, ...m });
    mem = r.memory;
    return r.stage === null ? null : PROCESS_STAGES[r.stage]!.key;
  });
}

describe("stage tracking over a turn", () => {
  it.each([
    [
      "two tool rounds, then a streamed reply",
      [{ thinking: true }, { toolActive: true }, { thinking: true }, { toolActive: true }, { streaming: true }, {}],
      ["define", "discover", "discover", "analyze", "synthesize", "decide"],
    ],
    ["a plain reply without tools", [{ thinking: true }, { streaming: true }, {}], ["define", "decide", "decide"]],
    ["a pending approval while a tool runs", [{ toolActive: true }, { toolActive: true, pendingApproval: true }], ["discover", "validate"]],
    ["helpers out, then back", [{ workersOut: 2 }, { workersOut: 0, workersDissolving: 2 }, {}], ["discover", "synthesize", "synthesize"]],
  ])("%s", (_name, moments, stages) => {
    expect(walk(moments)).toEqual(stages);
  });

  it("keeps a task's stage from moving back and starts a new episode from its first stage", () => {
    const store = useProcessStageStore.getState();
    store.clear();
    let mem: TrackerMemory = TRACKER_START;
    const step = (m: Partial<TrackerInputs>) => {
      const r = trackStage(mem, { ...idle, ...m });
      mem = r.memory;
      if (r.stage === null) useProcessStageStore.getState().clear();
      else useProcessStageStore.getState().advanceTo(r.taskId, r.stage);
      return useProcessStageStore.getState();
    };
    step({ toolActive: true });
    step({ toolActive: false, thinking: true });
    expect(step({ toolActive: true }).stage).toBe(STAGE.analyze);
    // thinking alone would say "define"; the episode stays at analyze
    expect(step({ thinking: true }).stage).toBe(STAGE.analyze);
    step({});
    step({});
    const next = step({ thinking: true });
    expect(next.taskId).toBe("work-2");
    expect(next.stage).toBe(STAGE.define);
  });
});

describe("work log", () => {
  beforeEach(() => useWorklogStore.getState().clear());

  it.each([
    [
      "task_progress",
      { bot_name: "Scout", tool_name: "web_search", status_text: "searching the web..." },
      "Searching",
      "Scout · the web",
      2,
    ],
    ["task_progress", { bot_name: "Scout", tool_name: "web_search" }, "Web", "Scout · search", 2],
    ["task_failed", { task_id: "t1" }, "Help failed", "A worker: no reason given", 2],
    ["recurring_task_failed", { title: "Daily digest" }, "Routine failed", "Daily digest", null],
    ["graph_node_added", { type: "person" }, "Kept", "a new person", null],
    ["graph_node_added", { name: "Ada", node_type: "person" }, "Kept", "Ada · person", null],
    ["knowledge_changed", { action: "created", title: "Plan" }, "Knowledge added", "Plan", null],
    ["collection_sync_complete", { tool_name: "GMAIL-messages" }, "Indexed", "gmail messages collection", null],
    ["calendar_changed", {}, "Calendar", "updated", null],
  ])("%s %j", (type, payload, verb, text, stage) => {
    const e = worklogEntryFor(type, payload, 1000)!;
    expect({ verb: e.verb, text: e.text, stage: e.stage }).toEqual({ verb, text, stage });
  });

  it.each([
    ["task_progress", {}],
    ["graph_node_added", { id: "n1" }],
    ["knowledge_changed", { action: "deleted", title: "x" }],
    ["something_else", {}],
  ])("gives nothing for %s %j", (type, payload) => {
    expect(worklogEntryFor(type, payload, 1)).toBeNull();
  });

  it("logs the same progress event once and keeps the last 24 entries", () => {
    const p = { bot_name: "Scout", tool_name: "read" };
    const log = useWorklogStore.getState();
    log.push(worklogEntryFor("task_progress", p, 5)!);
    log.push(worklogEntryFor("task_progress", p, 5)!);
    expect(useWorklogStore.getState().entries).toHaveLength(1);
    log.pushMany(Array.from({ length: 30 }, (_, i) => worklogEntryFor("calendar_changed", {}, 100 + i)!));
    const entries = useWorklogStore.getState().entries;
    expect(entries).toHaveLength(24);
    expect(entries.at(-1)!.id).toBe("cal-129");
  });

  it("clips a long line at a word end within the limit", () => {
    const long = "word ".repeat(40).trim() + " tail";
    const out = clipLine(long);
    expect(out.length).toBeLessThanOrEqual(96);
    expect(out.endsWith("word…")).toBe(true);
    expect(clipLine("  a   b  ")).toBe("a b");
  });

  it("notes helpers going out, coming back and routines starting and finishing", () => {
    const a = { ...EMPTY_HELPER_SNAPSHOT, routinesRunning: [{ id: "r1", name: "Digest" }] };
    const b = { workersOut: ["w1", "w2"], workersReturning: ["w0"], routinesRunning: [{ id: "r2", name: "Sync" }] };
    expect(worklogDiff(a, b, 9).map((e) => [e.id, e.text])).toEqual([
      ["worker-out-w1", "2 set off to gather"],
      ["worker-back-w0", "with what it found"],
      ["routine-start-r2-9", "Sync"],
      ["routine-done-r1-9", "Digest"],
    ]);
  });
});
