import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../state/chat";
import { useSwarmStore } from "../../state/world";
import { backfillRecent, configPrefix, CONVERSATION_FAILED, historyMessage, QUEUED_CLOUD } from "./conversations";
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
import type { RuntimeHandle } from "./runtime";

const chat = () => useChatStore.getState();
let cloud: FakeCloud;
let rt: RuntimeHandle | null = null;

beforeEach(() => {
  resetRuntimeTestState();
  cloud = fakeCloud();
});
afterEach(() => {
  rt?.stop();
  rt = null;
});

/** A stored message as the cloud lists it. */
const stored = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  direction: "outbound",
  content: `text ${id}`,
  content_type: "text",
  sent_at: "2026-12-17T07:00:00.000Z",
  channel: "web",
  ...over,
});

describe("the cloud road", () => {
  it("a topology chat creates the conversation once, posts the message and shows the streamed reply once", async () => {
    rt = startRuntime();
    window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: "corvu", message: "hello" } }));
    await until(() => cloud.requests("POST", "/conversations/conv-1/messages").length === 1);
    const created = () =>
      cloud
        .requests("POST", "/conversations")
        .filter((r) => r.path === "/conversations" && (r.body as { title?: string }).title === "Corvu Chat");
    expect(created().map((r) => r.body)).toEqual([{ title: "Corvu Chat", primary_helper_id: MAIN_ID }]);
    const body = cloud.requests("POST", "/conversations/conv-1/messages")[0]!.body;
    expect(body).toEqual({ content: "hello", content_type: "text", timezone: Intl.DateTimeFormat().resolvedOptions().timeZone });
    expect(chat().thinkingAgent).toBe("corvu");

    const es = FakeEventSource.last();
    es.open();
    es.push("message_start", { message_id: "m9", helper_name: "Corvu" });
    es.push("message_delta", { delta: "Noted: ", helper_name: "Corvu" });
    es.push("message_delta", { delta: "hello", helper_name: "Corvu" });
    es.push("message_end", { message_id: "m9", full_text: "Noted: hello", helper_name: "Corvu" });
    es.push("message_end", { message_id: "m9", full_text: "Noted: hello", helper_name: "Corvu" });
    es.push("message_delta", { delta: "late", helper_name: "Corvu" });
    await until(() => (chat().messages.corvu ?? []).some((m) => m.id === "m9"));
    await sleep(150);
    expect(chat().messages.corvu!.map((m) => [m.role, m.content])).toEqual([
      ["user", "hello"],
      ["assistant", "Noted: hello"],
    ]);
    expect(chat().streamingTexts.corvu).toBeUndefined();
    expect(chat().activeAgents.has("corvu")).toBe(false);

    // A reload: a fresh store and instance read both from history, none twice.
    rt.stop();
    chat().reset();
    cloud.messages["conv-1"] = [stored("u1", { direction: "inbound", content: "hello" }), stored("m9", { content: "Noted: hello" })];
    rt = startRuntime();
    await until(() => (chat().messages.corvu ?? []).length === 2);
    await sleep(20);
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["hello", "Noted: hello"]);
    expect(created()).toHaveLength(1);
  });

  it("a companion the roster cannot name ends in the conversation error and no conversation request", async () => {
    rt = startRuntime();
    await until(() => FakeEventSource.all.length === 1);
    await sleep(20);
    const before = cloud.seen.length;
    await rt.send("hi", "ghost");
    const after = cloud.seen.slice(before);
    expect(chat().messages.ghost!.map((m) => m.content)).toEqual(["hi", CONVERSATION_FAILED]);
    expect(after.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /helpers"]);
    expect(chat().thinkingAgent).toBeNull();
  });

  it("a send while the companion is thinking is queued with its caption and attachments take the cloud road", async () => {
    cloud.mode = "claude_code";
    rt = startRuntime();
    chat().setThinkingAgent("nova");
    await rt.send("and this", "nova", [{ file_id: "f1" }], { attachmentMeta: [{ id: "f1", name: "a.pdf", size: 3 }] });
    const user = chat().messages.nova!.find((m) => m.role === "user")!;
    expect(user).toMatchObject({ queuedCaption: QUEUED_CLOUD, attachments: [{ id: "f1", name: "a.pdf", size: 3 }] });
    expect(cloud.requests("POST", "/conversations/").find((r) => r.path.endsWith("/messages"))!.body).toMatchObject({
      content_type: "text_with_attachments",
      attachments: [{ file_id: "f1" }],
    });
  });

  it("a failed post ends the turn with the failure sentence, and the message can be sent again", async () => {
    cloud.routes["POST /conversations/conv-1/messages"] = () => ({ status: 503, body: { detail: "The service is busy." } });
    cloud.routes["GET /conversations"] = () => ({ status: 200, body: [] });
    rt = startRuntime();
    await rt.send("hi", "corvu");
    expect(chat().messages.corvu!.at(-1)!.content).toBe("[error] Message send failed: The service is busy.");
    expect(chat().thinkingAgent).toBeNull();
    delete cloud.routes["POST /conversations/conv-1/messages"];
    await rt.send("hi", "corvu");
    const again = chat()
      .messages.corvu!.filter((m) => m.role === "user")
      .at(-1)!;
    expect(again.queuedCaption).toBeUndefined();
    expect(cloud.requests("POST", "/conversations/conv-1/messages")).toHaveLength(2);
  });

  it("finishes a reply with the steps as its trail and stores the trail", async () => {
    rt = startRuntime();
    await until(() => FakeEventSource.all.length === 1);
    const es = FakeEventSource.last();
    es.push("message_start", { message_id: "m1", helper_name: "Nova" });
    es.push("task_status_ack", {
      companion_name: "Nova",
      ack_id: "s1",
      status_text: "Searching the web...",
      phase: "executing",
      tool_name: "search",
    });
    es.push("message_end", { message_id: "m1", full_text: "Found it", helper_name: "Nova" });
    await until(() => cloud.requests("POST", "/conversations/messages/m1/tool-trail").length === 1);
    expect(cloud.requests("POST", "/conversations/messages/m1/tool-trail")[0]!.body).toEqual({
      trail: [{ text: "Searching the web", phase: "complete", tool_name: "search" }],
    });
    expect(chat().messages.nova![0]!.toolTrail![0]).toMatchObject({ id: "s1", phase: "complete" });
  });

  it("moves the world's focus to the companion a topology chat names", async () => {
    useSwarmStore.getState().setOrchestratorsFromHelpers([
      { id: "c", name: "Corvu", is_orchestrator: true },
      { id: "n", name: "Nova" },
    ]);
    rt = startRuntime();
    const scrolled = vi.fn();
    window.addEventListener("corvu-chat-scroll-bottom", scrolled);
    window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: "nova", message: "hi" } }));
    expect(useSwarmStore.getState().orchestrators[useSwarmStore.getState().focusIndex]!.label).toBe("Nova");
    await until(() => scrolled.mock.calls.length === 1);
    window.removeEventListener("corvu-chat-scroll-bottom", scrolled);
  });
});

describe("history", () => {
  it.each([
    ["an approval message never appears", stored("a", { content_type: "approval" }), null],
    ["a synthetic message never appears", stored("s", { extra_data: { synthetic: true } }), null],
    ["an inbound message is the user's", stored("u", { direction: "inbound" }), { role: "user", id: "u" }],
    ["the client id wins", stored("x", { extra_data: { client_id: "bot-done-7" } }), { id: "bot-done-7", botAck: true }],
    ["a status entry keeps its phase", stored("st", { content_type: "status" }), { channel: "status", statusPhase: "executing" }],
    ["a spoken message is voice", stored("v", { input_modality: "voice", channel: "telegram" }), { channel: "voice" }],
    [
      "a configuration request loses its prefix",
      stored("c", {
        direction: "inbound",
        content: "[Widget config — slot: 3]  make it blue",
        extra_data: { config_source: "widget_swap" },
      }),
      { content: "make it blue", configSource: "widget_swap" },
    ],
    [
      "an automation shows its prompt and label",
      stored("au", { extra_data: { automation: true, automation_name: "Digest", prompt: "Sum up my inbox" } }),
      { content: "Sum up my inbox", configSource: "automation", configSourceLabel: "Automation: Digest" },
    ],
    [
      "a webhook block is cut",
      stored("w", { content: "Order received\n\n[WEBHOOK_CONTEXT id=1]\n{...}\n[/webhook_context]" }),
      { content: "Order received" },
    ],
    [
      "an approval tool shows its done phrase",
      stored("ap", { extra_data: { approval_tool: "GMAIL_SEND_EMAIL" } }),
      { content: "Sent an email in Gmail" },
    ],
    [
      "attachments and a single artifact",
      stored("f", { artifact: { title: "Plan" }, extra_data: { attachments: [{ file_id: "f1", size_bytes: 9 }, {}] } }),
      {
        artifacts: [{ title: "Plan" }],
        attachments: [
          { id: "f1", name: "file", size: 9 },
          { id: "", name: "file", size: 0 },
        ],
      },
    ],
    [
      "a stored trail becomes finished steps",
      stored("t", { extra_data: { tool_trail: [{ text: "Searched", tool: "search", ok: true }, { phase: "failed" }] } }),
      {
        toolTrail: [
          { id: "trail-t-0", text: "Searched", phase: "complete", timestamp: 0, toolName: "search", ok: true, agentSlug: "nova" },
          { id: "trail-t-1", text: "", phase: "failed", timestamp: 0, agentSlug: "nova" },
        ],
      },
    ],
  ])("%s", (_name, raw, expected) => {
    const m = historyMessage(raw, "nova");
    if (expected === null) expect(m).toBeNull();
    else expect(m).toMatchObject(expected);
  });
});

describe("configuration requests", () => {
  it.each([
    [{ source: "widget_swap", slotId: "3" }, "[Widget config — slot: 3] ", "Widget Config"],
    [{ source: "companion_config", name: "Nova", id: "h2" }, "[Companion config — Nova (h2)] ", "Companion Config — Nova"],
    [{ source: "bot_config", name: "Sheet", parentName: "Nova" }, "[Bot config — Sheet, parent: Nova] ", "Bot Config — Sheet"],
    [
      { source: "dashboard_config", name: "Rent", id: "d1", cardId: "c4" },
      '[Dashboard config — "Rent" (d1), card: c4] ',
      "Dashboard Config — Rent",
    ],
    [{ source: "canvas_config", name: "Board", nodeId: "n9" }, '[Canvas config — "Board", node: n9] ', "Canvas Config — Board"],
    [{ source: "validate_integration", name: "Gmail" }, '[Validate integration — "Gmail"] ', "Validate — Gmail"],
    [{ source: "skill_config", name: "Leases" }, '[Skill config — "Leases"] ', "Skill Config — Leases"],
    [{ source: "config_popup" }, "[config_popup] ", "Config Request"],
    [{ source: "companion_config" }, "[companion_config] ", "Companion Config"],
    [{ source: "something_new", name: "X" }, "[something_new] ", "something_new — X"],
  ])("%j", (request, prefix, label) => {
    expect(configPrefix({ message: "m", ...request })).toEqual({ prefix, label });
  });

  it("sends to the main companion with the message shown and a live step", async () => {
    rt = startRuntime();
    window.dispatchEvent(new CustomEvent("corvu-config-request", { detail: { message: "make it blue", slotId: "3" } }));
    expect(chat().statusAcks).toEqual([
      expect.objectContaining({ id: "config-active", agentSlug: "corvu", text: "Configuring", phase: "executing" }),
    ]);
    await until(() => cloud.requests("POST", "/conversations/conv-1/messages").length === 1);
    expect(cloud.requests("POST", "/conversations/conv-1/messages")[0]!.body).toMatchObject({
      content: "[Widget config — slot: 3] make it blue",
    });
    expect(chat().messages.corvu!.find((m) => m.role === "user")).toMatchObject({
      content: "make it blue",
      configSource: "widget_swap",
      configSourceLabel: "Widget Config",
    });
  });
});

describe("recent replies after delegations", () => {
  it("adds what the companion wrote meanwhile, but not a text shown within two minutes or from before the run", async () => {
    rt = startRuntime();
    await until(() => rt!.instance.conversationIds.has("corvu"));
    const now = Date.now();
    chat().addMessage("corvu", {
      id: "shown",
      role: "assistant",
      content: "Here is the plan.",
      timestamp: new Date(now - 60_000).toISOString(),
      agentSlug: "corvu",
    });
    const conv = rt.instance.conversationIds.get("corvu")!;
    const at = (ms: number) => new Date(now + ms).toISOString();
    cloud.messages[conv] = [
      stored("u", { direction: "inbound", content: "thanks", sent_at: at(0) }),
      stored("old", { content: "Old news", sent_at: at(-60_000) }),
      stored("dup", { content: " Here is the plan. ", sent_at: at(-1000) }),
      stored("syn", { content: "internal", sent_at: at(0), extra_data: { synthetic: true } }),
      stored("auto", { content: "[Automation: Digest]  Your inbox is calm.", sent_at: at(0), extra_data: { automation: true } }),
      stored("new", { content: "Nova found three leases.", sent_at: at(0) }),
    ];
    await backfillRecent(rt.instance, "corvu", now - 1000);
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["Here is the plan.", "Your inbox is calm.", "Nova found three leases."]);
  });

  it("shown artifacts are joined by key when more arrive for a message", async () => {
    rt = startRuntime();
    await until(() => FakeEventSource.all.length === 1);
    chat().addMessage("nova", {
      id: "r1",
      role: "assistant",
      content: "Done",
      timestamp: "",
      agentSlug: "nova",
      artifacts: [{ title: "A", action_target: "/a" }],
    });
    FakeEventSource.last().push("message_artifacts", {
      message_id: "r1",
      artifacts: [{ title: "A again", action_target: "/a" }, { title: "B" }],
    });
    expect(chat().messages.nova![0]!.artifacts!.map((a) => a.title)).toEqual(["A", "B"]);
  });
});

describe("a message sent while the history loads", () => {
  it("stays after the history", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    cloud.routes["GET /conversations"] = () => ({
      status: 200,
      body: [{ id: "conv-n", status: "active", channel: "web", primary_helper_id: NOVA_ID }],
    });
    cloud.routes["GET /conversations/conv-n/messages"] = async () => {
      await gate;
      return {
        status: 200,
        body: [stored("h1", { direction: "inbound", content: "earlier" }), stored("h2", { content: "an older reply" })],
      };
    };
    rt = startRuntime();
    await until(() => cloud.requests("GET", "/conversations/conv-n/messages").length === 1);
    const sending = rt.send("new question", "nova");
    await sleep(20);
    release();
    await sending;
    await until(() => chat().messages.nova!.length === 3);
    expect(chat().messages.nova!.map((m) => m.content)).toEqual(["earlier", "an older reply", "new question"]);
  });
});
