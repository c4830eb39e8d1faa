import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakes";
import { useChatStore } from "../../state/chat";
import type { RuntimeHandle } from "./runtime";
import {
  FakeEventSource,
  NOVA_ID,
  fakeCloud,
  resetRuntimeTestState,
  sleep,
  startRuntime,
  until,
  type FakeCloud,
} from "../../test/runtimeDoubles";

let cloud: FakeCloud;
let shell: FakeShell;
let rt: RuntimeHandle | null = null;

type Step = { at: number; token?: string; tool?: string };

function timeline(steps: Step[], result: Record<string, unknown>, endAt: number) {
  return (args: Record<string, unknown>) =>
    new Promise((resolve) => {
      const id = String(args.messageId);
      for (const s of steps)
        setTimeout(() => {
          if (s.token !== undefined) shell.emit("byo_sub_token", { token: s.token, message_id: id });
          if (s.tool !== undefined) shell.emit("byo_sub_tool_use", { tool_name: s.tool, message_id: id });
        }, s.at);
      setTimeout(() => resolve({ success: true, result_text: "", error: null, compaction_pending: false, ...result }), endAt);
    });
}

async function window_(label: string, run: (a: Record<string, unknown>) => unknown) {
  shell = installFakeShell({ run_prompt: run, get_warm_sessions: () => [], kill_session: () => true }, label);
  rt = startRuntime();
  await until(() => FakeEventSource.all.length === 1);
  return FakeEventSource.last();
}

const order = (over: Record<string, unknown> = {}) => ({
  message_id: "m1",
  helper_id: NOVA_ID,
  helper_name: "Nova",
  system_prompt: "You are Nova.",
  user_content: "Find the rent roll",
  conversation_id: "conv-9",
  dispatch_task_id: "t9",
  connection: { mode: "local" },
  ...over,
});
const streamed = () => cloud.requests("POST", "/conversations/conv-9/byo-sub-stream").map((r) => r.body);
const prompts = () => shell.calls.filter((c) => c.cmd === "run_prompt" && c.args.userContent !== "");

beforeEach(() => {
  resetRuntimeTestState();
  cloud = fakeCloud();
});
afterEach(() => {
  rt?.stop();
  rt = null;
});

describe("a conversation turn the cloud orders", () => {
  it.each([
    [
      "a model tool commits the segment before it",
      "mcp__x__search",
      [
        { message_id: "m1", delta: "Hello" },
        { message_id: "m1", commit: true, text: "Hello" },
        { message_id: "m1", delta: " done" },
        { message_id: "m1", done: true, full_text: "done", dispatch_task_id: "t9" },
      ],
    ],
    [
      "another tool splits nothing",
      "WebSearch",
      [
        { message_id: "m1", delta: "Hello" },
        { message_id: "m1", delta: " done" },
        { message_id: "m1", done: true, full_text: "Hello done", dispatch_task_id: "t9" },
      ],
    ],
  ])("%s", async (_name, tool, expected) => {
    const es = await window_(
      "main",
      timeline(
        [
          { at: 10, token: "Hel" },
          { at: 40, token: "lo" },
          { at: 150, tool },
          { at: 170, token: " done" },
        ],
        { result_text: "Hello done" },
        300,
      ),
    );
    es.push("byo_sub_prompt", order());
    es.push("byo_sub_prompt", order());
    await until(() => streamed().some((b) => (b as { done?: boolean }).done));
    expect(streamed()).toEqual(expected);
    expect(prompts()).toHaveLength(1);
    expect(prompts()[0]!.args).toMatchObject({
      messageId: "m1",
      helperId: NOVA_ID,
      conversationId: "conv-9",
      systemPrompt: "You are Nova.",
    });
    expect(useChatStore.getState().messages.nova ?? []).toEqual([]);
  });

  it("after the last commit with no more text, done carries the agent's result", async () => {
    const es = await window_(
      "main",
      timeline(
        [
          { at: 5, token: "Saved." },
          { at: 20, tool: "mcp__kb__save" },
        ],
        { result_text: "Saved the note." },
        60,
      ),
    );
    es.push("byo_sub_prompt", order({ dispatch_task_id: undefined }));
    await until(() => streamed().length === 3);
    expect(streamed()[2]).toEqual({ message_id: "m1", done: true, full_text: "Saved the note." });
  });

  it("a voice or one-shot turn sends no commits", async () => {
    const es = await window_(
      "main",
      timeline(
        [
          { at: 5, token: "A" },
          { at: 100, tool: "mcp__x__y" },
          { at: 110, token: "B" },
        ],
        {},
        200,
      ),
    );
    es.push("byo_sub_prompt", order({ channel: "voice" }));
    es.push("byo_sub_prompt", order({ message_id: "m2", ephemeral: true, helper_name: "Scout", parent_helper_name: "Nova" }));
    await until(() => streamed().filter((b) => (b as { done?: boolean }).done).length === 2);
    expect(streamed().some((b) => (b as { commit?: boolean }).commit)).toBe(false);
    expect(prompts().find((c) => c.args.messageId === "m2")!.args.ephemeral).toBe(true);
    expect(useChatStore.getState().statusAcks.find((a) => a.id === "bot-done-Scout")).toMatchObject({
      agentSlug: "nova",
      text: "Scout finished",
    });
  });

  it("at 200 tokens a second the deltas go out at most once per 80 ms", async () => {
    const steps: Step[] = Array.from({ length: 200 }, (_, i) => ({ at: i * 5, token: "x" }));
    const es = await window_("main", timeline(steps, {}, 1010));
    es.push("byo_sub_prompt", order());
    await until(() => streamed().some((b) => (b as { done?: boolean }).done), 5000);
    const deltas = streamed().filter((b) => typeof (b as { delta?: string }).delta === "string") as Array<{ delta: string }>;
    expect(deltas.map((d) => d.delta).join("")).toBe("x".repeat(200));
    expect(deltas.length).toBeLessThanOrEqual(Math.ceil(1000 / 80) + 1);
  });

  it("a failing run still ends the cloud's turn with the reason", async () => {
    const es = await window_("main", () => {
      throw "Claude Code binary not found.";
    });
    es.push("byo_sub_prompt", order());
    await until(() => streamed().length === 1);
    expect(streamed()).toEqual([
      {
        message_id: "m1",
        done: true,
        full_text: "[Error running Claude Code locally: Claude Code binary not found.]",
        dispatch_task_id: "t9",
      },
    ]);
  });

  it("a pop-out window runs no orders, neither turns nor background runs", async () => {
    const es = await window_("detached-chat-corvu", timeline([{ at: 5, token: "x" }], {}, 20));
    es.push("byo_sub_prompt", order());
    es.push("byo_sub_background", { task_id: "bg1", system_prompt: "s", user_content: "u" });
    await sleep(100);
    expect(prompts()).toHaveLength(0);
    expect(cloud.requests("POST", "/conversations/byo-sub/background-result")).toHaveLength(0);
  });
});

describe("a background run the cloud orders", () => {
  it.each([
    [
      "posts the result once, in the shared session",
      {},
      { result_text: "Summary ready" },
      { task_id: "bg1", result_text: "Summary ready" },
      "background-ops",
    ],
    [
      "a one-shot run uses its own session",
      { ephemeral: true, helper_id: "w7" },
      { result_text: "ok" },
      { task_id: "bg1", result_text: "ok" },
      "w7",
    ],
    ["a failed run posts an empty text", {}, { success: false, error: "boom" }, { task_id: "bg1", result_text: "" }, "background-ops"],
  ])("%s", async (_name, extra, result, body, session) => {
    const es = await window_("main", timeline([], result, 10));
    es.push("byo_sub_background", { task_id: "bg1", system_prompt: "s", user_content: "Summarise", ...extra });
    es.push("byo_sub_background", { task_id: "bg1", system_prompt: "s", user_content: "Summarise", ...extra });
    await until(() => cloud.requests("POST", "/conversations/byo-sub/background-result").length === 1);
    await sleep(30);
    expect(cloud.requests("POST", "/conversations/byo-sub/background-result").map((r) => r.body)).toEqual([body]);
    expect(prompts().map((c) => c.args.helperId)).toEqual([session]);
  });

  it("a rejected run reports the failure", async () => {
    const es = await window_("main", () => {
      throw "background-ops session busy (timeout)";
    });
    es.push("byo_sub_background", { task_id: "bg2", system_prompt: "s", user_content: "u" });
    await until(() => cloud.requests("POST", "/conversations/byo-sub/background-result").length === 1);
    expect(cloud.requests("POST", "/conversations/byo-sub/background-result")[0]!.body).toEqual({
      task_id: "bg2",
      error: "background-ops session busy (timeout)",
    });
  });
});
