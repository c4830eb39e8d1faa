import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { AUTH_EXPIRED_EVENT, getStoredJwt } from "../../api/client";
import { installFakeShell } from "../../test/fakes";
import { useEventStore } from "../../state/activityEvents";
import { useChatStore } from "../../state/chat";
import { useNotificationStore } from "../../state/notifications";
import { useSwarmStore } from "../../state/world";
import type { RuntimeHandle } from "./runtime";
import { briefSummary } from "./workEvents";
import { reconnectDelay } from "./stream";
import { CONFIGURE_REPEAT_MS } from "./workspaceEvents";
import {
  FakeEventSource,
  MAIN_ID,
  NOVA_ID,
  fakeCloud,
  resetRuntimeTestState,
  sleep,
  startRuntime,
  until,
  type FakeCloud,
} from "../../test/runtimeDoubles";

const chat = () => useChatStore.getState();
let cloud: FakeCloud;
let rt: RuntimeHandle | null = null;

beforeEach(() => {
  resetRuntimeTestState();
  useNotificationStore.getState().clear();
  cloud = fakeCloud();
});
afterEach(() => {
  rt?.stop();
  rt = null;
});

async function opened(queries: Parameters<typeof startRuntime>[0] = null) {
  rt = startRuntime(queries);
  await until(() => FakeEventSource.all.length === 1);
  const es = FakeEventSource.last();
  es.open();
  return es;
}

describe("the tenant stream", () => {
  it("waits 3 s growing by half up to 30 s between attempts", () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8].map(reconnectDelay)).toEqual([3000, 4500, 6750, 10125, 15187.5, 22781.25, 30000, 30000]);
  });

  it("reconnects after an error, and an invalid session ends the attempts with the expiry event", async () => {
    const es = await opened();
    expect(chat().wsStatus).toBe("connected");
    const expired = vi.fn();
    window.addEventListener(AUTH_EXPIRED_EVENT, expired);
    vi.useFakeTimers();
    es.fail();
    expect(chat().wsStatus).toBe("error");
    await vi.advanceTimersByTimeAsync(2999);
    expect(FakeEventSource.all).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    // No refresh token is stored: the refresh answers "invalid".
    await vi.advanceTimersByTimeAsync(10);
    window.removeEventListener(AUTH_EXPIRED_EVENT, expired);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getStoredJwt()).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeEventSource.all).toHaveLength(1);
    vi.useRealTimers();
  });

  it("drops an unparseable event and keeps handling the next", async () => {
    const es = await opened();
    es.push("message_start", "{not json");
    es.push("mirror_inbound", "[1,2]");
    es.push("mirror_inbound", { content: "from the phone", helper_name: "Nova" });
    expect(chat().messages.nova!.map((m) => [m.role, m.content, m.channel])).toEqual([["user", "from the phone", "telegram"]]);
    expect(es.closed).toBe(false);
  });

  it("syncs the companions' states on opening", async () => {
    cloud.routes["GET /helpers"] = () => ({
      status: 200,
      body: [
        { id: MAIN_ID, name: "Corvu", status: "working", is_orchestrator: true },
        { id: NOVA_ID, name: "Nova", status: "queued" },
      ],
    });
    await opened();
    await until(() => chat().activeAgents.size === 2);
    expect(chat().thinkingAgent).toBe("corvu");
  });

  it("a burst of task events refreshes the library views once, 1500 ms after the first", async () => {
    const keys: unknown[] = [];
    const es = await opened({ invalidateQueries: (f) => keys.push(f.queryKey) });
    vi.useFakeTimers();
    for (let i = 0; i < 12; i++) es.push(i % 2 ? "task_started" : "task_cancelled", { companion_id: "c" });
    const library = () => keys.filter((k) => JSON.stringify(k).includes("library-"));
    await vi.advanceTimersByTimeAsync(1499);
    expect(library()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(library()).toEqual([["library-reports"], ["library-artifacts-list"], ["library-overview"]]);
    vi.useRealTimers();
  });
});

describe("the world's activity", () => {
  it("dispatches and task ends reach the activity list the world draws from; a failure still runs its work handler", async () => {
    useEventStore.setState({ events: [] });
    const es = await opened();
    es.push("agent_dispatched", { id: "ev-1", correlation_id: "c1", agent_name: "Corvu", detail: "agent=scout" });
    es.push("task_status_updated", { id: "ev-2", task_id: "c1", status: "completed" });
    es.push("task_failed", { id: "ev-3", correlation_id: "c2", companion_name: "Nova", error: "No inbox" });
    es.push("agent_dispatched", { id: "ev-1", correlation_id: "c1", agent_name: "Corvu", detail: "agent=scout" });
    es.push("task_done", "not json {");
    expect(useEventStore.getState().events.map((e) => [e.id, e.event_type, e.correlation_id, e.detail])).toEqual([
      ["ev-1", "agent_dispatched", "c1", "agent=scout"],
      ["ev-2", "task_status_updated", "c1", "status=completed"],
      ["ev-3", "task_failed", "c2", null],
    ]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ type: "failure", summary: "No inbox" });
  });
});

describe("work events", () => {
  it.each([
    ["Research the market thoroughly. Then write a summary.", "Research the market thoroughly."],
    ["v1.2 is out! Read it", "v1.2 is out!"],
    ["No stop at all", "No stop at all"],
    [`${"words ".repeat(40)}end.`, `${"words ".repeat(26).trim()}…`],
  ])("briefs %j to %j", (brief, expected) => {
    expect(briefSummary(brief)).toBe(expected);
  });

  it("a delegation marks both companions, tells the target and raises a notice", async () => {
    const es = await opened();
    await until(() => cloud.requests("GET", "/helpers").length > 0);
    es.push("task_dispatched", {
      task_id: "t1",
      to_companion_id: NOVA_ID,
      from_companion_id: MAIN_ID,
      to_companion: "Scout",
      from_companion: "Corvu",
      brief_summary: "Research the market thoroughly. Then write a summary.",
    });
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      id: "dispatch-t1",
      type: "dispatch",
      agentName: "Corvu",
      summary: "Delegating to Scout: Research the market thoroughly.",
      companionSlug: "scout",
    });
    expect(chat().messages.scout![0]).toMatchObject({
      id: "received-t1",
      channel: "status",
      statusPhase: "received",
      content: "Research the market thoroughly.",
    });
    expect(chat().statusAcks).toEqual([expect.objectContaining({ id: "dispatch-t1", agentSlug: "corvu", text: "delegating to Scout" })]);
    expect([...chat().activeDispatchPairs]).toEqual([`${MAIN_ID}:${NOVA_ID}`]);
  });

  it("a finished step that arrives 200 ms after it started updates the row 450 ms later", async () => {
    const es = await opened();
    vi.useFakeTimers();
    es.push("task_status_ack", { companion_name: "Nova", ack_id: "a1", status_text: "Reading mail...", phase: "executing" });
    await vi.advanceTimersByTimeAsync(200);
    es.push("task_status_ack", { companion_name: "Nova", ack_id: "a1", phase: "complete", ok: false });
    await vi.advanceTimersByTimeAsync(449);
    expect(chat().statusAcks[0]!.phase).toBe("executing");
    await vi.advanceTimersByTimeAsync(1);
    expect(chat().statusAcks[0]).toMatchObject({ phase: "failed", text: "Reading mail", ok: false });
    vi.useRealTimers();
  });

  it.each([
    ["a delegation status without a bot", { status_text: "delegating to Nova..." }, 0],
    ["a delegation status of a bot", { status_text: "delegating to Nova...", bot_name: "Sheet" }, 1],
    ["a status without a companion", { companion_name: undefined }, 0],
  ])("%s adds %i rows", async (_name, extra, rows) => {
    const es = await opened();
    es.push("task_status_ack", { companion_name: "Corvu", phase: "executing", ...extra });
    expect(chat().statusAcks).toHaveLength(rows);
  });

  it("an approval for the focused companion shows only its row; answered twice it is done once", async () => {
    const es = await opened();
    const drawer = vi.fn();
    window.addEventListener("corvu-drawer-open", drawer);
    es.push("tool_approval_request", {
      approval_id: "a1",
      helper_name: "Corvu",
      tool_name: "GMAIL_SEND_EMAIL",
      display_detail: "subject=Rent",
    });
    window.removeEventListener("corvu-drawer-open", drawer);
    expect(drawer.mock.calls[0]![0].detail).toEqual({ source: "approval", companionSlug: "corvu" });
    expect(useNotificationStore.getState().notifications).toEqual([]);
    expect(chat().statusAcks[0]).toMatchObject({
      id: "approval-a1",
      approval: { askText: "Send Rent", doneText: "Sent Rent", danger: false },
    });
    es.push("tool_approval_resolved", { approval_id: "a1", approved: true });
    chat().resolveApprovalAck("a1", "approved");
    expect(chat().messages.corvu!.filter((m) => m.id === "approval-done-a1")).toHaveLength(1);
    expect(chat().statusAcks).toEqual([]);
  });

  it("an approval for another companion also raises its notice", async () => {
    useSwarmStore.getState().setFocusIndex(0);
    const es = await opened();
    es.push("tool_approval_request", { approval_id: "a2", helper_name: "Nova", tool_name: "delete_file", tool_input: { path: "/x" } });
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      type: "approval",
      summary: "Requesting permission to delete file",
      toolInput: '{"path":"/x"}',
      companionSlug: "nova",
    });
  });

  it("a dissolved worker changes orbs and pairs but writes nothing", async () => {
    // Orbs spawn beside their parent's place.
    const before = useSwarmStore.getState().orchestrators;
    useSwarmStore.setState({ orchestrators: [{ id: "p", label: "P", orchestrator: true, position: [0, 0, 0] }] });
    onTestFinished(() => useSwarmStore.setState({ orchestrators: before, spawnedOrbs: [] }));
    const es = await opened();
    es.push("bot_spawned", { worker: true, parent_companion_id: "p", bot_id: "b", bot_name: "W" });
    expect(useSwarmStore.getState().spawnedOrbs.map((o) => o.id)).toContain("p-b");
    es.push("bot_dissolved", { worker: true, parent_companion_id: "p", bot_id: "b", bot_name: "W" });
    expect(chat().activeDispatchPairs.size).toBe(0);
    expect(chat().messages).toEqual({});
    expect(useNotificationStore.getState().notifications).toEqual([]);
  });

  it("a failed task marks its status line failed and raises a failure notice", async () => {
    const es = await opened();
    chat().addMessage("corvu", {
      id: "dispatch-t5",
      role: "assistant",
      content: "delegating",
      timestamp: "",
      agentSlug: "corvu",
      channel: "status",
    });
    chat().addStatusAck({ id: "x", agentSlug: "nova", text: "x", phase: "executing", timestamp: 1 });
    es.push("task_failed", { companion_name: "Nova", task_id: "t5", error: "No access" });
    expect(chat().messages.corvu![0]).toMatchObject({ content: "Nova — failed", statusPhase: "failed" });
    expect(chat().messages.nova![0]).toMatchObject({ id: "dispatch-failed-t5", content: "Nova failed: No access", statusPhase: "failed" });
    expect(chat().statusAcks).toEqual([]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ id: "fail-t5", type: "failure", summary: "No access" });
  });
});

describe("sessions and account updates", () => {
  it("with the cloud answering at start no session is spawned in the all-API mode", async () => {
    const shell = installFakeShell({
      run_prompt: () => ({ success: true, result_text: "", error: null, compaction_pending: false }),
      get_warm_sessions: () => [],
    });
    cloud.mode = "all_api";
    await opened();
    await sleep(50);
    expect(shell.calls.filter((c) => c.cmd === "run_prompt")).toEqual([]);
  });

  it("switching to the local mode and back kills exactly the listed sessions", async () => {
    const warm = new Set<string>();
    const shell = installFakeShell({
      run_prompt: (a) => {
        warm.add(String(a.helperId));
        return { success: true, result_text: "", error: null, compaction_pending: false };
      },
      get_warm_sessions: () => [...warm],
      kill_session: (a) => warm.delete(String(a.helperId)),
    });
    cloud.mode = "all_api";
    await opened();
    await until(() => rt!.instance.mode === "all_api" || cloud.requests("GET", "/user/usage").length > 0);
    await sleep(20);
    window.dispatchEvent(new CustomEvent("corvu-billing-mode-changed", { detail: { inference_mode: "claude_code" } }));
    await until(() => warm.size === 2);
    expect(shell.calls.filter((c) => c.cmd === "run_prompt").map((c) => c.args.messageId)).toEqual([
      `mode-switch-${MAIN_ID}`,
      `mode-switch-${NOVA_ID}`,
    ]);
    warm.add("someone-else");
    window.dispatchEvent(new CustomEvent("corvu-billing-mode-changed", { detail: { inference_mode: "all_api" } }));
    await until(() => warm.size === 0);
    expect(
      shell.calls
        .filter((c) => c.cmd === "kill_session")
        .map((c) => c.args.helperId)
        .sort(),
    ).toEqual([MAIN_ID, NOVA_ID, "someone-else"].sort());
  });

  it("queues account notes only in the local mode and hands them over once", async () => {
    installFakeShell({
      run_prompt: () => ({ success: true, result_text: "", error: null, compaction_pending: false }),
      get_warm_sessions: () => [MAIN_ID, NOVA_ID],
    });
    cloud.mode = "claude_code";
    const es = await opened();
    await until(() => rt!.instance.mode === "claude_code");
    es.push("companion_created", { name: "Scout", role: "researcher", persona: "Finds things. Loves data.", agent_type: "bot" });
    es.push("companion_deleted", { name: "Old" });
    es.push("skill_packs_changed", { action: "assigned", pack_name: "Leases", agent_id: NOVA_ID });
    const { takeAccountUpdates } = await import("./sessions");
    expect(takeAccountUpdates(rt!.instance, MAIN_ID)).toBe(
      "[Account update]\nNew companion added: Scout (researcher) — Finds things\nCompanion removed: Old — no longer available for dispatch",
    );
    expect(takeAccountUpdates(rt!.instance, MAIN_ID)).toBeNull();
    expect(takeAccountUpdates(rt!.instance, NOVA_ID)).toBe(
      '[Account update]\nNew skill assigned to you: "Leases" — use read_skill to access it when relevant',
    );
  });
});

describe("workspace events", () => {
  it("renaming a companion keeps its history under the new name without reloading it", async () => {
    const es = await opened();
    await until(() => rt!.instance.historyLoaded.has("nova"));
    chat().addMessage("nova", { id: "n1", role: "assistant", content: "hi", timestamp: "", agentSlug: "nova" });
    const loads = cloud.requests("GET", "/conversations/").length;
    es.push("companion_updated", { companion_id: NOVA_ID, old_name: "Nova", name: "Stella", color: "#22aa88" });
    await rt!.switchCompanion("stella");
    expect(chat().messages.stella!.map((m) => m.id)).toEqual(["n1"]);
    expect(cloud.requests("GET", "/conversations/").length).toBe(loads);
  });

  it.each([
    ["show_place", { place: "  BRAIN " }, 1],
    ["show_place", { place: "nowhere" }, 0],
  ])("%s %j focuses entry %i", async (event, payload, index) => {
    useSwarmStore.getState().setFocusIndex(0);
    const es = await opened();
    es.push(event, payload);
    expect(useSwarmStore.getState().focusIndex).toBe(index);
  });

  it("opening the configuration does nothing while the world is hidden", async () => {
    const es = await opened();
    useSwarmStore.getState().setWorldViewHidden(true);
    es.push("open_configure", { section: "abilities" });
    expect(useSwarmStore.getState().panelOpen).toBe(false);
    useSwarmStore.getState().setWorldViewHidden(false);
    es.push("open_configure", { section: " Abilities " });
    expect(useSwarmStore.getState()).toMatchObject({ panelOpen: true, panelSection: "abilities" });
    useSwarmStore.getState().closePanel();
  });

  it("the configuration's second opening is dropped once the runtime stops", async () => {
    const es = await opened();
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    es.push("open_configure", { section: "abilities" });
    useSwarmStore.getState().closePanel();
    rt?.stop();
    vi.advanceTimersByTime(CONFIGURE_REPEAT_MS * 2);
    expect(useSwarmStore.getState().panelOpen).toBe(false);
  });

  it("a knowledge change without title or companion raises no notice but is passed on", async () => {
    const es = await opened();
    const seen = vi.fn();
    window.addEventListener("ke-external-update", seen);
    es.push("knowledge_changed", { action: "updated", entry_id: "k1" });
    window.removeEventListener("ke-external-update", seen);
    expect(seen.mock.calls[0]![0].detail).toEqual({ id: "k1" });
    expect(useNotificationStore.getState().notifications).toEqual([]);
    es.push("knowledge_changed", { action: "created", title: "Plan", helper_name: "Nova" });
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      type: "knowledge",
      agentName: "Nova",
      summary: 'Created "Plan"',
    });
  });

  it("configuration events are passed on with their type", async () => {
    const es = await opened();
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("config-changed", on);
    es.push("integration_connected", { provider: "gmail" });
    es.push("dashboard_changed", { dashboard_id: "d1" });
    window.removeEventListener("config-changed", on);
    expect(seen).toEqual([
      { type: "integration_connected", provider: "gmail" },
      { type: "dashboard_changed", dashboard_id: "d1" },
    ]);
  });
});

describe("machine access requests", () => {
  it.each([
    [
      "one card per companion, needs filtered",
      [
        { request_id: "r1", helper_id: "h1", helper_name: "Nova", needs: ["switch", "root"], reason: " read the rent roll " },
        { request_id: "r2", helper_id: "h1", helper_name: "Nova", needs: ["companion"] },
      ],
      ["Nova wants to see and act on this computer — to read the rent roll. Machine access is off for this workspace."],
    ],
    ["nothing without a need it knows", [{ request_id: "r3", helper_id: "h2", helper_name: "Atlas", needs: ["root"] }], []],
    ["nothing without a companion", [{ request_id: "r4", helper_name: "Atlas", needs: ["switch"] }], []],
  ])("%s", async (_name, requests, summaries) => {
    installFakeShell({ get_warm_sessions: () => [], host_platform: () => ({ os: "linux", arch: "x86_64" }) });
    const es = await opened();
    for (const r of requests) es.push("machine_access_request", r);
    expect(useNotificationStore.getState().notifications.map((n) => n.summary)).toEqual(summaries);
  });
});
