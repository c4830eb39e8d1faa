import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore, type Message, type StatusAck } from "../../state/chat";
import {
  ChatTranscript,
  clipToolText,
  MESSAGE_RUN,
  nextTimer,
  statusLineText,
  TIMER_START,
  trackScroll,
  turnPhase,
  type TurnInputs,
  type TurnTimer,
} from "./ChatTranscript";
import { ChatRuntimeContext, type ChatRuntime } from "./runtime";

const idle: TurnInputs = {
  thinking: false,
  streaming: false,
  toolActive: false,
  toolText: null,
  pendingApproval: false,
  voice: null,
  runningTasks: 0,
};
const msg = (i: number, over: Partial<Message> = {}): Message => ({
  id: `m${i}`,
  role: i % 2 ? "assistant" : "user",
  content: `message ${i}`,
  timestamp: new Date().toISOString(),
  agentSlug: "corvu",
  ...over,
});
const ack = (over: Partial<StatusAck>): StatusAck => ({
  id: "s1",
  agentSlug: "corvu",
  text: "Reading",
  phase: "executing",
  timestamp: 0,
  ...over,
});

function mount(runtime: Partial<ChatRuntime> = {}) {
  const rt: ChatRuntime = { send: vi.fn(), cancel: vi.fn(), switchCompanion: vi.fn(), ...runtime };
  const view = render(
    <ChatRuntimeContext.Provider value={rt}>
      <ChatTranscript slug="corvu" name="Corvu" color="#FF6D00" />
    </ChatRuntimeContext.Provider>,
  );
  return { rt, ...view };
}

beforeEach(() => {
  useChatStore.getState().reset();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

describe("turn phase", () => {
  it.each<[Partial<TurnInputs>, string | null]>([
    [{ pendingApproval: true, streaming: true, toolActive: true }, "Waiting for your approval…"],
    [{ voice: "speaking", streaming: true }, "Speaking…"],
    [{ voice: "listening" }, "Listening…"],
    [{ toolActive: true, toolText: "searching the web for quarterly revenue numbers now" }, "Searching the web for quarterly…"],
    [{ toolActive: true, toolText: "  " }, "Running tools…"],
    [{ toolActive: true, toolText: "reading files..." }, "Reading files…"],
    [{ streaming: true, thinking: true }, "Responding…"],
    [{ voice: "thinking" }, "Thinking…"],
    [{}, null],
  ])("%j reads %j", (inputs, text) => expect(turnPhase({ ...idle, ...inputs })).toBe(text));

  it("cuts a 54-character step at a word end within 39 characters", () => {
    const text = "collecting every invoice from the shared finance drive";
    expect(text).toHaveLength(54);
    const clipped = clipToolText(text);
    expect(clipped).toBe("Collecting every invoice from the");
    expect(clipped.length).toBeLessThanOrEqual(39);
  });
});

describe("turn timer", () => {
  const run = (steps: [boolean, number][]): TurnTimer[] => {
    let t = TIMER_START;
    return steps.map(([active, now]) => (t = nextTimer(t, active, now)));
  };

  it("keeps the start while active, freezes at the end and lingers 1.5 s", () => {
    const [a, b, c, d, e] = run([
      [true, 1000],
      [true, 4000],
      [false, 5000],
      [false, 6499],
      [false, 6500],
    ]);
    expect(a).toEqual({ turnStartedAt: 1000, turnEndedAt: null, visible: true });
    expect(b!.turnStartedAt).toBe(1000);
    expect(c).toEqual({ turnStartedAt: 1000, turnEndedAt: 5000, visible: true });
    expect(statusLineText(d!, null, 0, 6499)).toBe("0:04");
    expect(e).toEqual(TIMER_START);
  });

  it("a turn that begins during the linger starts again at 0:00", () => {
    const [, , c] = run([
      [true, 0],
      [false, 61_000],
      [true, 61_500],
    ]);
    expect(statusLineText(c!, "Thinking…", 0, 61_500)).toBe("0:00 · Thinking…");
  });

  it.each([
    [1, "0:02 · 1 running task · Responding…"],
    [2, "0:02 · 2 running tasks · Responding…"],
  ])("%i delegation(s) read %j", (n, text) => {
    const t = nextTimer(TIMER_START, true, 0);
    expect(statusLineText(t, "Responding…", n, 2500)).toBe(text);
  });
});

describe("sticky scrolling", () => {
  it.each([
    ["a small scroll up while following stops following", { stuck: true, lastScrollTop: 500 }, 497, 3, false],
    ["back within 40 px of the bottom follows again", { stuck: false, lastScrollTop: 300 }, 460, 40, true],
    ["the first event only measures the distance", { stuck: true, lastScrollTop: null }, 100, 300, false],
    ["moving up by less than 2 px from the bottom stays stuck", { stuck: true, lastScrollTop: 500 }, 499, 1, true],
  ])("%s", (_name, before, top, distance, stuck) => expect(trackScroll(before, top, distance).stuck).toBe(stuck));
});

describe("ChatTranscript", () => {
  it("shows the hint when empty and asks the runtime for the companion", async () => {
    vi.useFakeTimers();
    const { rt } = mount();
    expect(screen.getByText("Message Corvu...")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(5));
    expect(rt.switchCompanion).toHaveBeenCalledWith("corvu");
  });

  it.each([
    [29, false],
    [30, true],
  ])("with %i messages the memory note shows: %s", (n, shown) => {
    for (let i = 0; i < n; i++) useChatStore.getState().addMessage("corvu", msg(i));
    mount();
    const note = screen.queryByText("don't worry — your companions remember everything. just ask them.");
    expect(note !== null).toBe(shown);
    if (note) expect(note.compareDocumentPosition(screen.getByText("message 0")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("a long conversation keeps every message in order across its runs, and a new one lands at the end", () => {
    const n = MESSAGE_RUN * 2 + 5;
    for (let i = 0; i < n; i++) useChatStore.getState().addMessage("corvu", msg(i));
    const { container } = mount();
    const texts = () => [...container.querySelectorAll(".chat-bubble, .chat-reply")].map((e) => e.textContent!.match(/message \d+/)![0]);
    expect(container.querySelectorAll(".chat-run").length).toBe(3);
    expect(texts()).toEqual(Array.from({ length: n }, (_, i) => `message ${i}`));
    act(() => useChatStore.getState().addMessage("corvu", msg(n, { content: "the newest" })));
    expect([...container.querySelectorAll(".chat-bubble, .chat-reply")].pop()!.textContent).toContain("the newest");
  });

  it("hides the thinking dot while text streams and gives the streaming reply the pending id", () => {
    useChatStore.getState().addMessage("corvu", msg(0));
    useChatStore.getState().addStatusAck(ack({}));
    useChatStore.getState().setThinkingAgent("corvu");
    mount();
    expect(screen.getByRole("status", { name: "Thinking" })).toBeTruthy();
    act(() => useChatStore.getState().setStreamingText("Hello th", "corvu"));
    expect(screen.queryByRole("status", { name: "Thinking" })).toBeNull();
    expect(screen.getByTestId("streaming-reply").textContent).toContain("Hello th");
    expect(screen.getByTestId("turn-status").textContent).toContain("Reading…");
  });

  it("moves a lingering finished step onto the last reply after 7 s, but not while an approval waits", () => {
    vi.useFakeTimers();
    useChatStore.getState().addMessage("corvu", msg(1, { id: "r1" }));
    useChatStore.getState().addStatusAck(ack({ id: "done", phase: "complete" }));
    useChatStore
      .getState()
      .addStatusAck(
        ack({ id: "ap", phase: "executing", approval: { approvalId: "a1", askText: "Send", doneText: "Sent", danger: false } }),
      );
    mount();
    act(() => void vi.advanceTimersByTime(8000));
    expect(useChatStore.getState().statusAcks.map((a) => a.id)).toEqual(["done", "ap"]);
    act(() => useChatStore.getState().resolveApprovalAck("a1", "denied"));
    act(() => void vi.advanceTimersByTime(6900));
    expect(useChatStore.getState().statusAcks).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(200));
    expect(useChatStore.getState().statusAcks).toHaveLength(0);
    expect(useChatStore.getState().messages.corvu![0]!.toolTrail!.map((a) => a.id)).toEqual(["done"]);
  });
});
