import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakes";
import { useChatStore } from "../../state/chat";
import { currentTimeLine, splitTurnContext } from "./localRuns";
import type { RuntimeHandle } from "./runtime";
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
let shell: FakeShell;
let rt: RuntimeHandle | null = null;

type Step = { at: number; token?: string; tool?: string; auth?: string };

/** A run_prompt whose events follow the timeline, then answers the result (or rejects with a text). */
function scriptRun(steps: Step[], result: Record<string, unknown> | string, endAt = (steps.at(-1)?.at ?? 0) + 10) {
  return (args: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      const id = String(args.messageId);
      for (const s of steps)
        setTimeout(() => {
          if (s.token !== undefined) shell.emit("byo_sub_token", { token: s.token, message_id: id });
          if (s.tool !== undefined) shell.emit("byo_sub_tool_use", { tool_name: s.tool, message_id: id });
          if (s.auth !== undefined) shell.emit("byo_auth_error", { error: s.auth, message_id: id });
        }, s.at);
      setTimeout(() => {
        if (typeof result === "string") reject(result);
        else resolve({ success: true, result_text: "", error: null, compaction_pending: false, ...result });
      }, endAt);
    });
}

function desktop(runPrompt: (args: Record<string, unknown>) => unknown, label = "main") {
  shell = installFakeShell(
    {
      run_prompt: runPrompt,
      get_warm_sessions: () => [],
      kill_session: () => true,
      compact_session: () => true,
    },
    label,
  );
}

const persisted = () => cloud.requests("POST", "/byo-sub/persist").map((r) => r.body as Record<string, unknown>);
const streamed = () => cloud.requests("POST", "/conversations/conv-1/byo-sub-stream").map((r) => r.body);

beforeEach(() => {
  resetRuntimeTestState();
  cloud = fakeCloud();
  cloud.mode = "claude_code";
});
afterEach(() => {
  rt?.stop();
  rt = null;
});

describe("the user's message on the local road", () => {
  it("a quick reply is stored once as a continuing segment, without its READY", async () => {
    desktop(
      scriptRun(
        [
          { at: 20, token: "Hi there" },
          { at: 40, token: " READY" },
        ],
        { result_text: "Hi there" },
        60,
      ),
    );
    rt = startRuntime();
    await rt.send("hello", "corvu");
    const [first, second, ...rest] = persisted();
    const M = first!.message_id as string;
    expect(M).toMatch(/^byo-\d+-[0-9a-z]{6}$/);
    expect(first).toEqual({
      conversation_id: "conv-1",
      helper_id: MAIN_ID,
      helper_name: "Corvu",
      user_content: "hello",
      assistant_response: "",
      message_id: M,
    });
    expect(second).toEqual({ ...first, user_content: "", assistant_response: "Hi there", message_id: M, continuing: true });
    expect(rest).toEqual([]);
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["hello", "Hi there"]);
    expect(JSON.stringify(chat())).not.toContain("READY");
    expect(chat()).toMatchObject({ thinkingAgent: null, streamingTexts: {} });
    expect(chat().activeAgents.size).toBe(0);
  });

  it("passes the turn context and the waiting account notes to the agent", async () => {
    const runs: Array<Record<string, unknown>> = [];
    desktop((a) => {
      runs.push(a);
      return { success: true, result_text: "", error: null, compaction_pending: false };
    });
    rt = startRuntime();
    await until(() => FakeEventSource.all.length === 1);
    FakeEventSource.last().push("companion_created", {
      companion_id: "c9",
      name: "Scout",
      role: "researcher",
      persona: "Finds things. Loves data.",
      agent_type: "bot",
    });
    FakeEventSource.last().push("companion_deleted", { name: "Old" });
    await rt.send("what's new?", "nova");
    await rt.send("again", "nova");
    const [first, second] = runs.filter((r) => r.userContent !== "");
    expect(first).toMatchObject({
      systemPrompt: "You are a companion.",
      helperId: NOVA_ID,
      turnContext: "- likes tea",
      turnContextVolatile:
        "[Account update]\nNew companion added: Scout (researcher) — Finds things\nCompanion removed: Old — no longer available for dispatch\n\nNow: noon",
      apiBaseUrl: "http://cloud/api",
      jwtToken: "tok",
      conversationId: expect.stringMatching(/^conv-/),
      connection: { mode: "local" },
    });
    expect(first!.ephemeral).toBeUndefined();
    expect(second!.turnContextVolatile).toBe("Now: noon");
  });

  it.each([
    [
      "a failure without a reason",
      () => ({ success: false, result_text: "", error: null, compaction_pending: false }),
      "[Claude Code error: unknown]",
    ],
    [
      "a failure with a reason",
      () => ({ success: false, result_text: "", error: "Rate limited", compaction_pending: false }),
      "[Claude Code error: Rate limited]",
    ],
    [
      "a rejected run",
      () => {
        throw "X";
      },
      "[error] Local inference failed: X",
    ],
  ])("%s shows its sentence", async (_name, run, expected) => {
    desktop(run);
    rt = startRuntime();
    await rt.send("hello", "corvu");
    expect(chat().messages.corvu!.at(-1)).toMatchObject({ role: "assistant", content: expected });
    expect(chat().messages.corvu!.at(-1)!.id).toMatch(/^error-\d+$/);
    expect(chat().activeAgents.size).toBe(0);
  });

  it("a failed session start says so and runs nothing", async () => {
    desktop(() => {
      throw "must not run";
    });
    cloud.routes[`GET /byo-sub/session-init/${MAIN_ID}`] = () => ({ status: 500, body: { detail: "Session service down" } });
    rt = startRuntime();
    await rt.send("hello", "corvu");
    expect(chat().messages.corvu!.at(-1)!.content).toMatch(/^\[error\] Failed to initialize companion session: /);
    expect(shell.calls.filter((c) => c.cmd === "run_prompt")).toHaveLength(0);
  });

  it("when the turn context cannot be had, the agent gets only the current time", async () => {
    const runs: Array<Record<string, unknown>> = [];
    desktop((a) => {
      runs.push(a);
      return { success: true, result_text: "", error: null, compaction_pending: false };
    });
    cloud.routes[`GET /byo-sub/turn-context/${MAIN_ID}`] = () => ({ status: 500, body: {} });
    rt = startRuntime();
    await rt.send("what time is it?", "corvu");
    const turn = runs.find((r) => r.userContent === "what time is it?")!;
    expect(turn.turnContext).toBeUndefined();
    expect(turn.turnContextVolatile).toMatch(/^\[Current time: \w+day, \w+ \d{1,2}, \d{4} at \d{1,2}:\d{2} [AP]M \(.+\)\]$/);
  });

  it("without the time service the agent gets the current time in the page's zone", async () => {
    expect(currentTimeLine(new Date("2026-12-17T15:04:00Z"), "Europe/Berlin")).toBe(
      "[Current time: Thursday, December 17, 2026 at 4:04 PM (Europe/Berlin)]",
    );
    expect(splitTurnContext({ current_time: "now", profile: "p", recent_actions: "", knowledge_results: "k", other: "o" })).toEqual({
      static: "p\n\no",
      volatile: "now\n\nk",
    });
  });

  it("cuts a long reply at model tools into segments stored one by one", async () => {
    desktop(
      scriptRun(
        [
          { at: 10, token: "Looking" },
          { at: 20, tool: "WebSearch" },
          { at: 30, token: " it up." },
          { at: 1000, tool: "mcp__corvu__search" },
          { at: 1010, token: "Found it." },
        ],
        { result_text: "Found it." },
        1100,
      ),
    );
    rt = startRuntime();
    await rt.send("look it up", "corvu");
    // The first pause releases the first segment; the tool boundary commits nothing new.
    const texts = persisted().map((p) => [p.assistant_response, p.continuing ?? false]);
    expect(texts).toEqual([
      ["", false],
      ["Looking it up.", true],
      ["Found it.", false],
    ]);
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["look it up", "Looking it up.", "Found it."]);
  });

  it("each model tool is a step of the live trail while the task runs; the reply after them keeps them", async () => {
    desktop(
      scriptRun(
        [
          { at: 10, tool: "mcp__corvu-tools__open_app" },
          { at: 20, tool: "WebSearch" },
          { at: 400, tool: "mcp__corvu-tools__type_text" },
          { at: 800, tool: "mcp__corvu-tools__press_keys" },
          { at: 1200, token: "Saved it." },
        ],
        { result_text: "Saved it." },
        1300,
      ),
    );
    rt = startRuntime();
    const sending = rt.send("write a note", "corvu");
    // While the task runs: one row a model tool, the newest still running.
    await until(() => chat().statusAcks.length === 2);
    expect(chat().statusAcks.map((a) => [a.text, a.phase, a.toolName])).toEqual([
      ["Open app", "complete", "mcp__corvu-tools__open_app"],
      ["Type text", "executing", "mcp__corvu-tools__type_text"],
    ]);
    await sending;
    expect(chat().statusAcks).toEqual([]);
    const reply = chat().messages.corvu!.at(-1)!;
    expect(reply.content).toBe("Saved it.");
    expect(reply.toolTrail!.map((a) => [a.text, a.phase])).toEqual([
      ["Open app", "complete"],
      ["Type text", "complete"],
      ["Press keys", "complete"],
    ]);
  });

  it("steps that no reply follows stay with the last reply", async () => {
    desktop(
      scriptRun(
        [
          { at: 10, token: "On it." },
          { at: 900, tool: "mcp__corvu-tools__capture_screen" },
        ],
        { result_text: "" },
        1000,
      ),
    );
    rt = startRuntime();
    await rt.send("look", "corvu");
    expect(chat().statusAcks).toEqual([]);
    expect(
      chat()
        .messages.corvu!.at(-1)!
        .toolTrail!.map((a) => a.text),
    ).toEqual(["Capture screen"]);
  });

  it("an authentication failure ends the reply, tells the cloud and keeps the reason", async () => {
    desktop(
      scriptRun(
        [
          { at: 10, token: "Hel" },
          { at: 20, auth: "Not logged in" },
          { at: 30, token: "lo" },
        ],
        { success: false, error: "auth" },
        50,
      ),
    );
    rt = startRuntime();
    await rt.send("hello", "corvu");
    expect(chat().byoAuthError).toMatchObject({ agentSlug: "corvu", error: "Not logged in" });
    expect(streamed()).toEqual([{ message_id: expect.stringMatching(/^byo-/), done: true, full_text: "" }]);
    // The turn shows its failure, and the cloud keeps it so the history reads the same after a restart.
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["hello", "[Claude Code error: Not logged in]"]);
    const failure = chat().messages.corvu!.at(-1)!;
    expect(persisted().map((p) => [p.user_content, p.assistant_response, p.message_id])).toEqual([
      ["hello", "", expect.stringMatching(/^byo-/)],
      ["", "[Claude Code error: Not logged in]", failure.id],
    ]);
  });

  it.each<[string, () => void, RegExp]>([
    [
      "a session that cannot start",
      () => (cloud.routes[`GET /byo-sub/session-init/${MAIN_ID}`] = () => ({ status: 500, body: { detail: "Session service down" } })),
      /^\[error\] Failed to initialize companion session: /,
    ],
    [
      "a run the agent reports failed",
      () => desktop(scriptRun([], { success: false, error: "overloaded" })),
      /^\[Claude Code error: overloaded\]$/,
    ],
    ["a run that rejects", () => desktop(scriptRun([], "no agent")), /^\[error\] Local inference failed: no agent$/],
  ])("%s is stored as the turn's reply", async (_name, arrange, sentence) => {
    desktop(scriptRun([], { result_text: "" }));
    arrange();
    rt = startRuntime();
    await rt.send("hello", "corvu");
    const last = chat().messages.corvu!.at(-1)!;
    expect(last.content).toMatch(sentence);
    await until(() => persisted().some((p) => p.message_id === last.id));
    expect(persisted().find((p) => p.message_id === last.id)).toMatchObject({ assistant_response: last.content, user_content: "" });
  });

  it("Stop ends a local reply: nothing more shown or stored, the session killed, the next send works", async () => {
    let calls = 0;
    desktop((a) => {
      if (a.userContent === "") return { success: true, result_text: "", error: null, compaction_pending: false };
      calls += 1;
      if (calls === 1)
        return scriptRun(
          [
            { at: 10, token: "Once upon" },
            { at: 900, token: " a time" },
            { at: 1000, tool: "mcp__x__y" },
            { at: 1100, token: " there was" },
          ],
          "The session was ended.",
          1300,
        )(a);
      return scriptRun([{ at: 10, token: "Fresh answer" }], { result_text: "Fresh answer" }, 30)(a);
    });
    rt = startRuntime();
    const first = rt.send("tell me a story", "corvu");
    await until(() => (chat().streamingTexts.corvu ?? "").length > 0);
    await rt.cancel("corvu");
    await until(() => shell.calls.some((c) => c.cmd === "kill_session"));
    expect(shell.calls.filter((c) => c.cmd === "kill_session").map((c) => c.args)).toEqual([{ helperId: MAIN_ID }]);
    await sleep(100);
    await first;
    expect(chat().streamingTexts.corvu).toBeUndefined();
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["tell me a story"]);
    expect(persisted().map((p) => p.assistant_response)).toEqual([""]);
    expect(streamed()).toEqual([]);
    await rt.send("another", "corvu");
    expect(chat().messages.corvu!.map((m) => m.content)).toEqual(["tell me a story", "another", "Fresh answer"]);
  });

  it("two turns that both report a large context start one compaction", async () => {
    desktop(() => new Promise((r) => setTimeout(() => r({ success: true, result_text: "", error: null, compaction_pending: true }), 5)));
    let answer: () => void = () => {};
    cloud.routes[`GET /byo-sub/compaction-bootstrap/${NOVA_ID}`] = () =>
      new Promise((r) => (answer = () => r({ status: 200, body: { summary: "We talked.", chars: 10, source: "conversation" } })));
    rt = startRuntime();
    await rt.send("one", "nova");
    await rt.send("two", "nova");
    expect(cloud.requests("GET", `/byo-sub/compaction-bootstrap/${NOVA_ID}`)).toHaveLength(1);
    answer();
    await until(() => shell.calls.some((c) => c.cmd === "compact_session"));
    expect(shell.calls.find((c) => c.cmd === "compact_session")!.args).toMatchObject({ helperId: NOVA_ID, summary: "We talked." });
  });
});
