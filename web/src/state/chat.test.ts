import { beforeEach, describe, expect, it } from "vitest";
import { dedupeArtifacts, dropShownArtifacts, useChatStore, type Artifact, type Message, type StatusAck } from "./chat";

const chat = () => useChatStore.getState();
const msg = (id: string, over: Partial<Message> = {}): Message => ({
  id,
  role: "assistant",
  content: `text of ${id}`,
  timestamp: "2026-01-01T00:00:00.000Z",
  agentSlug: "corvu",
  ...over,
});
const ack = (id: string, over: Partial<StatusAck> = {}): StatusAck => ({
  id,
  agentSlug: "corvu",
  text: id,
  phase: "executing",
  timestamp: 1,
  ...over,
});
const approval = (id: string, slug = "corvu"): StatusAck =>
  ack(`approval-${id}`, {
    agentSlug: slug,
    phase: "received",
    approval: { approvalId: id, askText: "Send the email?", doneText: "Sent the email", danger: false },
  });
const art = (target: string, title = target): Artifact => ({
  type: "knowledge_entry",
  title,
  action_label: `View ${title}`,
  action_type: "navigate",
  action_target: target,
});
const ids = (slug = "corvu") => (chat().messages[slug] ?? []).map((m) => m.id);

beforeEach(() => chat().reset());

describe("artifact helpers", () => {
  it.each([
    ["keeps the first of each target", [art("/a", "one"), art("/a", "two"), art("/b")], ["one", "/b"]],
    [
      "falls back to title, then label",
      [{ title: "T" }, { title: "T", action_label: "x" }, { action_label: "L" }, { action_label: "L" }],
      ["T", undefined],
    ],
    ["drops only exact copies of a keyless artifact", [{ type: "file" }, { type: "file" }, { type: "chart" }], [undefined, undefined]],
  ])("dedupe %s", (_name, input, titles) => {
    expect(dedupeArtifacts(input as Artifact[]).map((a) => a.title)).toEqual(titles);
  });

  it("drops what the messages already carry, keeps keyless ones, and answers an empty list unchanged", () => {
    const shown = [msg("m1", { artifacts: [art("/a")] })];
    const empty: Artifact[] = [];
    expect(dropShownArtifacts(shown, empty)).toBe(empty);
    expect(dropShownArtifacts(shown, [art("/a"), art("/b"), { type: "file" }])).toEqual([art("/b"), { type: "file" }]);
  });
});

describe("messages", () => {
  it("adding an id already in the list changes nothing, not even the artifact queue", () => {
    chat().addMessage("corvu", msg("m1"));
    chat().setPendingArtifact("corvu", art("/a"));
    const before = chat();
    chat().addMessage("corvu", msg("m1", { content: "again" }));
    expect(chat()).toBe(before);
    expect(chat().pendingArtifacts.corvu).toHaveLength(1);
  });

  it("the next reply takes the queue, less shown and duplicate artifacts; a status entry does not", () => {
    chat().addMessage("corvu", msg("m1", { artifacts: [art("/shown")] }));
    for (const a of [art("/shown"), art("/new"), art("/new", "copy")]) chat().setPendingArtifact("corvu", a);
    chat().addMessage("corvu", msg("s1", { channel: "status" }));
    expect(chat().messages.corvu![1]!.artifacts).toBeUndefined();
    chat().addMessage("corvu", msg("m2"));
    expect(chat().messages.corvu![2]!.artifacts).toEqual([art("/new")]);
    expect(chat().pendingArtifacts.corvu).toEqual([]);
  });

  it("streamed text clears whoever was thinking; only an explicit null clears the pending id", () => {
    chat().setThinkingAgent("a");
    chat().setPendingMessageId("p1", "b");
    chat().setStreamingText("Hel", "b");
    expect(chat()).toMatchObject({ thinkingAgent: null, streamingTexts: { b: "Hel" }, pendingMessageIds: { b: "p1" } });
    chat().setStreamingText(undefined, "b");
    expect(chat().streamingTexts).toEqual({});
    expect(chat().pendingMessageIds).toEqual({ b: "p1" });
    chat().setStreamingText(null, "b");
    expect(chat().pendingMessageIds).toEqual({});
    chat().setPendingMessageId("p2", undefined);
    expect(chat().pendingMessageIds).toEqual({});
  });

  it("a write for one companion leaves another companion's entries as they were", () => {
    chat().addMessage("nova", msg("n1", { agentSlug: "nova" }));
    chat().setStreamingText("x", "nova");
    const nova = chat().messages.nova;
    chat().setStreamingText("Hello", "corvu");
    chat().addMessage("corvu", msg("c1"));
    expect(chat().messages.nova).toBe(nova);
    expect(chat().streamingTexts.nova).toBe("x");
  });
});

describe("finalizeMessage", () => {
  it("closes running steps into the reply's trail, keeps failed ones failed and approvals live", () => {
    chat().setThinkingAgent("corvu");
    chat().setStreamingText("Done", "corvu");
    chat().setPendingMessageId("r1", "corvu");
    chat().addStatusAck(ack("t1"));
    chat().addStatusAck(ack("t2", { phase: "failed" }));
    chat().addStatusAck(ack("other", { agentSlug: "nova" }));
    chat().addStatusAck(approval("a1"));
    chat().finalizeMessage("corvu", msg("r1", { content: "Done" }));
    const reply = chat().messages.corvu![0]!;
    expect(reply.toolTrail!.map((a) => [a.id, a.phase])).toEqual([
      ["t1", "complete"],
      ["t2", "failed"],
    ]);
    expect(chat().statusAcks.map((a) => a.id)).toEqual(["other", "approval-a1"]);
    expect(chat()).toMatchObject({ streamingTexts: {}, pendingMessageIds: {}, thinkingAgent: null });
  });

  it("a reply equal to the last one appends nothing but still clears stream, pending id and steps", () => {
    chat().addMessage("corvu", msg("r1", { content: "Hi there" }));
    chat().setStreamingText("Hi there", "corvu");
    chat().setPendingMessageId("r2", "corvu");
    chat().addStatusAck(ack("t1"));
    chat().finalizeMessage("corvu", msg("r2", { content: "Hi there" }));
    expect(ids()).toEqual(["r1"]);
    expect(chat()).toMatchObject({ streamingTexts: {}, pendingMessageIds: {}, statusAcks: [] });
    expect(chat().messages.corvu![0]!.toolTrail).toBeUndefined();
  });

  it.each([
    ["an empty reply after an empty one", "", msg("r2", { content: "" })],
    ["a status entry with the reply's text", "Hi", msg("r2", { content: "Hi", channel: "status" })],
    ["a different text", "Hi", msg("r2", { content: "Hi again" })],
    ["a reply after a user message with its text", "Hi", msg("r2", { content: "Hi" }), "user" as const],
  ])("%s is appended", (_name, before, m, role: "user" | "assistant" = "assistant") => {
    chat().addMessage("corvu", msg("r1", { content: before, role }));
    chat().finalizeMessage("corvu", m);
    expect(ids()).toEqual(["r1", "r2"]);
  });

  it("an existing id keeps its place and time and merges its trail by step id", () => {
    chat().addMessage("corvu", msg("r1", { content: "part", toolTrail: [ack("t1", { text: "old" }), ack("t0")] }));
    chat().addMessage("corvu", msg("u2", { role: "user" }));
    chat().addStatusAck(ack("t1", { text: "new" }));
    chat().finalizeMessage("corvu", msg("r1", { content: "whole", timestamp: "2030-01-01T00:00:00.000Z" }));
    const r1 = chat().messages.corvu![0]!;
    expect(ids()).toEqual(["r1", "u2"]);
    expect(r1).toMatchObject({ content: "whole", timestamp: "2026-01-01T00:00:00.000Z" });
    expect(r1.toolTrail!.map((a) => [a.id, a.text, a.phase])).toEqual([
      ["t1", "new", "complete"],
      ["t0", "t0", "executing"],
    ]);
  });

  it("a reply takes queued artifacts not shown by other messages and empties the queue", () => {
    chat().addMessage("corvu", msg("m1", { artifacts: [art("/shown")] }));
    chat().setPendingArtifact("corvu", art("/shown"));
    chat().setPendingArtifact("corvu", art("/q"));
    chat().finalizeMessage("corvu", msg("r2", { artifacts: [art("/own"), art("/q")] }));
    expect(chat().messages.corvu![1]!.artifacts).toEqual([art("/own"), art("/q")]);
    expect(chat().pendingArtifacts.corvu).toEqual([]);
  });
});

describe("steps", () => {
  it("re-adding an id replaces the entry and moves it to the end", () => {
    chat().addStatusAck(ack("a"));
    chat().addStatusAck(ack("b"));
    chat().addStatusAck(ack("a", { text: "again" }));
    expect(chat().statusAcks.map((a) => `${a.id}:${a.text}`)).toEqual(["b:b", "a:again"]);
    chat().clearStatusAcks("nova");
    expect(chat().statusAcks).toHaveLength(2);
    chat().clearStatusAcks();
    expect(chat().statusAcks).toEqual([]);
  });

  it("freezing moves finished steps onto the last reply once, and does nothing while an approval waits", () => {
    chat().addMessage("corvu", msg("r1", { toolTrail: [ack("t1", { text: "kept", phase: "complete" })] }));
    chat().addMessage("corvu", msg("s1", { channel: "status" }));
    chat().addStatusAck(ack("t1", { text: "newer" }));
    chat().addStatusAck(ack("t2", { phase: "failed" }));
    chat().addStatusAck(approval("a1"));
    const before = chat();
    chat().freezeLingeringAcks("corvu");
    expect(chat()).toBe(before);
    chat().removeStatusAck("approval-a1");
    chat().freezeLingeringAcks("corvu");
    expect(chat().statusAcks).toEqual([]);
    expect(chat().messages.corvu![0]!.toolTrail!.map((a) => `${a.id}:${a.text}:${a.phase}`)).toEqual(["t1:kept:complete", "t2:t2:failed"]);
  });

  it("freezing without any reply drops the steps", () => {
    chat().addMessage("corvu", msg("u1", { role: "user" }));
    chat().addStatusAck(ack("t1"));
    chat().freezeLingeringAcks("corvu");
    expect(chat().statusAcks).toEqual([]);
    expect(chat().messages.corvu![0]!.toolTrail).toBeUndefined();
  });

  it.each([
    ["denied adds no message", ["denied"], []],
    ["approved adds the done entry", ["approved"], ["approval-done-a1"]],
    ["approved twice adds it once", ["approved", "approved"], ["approval-done-a1"]],
  ])("answering an approval: %s", (_name, answers, expected) => {
    chat().addStatusAck(approval("a1", "nova"));
    chat().addStatusAck(ack("t1", { agentSlug: "nova" }));
    for (const a of answers) {
      chat().addStatusAck(approval("a1", "nova"));
      chat().resolveApprovalAck("a1", a);
    }
    expect(chat().statusAcks.map((a) => a.id)).toEqual(["t1"]);
    expect(ids("nova")).toEqual(expected);
    if (expected.length)
      expect(chat().messages.nova![0]).toMatchObject({ content: "Sent the email", channel: "status", statusPhase: "complete" });
  });
});

describe("companions and delegations", () => {
  it("renaming moves every piece of a companion's state to the new slug", () => {
    chat().addMessage("nova", msg("n1", { agentSlug: "nova" }));
    chat().setStreamingText("typing", "nova");
    chat().setPendingMessageId("n2", "nova");
    chat().setThinkingAgent("nova");
    chat().setPendingArtifact("nova", art("/x"));
    chat().setAgentActive("a");
    chat().setAgentActive("nova");
    chat().setAgentActive("z");
    chat().addStatusAck(ack("t1", { agentSlug: "nova" }));
    chat().renameAgent("nova", "stella");
    const s = chat();
    expect(Object.keys(s.messages)).toEqual(["stella"]);
    expect(s.streamingTexts).toEqual({ stella: "typing" });
    expect(s.pendingMessageIds).toEqual({ stella: "n2" });
    expect(s.pendingArtifacts).toEqual({ stella: [art("/x")] });
    expect(s.thinkingAgent).toBe("stella");
    expect([...s.activeAgents]).toEqual(["a", "stella", "z"]);
    expect(s.statusAcks[0]!.agentSlug).toBe("stella");
  });

  it("renaming a slug without messages, or to itself, changes nothing", () => {
    chat().setStreamingText("x", "nova");
    const before = chat();
    chat().renameAgent("nova", "stella");
    chat().addMessage("nova", msg("n1"));
    const after = chat();
    chat().renameAgent("nova", "nova");
    expect(before.streamingTexts).toEqual({ nova: "x" });
    expect(chat()).toBe(after);
  });

  it("removing the pairs of an id drops it on either side", () => {
    chat().addDispatchPair("p1", "c1");
    chat().addDispatchPair("c1", "g1");
    chat().addDispatchPair("p1", "c2");
    chat().removeDispatchPairsFor("c1");
    expect([...chat().activeDispatchPairs]).toEqual(["p1:c2"]);
  });

  it("reset returns every field to its start, the artifact queue included", () => {
    chat().addMessage("corvu", msg("m1"));
    chat().setWsStatus("connected");
    chat().setPendingArtifact("corvu", art("/x"));
    chat().setByoAuthError("corvu", "byo-1", "Not signed in");
    chat().setAgentActive("corvu");
    chat().reset();
    expect(chat()).toMatchObject({ messages: {}, wsStatus: "disconnected", pendingArtifacts: {}, byoAuthError: null, thinkingAgent: null });
    expect(chat().activeAgents.size).toBe(0);
  });
});
