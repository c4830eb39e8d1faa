import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetAgentNamesForTests, registerAgents } from "../../state/agentNames";
import { useVoiceStore } from "../../state/voice";
import { useSwarmStore } from "../../state/world";
import FocusCarousel, { newLatch, spaceAction, wheelStep } from "./FocusCarousel";
import FocusCardView from "./FocusCardView";
import MarketplaceHud from "./MarketplaceHud";
import VoiceStatusPill, { announcement, equalizerTargets, pillState } from "./VoiceStatusPill";
import { createActivityListener } from "./stage/activity";
import { ageSpawned } from "./stage/Effects";
import type { SpawnedOrb } from "../../state/world";

const PLACES = [
  { id: "a", label: "Ava", orchestrator: true },
  { id: "brain", label: "Brain", orchestrator: false, kind: "brain" as const },
  { id: "marketplace", label: "Marketplace", orchestrator: false, kind: "marketplace" as const },
  { id: "b", label: "Bo", orchestrator: false },
];

beforeEach(() => {
  useSwarmStore.setState({
    orchestrators: PLACES,
    focusIndex: 0,
    switcherHidden: false,
    worldViewHidden: false,
    cardViewOpen: false,
    spawnedOrbs: [],
    orchestratorCones: [],
  });
  useVoiceStore.getState().sleep();
  useVoiceStore.setState({ voiceError: null });
});

describe("voice store", () => {
  it("sleep keeps the error, wake clears it; a null device id removes its key", () => {
    const v = useVoiceStore.getState();
    v.setVoiceError("dropped");
    v.sleep();
    expect(useVoiceStore.getState().voiceError).toBe("dropped");
    v.wake("a");
    expect(useVoiceStore.getState()).toMatchObject({ voiceError: null, awake: true, agentState: "connecting", voiceCompanionId: "a" });
    v.setAudioOutputDeviceId("spk");
    expect(localStorage.getItem("corvu_audio_output")).toBe("spk");
    v.setAudioOutputDeviceId(null);
    expect(localStorage.getItem("corvu_audio_output")).toBeNull();
  });

  it("a completion for another companion than the pending one leaves the switch pending", () => {
    const v = useVoiceStore.getState();
    v.wake("a");
    v.startSwap("b");
    v.completeSwap("c");
    expect(useVoiceStore.getState()).toMatchObject({ voiceCompanionId: "c", pendingCompanionId: "b", swapping: true });
    v.completeSwap(null);
    expect(useVoiceStore.getState()).toMatchObject({ voiceCompanionId: "b", pendingCompanionId: null, swapping: false });
  });
});

describe("voice pill", () => {
  const base = { awake: false, agentState: "sleeping" as const, voiceError: null, watching: false, talkOverMedia: false };
  it.each([
    [{}, "disconnected"],
    [{ voiceError: "api_unreachable" }, "error"],
    [{ awake: true, agentState: "connecting" }, "connecting"],
    [{ awake: true, agentState: "listening", watching: true }, "watching"],
    [{ awake: true, agentState: "listening", watching: true, talkOverMedia: true }, "connected-silent"],
    [{ awake: true, agentState: "speaking" }, "connected-speaking"],
    [{ awake: true, agentState: "thinking" }, "connected-silent"],
  ])("%j → %s", (over, want) => expect(pillState({ ...base, ...over } as never)).toBe(want));

  it.each([
    [{}, false, null],
    [{}, true, "Not listening. Your microphone is off."],
    [{ awake: true, agentState: "listening" }, true, "Listening. Talk to me."],
    [{ awake: true, agentState: "listening", watching: true }, true, "Microphone paused while the video plays. Press space to talk."],
    [{ awake: true, agentState: "thinking" }, true, "Thinking."],
  ])("announces %j (ever awake %s) as %j", (over, ever, want) =>
    expect(
      announcement({ ...base, ...over } as never, ever, (over as { agentState?: string }).agentState === "thinking" ? "Thinking" : null),
    ).toBe(want),
  );

  it("shows each state's text, wakes the focused place and announces", () => {
    render(<VoiceStatusPill />);
    const pill = screen.getByRole("button", { name: "Start voice — or press the space bar" });
    expect(pill.textContent).toBe("Spacebar for voice");
    expect(pill.getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByTestId("voice-announcer").textContent).toBe("");
    fireEvent.click(pill);
    expect(useVoiceStore.getState()).toMatchObject({ awake: true, voiceCompanionId: "a" });
    expect(screen.getByRole("button", { name: "Click to end voice" }).textContent).toContain("Connecting");
    act(() => useVoiceStore.getState().setAgentState("listening"));
    expect(screen.getByTestId("voice-announcer").textContent).toBe("Listening. Talk to me.");
    act(() => {
      useVoiceStore.getState().setVoiceError("api_unreachable");
      useVoiceStore.getState().sleep();
    });
    const err = screen.getByRole("button", { name: "Voice unavailable — click to retry" });
    expect(err.textContent).toBe("Voice unavailable");
    expect(screen.getByTestId("voice-announcer").textContent).toBe("Not listening. Your microphone is off.");
  });

  it("the equaliser shows only the shimmer without voice, nothing under reduced motion", () => {
    const none = equalizerTargets(0.75, false, new Uint8Array(64), 0, false);
    expect(new Set(none.map((v) => v.toFixed(6))).size).toBe(1);
    expect(none[0]).toBeGreaterThan(0);
    expect(equalizerTargets(0.75, false, new Uint8Array(64), 0, true).every((v) => v === 0)).toBe(true);
    const loud = equalizerTargets(0, true, new Uint8Array(64).fill(255), 0, true);
    expect(loud[5]).toBeGreaterThan(loud[0]!);
  });
});

describe("places carousel", () => {
  it.each([
    // deltas (ms apart), steps expected
    [
      [
        [30, 0],
        [30, 50],
        [35, 50],
      ],
      [0, 0, 1],
    ],
    [
      [
        [95, 0],
        [40, 50],
      ],
      [1, 0],
    ],
    [
      [
        [95, 0],
        [95, 250],
      ],
      [1, 1],
    ],
    [
      [
        [95, 0],
        [-40, 50],
      ],
      [1, 0],
    ],
    [
      [
        [95, 0],
        [1, 50],
        [95, 50],
      ],
      [1, 0, 1],
    ],
  ])("wheel %j steps %j", (events, want) => {
    const latch = newLatch();
    let t = 1000;
    const got = events.map(([dx, gap]) => wheelStep(latch, dx!, (t += gap!)));
    expect(got.map((v) => v)).toEqual(want);
  });

  it("a reversal while latched starts a new travel at its delta", () => {
    const latch = newLatch();
    wheelStep(latch, 95, 0);
    wheelStep(latch, -40, 50);
    expect(latch).toMatchObject({ travel: -40, latchedDir: 0 });
  });

  it("arrow keys wrap, Home goes home, one place disables the arrows", () => {
    render(<FocusCarousel />);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(useSwarmStore.getState().focusIndex).toBe(3);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(useSwarmStore.getState().focusIndex).toBe(0);
    act(() => useSwarmStore.setState({ focusIndex: 2 }));
    fireEvent.keyDown(window, { key: "Home" });
    expect(useSwarmStore.getState().focusIndex).toBe(0);
    expect(screen.getByRole("tab", { name: "Bring Bo forward" }).getAttribute("aria-selected")).toBe("false");
    act(() => useSwarmStore.setState({ orchestrators: PLACES.slice(0, 1) }));
    expect((screen.getByRole("button", { name: "Switch left" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(useSwarmStore.getState().focusIndex).toBe(0);
  });

  it("with the switcher hidden a step onto the Brain leaves the focus where it was", () => {
    useSwarmStore.setState({ switcherHidden: true });
    render(<FocusCarousel />);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(useSwarmStore.getState().focusIndex).toBe(0);
  });

  it("Space: wakes, talks over a video, then sleeps; typing and buttons keep their Space", () => {
    render(
      <>
        <FocusCarousel />
        <input aria-label="chat" />
      </>,
    );
    fireEvent.keyDown(screen.getByRole("textbox", { name: "chat" }), { key: " ", code: "Space" });
    expect(useVoiceStore.getState().awake).toBe(false);
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    expect(useVoiceStore.getState()).toMatchObject({ awake: true, voiceCompanionId: "a" });
    act(() => useVoiceStore.getState().setWatching(true, "Cats"));
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    expect(useVoiceStore.getState()).toMatchObject({ awake: true, talkOverMedia: true });
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    expect(useVoiceStore.getState().awake).toBe(false);
    const button = document.createElement("button");
    expect(spaceAction({ key: " ", code: "Space", target: button }, { awake: false, watching: false, talkOverMedia: false })).toBe("none");
  });

  it("shows the subtitle by label and the waking text for an empty world", () => {
    act(() => useSwarmStore.setState({ focusIndex: 1 }));
    const { unmount } = render(<FocusCarousel />);
    expect(screen.getByTestId("focused-place").textContent).toBe("BrainHer memory · everything she keeps for you");
    unmount();
    act(() => useSwarmStore.setState({ orchestrators: [] }));
    render(<FocusCarousel />);
    expect(screen.getByRole("status").textContent).toBe("Your world is still waking up");
  });
});

describe("card view and shop slot", () => {
  it("a card for a non-UUID id shows Loading… and closes on Escape or a move to the Brain", () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
    useSwarmStore.setState({ cardViewOpen: true });
    const qc = import("@tanstack/react-query");
    return qc.then(({ QueryClient, QueryClientProvider }) => {
      render(
        <QueryClientProvider client={new QueryClient()}>
          <FocusCardView />
          <MarketplaceHud />
        </QueryClientProvider>,
      );
      expect(screen.getByRole("region", { name: "Ava's card" }).textContent).toContain("Loading…");
      expect(fetchSpy).not.toHaveBeenCalled();
      fireEvent.keyDown(window, { key: "Escape" });
      expect(useSwarmStore.getState().cardViewOpen).toBe(false);
      act(() => useSwarmStore.setState({ cardViewOpen: true, focusIndex: 2 }));
      expect(useSwarmStore.getState().cardViewOpen).toBe(false);
      expect(screen.queryByTestId("marketplace-hud")).toBeNull();
    });
  });
});

describe("activity listener", () => {
  beforeEach(() => {
    resetAgentNamesForTests();
    registerAgents([
      { id: "a", name: "Ava", agent_type: "companion", is_orchestrator: true },
      { id: "b", name: "Bo", agent_type: "companion" },
    ]);
  });
  const ev = (id: string, event_type: string, extra: Record<string, string> = {}) => ({
    id,
    timestamp: "",
    agent_name: null,
    detail: null,
    correlation_id: null,
    event_type,
    ...extra,
  });

  it("history draws nothing; a later dispatch spawns once; a completion dissolves one orb", () => {
    const l = createActivityListener();
    const history = [ev("1", "agent_dispatched", { correlation_id: "old", agent_name: "Corvu", detail: "agent=scout" })];
    l.consume(history, true);
    expect(useSwarmStore.getState().spawnedOrbs).toEqual([]);
    const d = ev("2", "agent_dispatched", { correlation_id: "c1", agent_name: "Corvu", detail: "agent=scout" });
    l.consume([...history, d], true);
    l.consume([...history, d, { ...d, id: "3" }], true);
    expect(useSwarmStore.getState().spawnedOrbs.map((o) => [o.parentId, o.agentId])).toEqual([["a", "scout"]]);
    l.consume(
      [
        ...history,
        d,
        ev("4", "task_complete", { correlation_id: "ghost" }),
        ev("5", "task_status_updated", { correlation_id: "c1", detail: "status=completed" }),
      ],
      true,
    );
    expect(useSwarmStore.getState().spawnedOrbs[0]!.state).toBe("dissolving");
  });

  it("a dispatch from the lead to an orchestrator fires a cone; system agents draw nothing", () => {
    const l = createActivityListener();
    l.consume([], true);
    l.consume(
      [
        ev("1", "agent_dispatched", { correlation_id: "c2", agent_name: "Corvu", detail: "agent=Bo" }),
        ev("2", "agent_dispatched", { correlation_id: "c3", agent_name: "Router", detail: "agent=x" }),
      ],
      true,
    );
    expect(useSwarmStore.getState().orchestratorCones.map((c) => c.id)).toEqual(["cone-b-c2"]);
  });

  it("a spawn for a parent that appears within 2 s is made at the retry; later ones are dropped", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    useSwarmStore.setState({ orchestrators: PLACES.slice(1, 3) });
    const l = createActivityListener();
    l.consume([], true);
    l.consume(
      [
        ev("1", "agent_dispatched", { correlation_id: "c4", agent_name: "Corvu", detail: "agent=scout" }),
        ev("2", "agent_dispatched", { correlation_id: "c5", agent_name: "Corvu", detail: "agent=spy" }),
      ],
      true,
    );
    expect(l.waiting()).toBe(2);
    l.retry(Date.now() + 2500);
    expect(l.waiting()).toBe(0);
    expect(warn).toHaveBeenCalledWith('[swarm-orb] Dropping: unknown parent "corvu"');
  });

  it("a worker's dissolve pulses its parent once as its glow passes 0.6", () => {
    const onReturn = vi.fn();
    let list: SpawnedOrb[] = [
      {
        id: "a-t",
        agentId: "w",
        parentId: "a",
        taskId: "t",
        position: [0, 0, 0] as [number, number, number],
        state: "dissolving" as const,
        birthDelay: 0,
        birthProgress: 1,
        dissolve: 0,
        coneFade: 0,
        isWorker: true,
      },
    ];
    for (let i = 0; i < 20 && list.length; i++) list = ageSpawned(list, 0.1, onReturn) ?? list;
    expect(onReturn).toHaveBeenCalledTimes(1);
    expect(list).toEqual([]);
  });
});

describe("world fallback", () => {
  function Boom({ message }: { message: string }): never {
    throw new Error(message);
  }

  it.each([
    ["WebGL context lost", "broken", 0],
    ["Cannot read properties of undefined", "unknown", 1],
  ])("an error %j leaves WebGL %s and logs %i warning(s); the flat world shows", async (message, status, logs) => {
    const { webglStatus } = await import("../../state/webgl");
    const { installFakeShell } = await import("../../test/fakes");
    const shell = installFakeShell({ log_from_webview: () => null });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { default: WorldErrorBoundary } = await import("./WorldErrorBoundary");
    render(
      <WorldErrorBoundary fallback={<p>flat</p>}>
        <Boom message={message} />
      </WorldErrorBoundary>,
    );
    expect(screen.getByText("flat")).toBeTruthy();
    expect(webglStatus.getState().status).toBe(status);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.cmd === "log_from_webview")).toHaveLength(logs));
    if (logs)
      expect(shell.calls.find((c) => c.cmd === "log_from_webview")!.args).toMatchObject({
        level: "warn",
        scope: "world",
        message: `3D mount failed, showing the 2D stand-in: ${message}`,
      });
  });

  it("the WebGL-off notice goes for good after Got it", async () => {
    const { default: WebGLOffNotice } = await import("./WebGLOffNotice");
    const { unmount } = render(<WebGLOffNotice />);
    const card = screen.getByRole("alertdialog");
    expect(card.getAttribute("aria-label")).toMatch(/^The 3D world is off — .* can't draw the 3D world, so you're seeing a simpler view\./);
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    unmount();
    render(<WebGLOffNotice />);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
