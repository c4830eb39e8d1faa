import { beforeEach, describe, expect, it } from "vitest";
import { fetchActiveTasks, fetchAgentsSummary, fetchCompletedTasks, fetchRecentErrors } from "../queries/activity";
import { stubFetch } from "../test/fakes";
import { panelKey, useDetachedPanelStore } from "./detachedPanels";
import { faviconUrl, requestArtifactWindowOpen, useActivityEventStore } from "./panels";

const TASKS = [
  {
    id: "1",
    status: "completed",
    helper_name: "Nova",
    title: "Rent roll",
    started_at: "2026-12-17T07:00:00Z",
    completed_at: "2026-12-17T07:00:30Z",
    result_summary: "Done",
  },
  {
    id: "2",
    status: "failed",
    helper_name: "Atlas",
    title: "Invoices",
    started_at: "2026-12-17T07:10:00Z",
    completed_at: "2026-12-17T07:11:00Z",
    error_summary: "No access",
  },
  { id: "3", status: "running", helper_name: "Corvu", title: "Plan", task_type: "dispatch", started_at: "2026-12-17T07:20:00Z" },
];

describe("panels and open requests", () => {
  it("a chat panel is detached between adding and removing its key", () => {
    const s = useDetachedPanelStore.getState();
    s.addPanel(panelKey("chat", "corvu"));
    expect(useDetachedPanelStore.getState().isDetached("chat", "corvu")).toBe(true);
    s.removePanel(panelKey("chat", "corvu"));
    expect(useDetachedPanelStore.getState().isDetached("chat", "corvu")).toBe(false);
  });

  it("asks the artifact window to open with the entry, and builds a favicon address", () => {
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("corvu-artifact-open", on);
    requestArtifactWindowOpen({ artifactId: "ke_1", companionName: "Nova" });
    window.removeEventListener("corvu-artifact-open", on);
    expect(seen).toEqual([{ artifactId: "ke_1", companionName: "Nova" }]);
    expect(new URL(faviconUrl("a b.example", 32)).searchParams.toString()).toBe("domain=a+b.example&sz=32");
  });
});

describe("activity adapters", () => {
  beforeEach(() => {
    useActivityEventStore.getState().disconnect();
  });

  it.each([
    ["a bare list", TASKS],
    ["a record of tasks", { tasks: TASKS }],
  ])("read the task list given as %s", async (_name, reply) => {
    stubFetch(() => ({ status: 200, body: reply }));
    const done = await fetchCompletedTasks();
    expect(done.tasks.map((t) => [t.agent_name, t.status, t.duration_seconds, t.error_summary])).toEqual([
      ["Atlas", "failed", 60, "No access"],
      ["Nova", "complete", 30, null],
    ]);
    expect((await fetchActiveTasks()).tasks.map((t) => [t.agent_name, t.event_type, t.status])).toEqual([["Corvu", "dispatch", "running"]]);
    expect((await fetchRecentErrors()).errors).toEqual([
      {
        source: "agent_events",
        timestamp: "2026-12-17T07:11:00Z",
        agent_name: "Atlas",
        event_type: "task_failed",
        detail: "No access",
        correlation_id: null,
      },
    ]);
  });

  it("a failed request gives empty lists; a summary maps the companions' states", async () => {
    stubFetch((req) =>
      req.path === "/helpers"
        ? {
            status: 200,
            body: [
              { name: "Nova", status: "thinking" },
              { name: "Atlas", status: "active", agent_type: "bot" },
              { name: "Corvu", status: "working" },
            ],
          }
        : { status: 500, body: {} },
    );
    expect((await fetchCompletedTasks()).tasks).toEqual([]);
    const summary = await fetchAgentsSummary();
    expect(summary!.agents.map((a) => [a.slug, a.status, a.role])).toEqual([
      ["nova", "offline", "companion"],
      ["atlas", "idle", "bot"],
      ["corvu", "working", "companion"],
    ]);
  });

  it("connects once until disconnected", async () => {
    const seen = stubFetch(() => ({ status: 200, body: TASKS }));
    useActivityEventStore.getState().connect();
    useActivityEventStore.getState().connect();
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toHaveLength(1);
    expect(useActivityEventStore.getState().events.map((e) => e.event_type)).toEqual(["task_complete", "task_failed", "task_dispatch"]);
    useActivityEventStore.getState().disconnect();
    useActivityEventStore.getState().connect();
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toHaveLength(2);
  });
});
