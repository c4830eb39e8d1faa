// The voice controller and its room session against a scripted room, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeRoom } from "../../../test/fakeRoom";
import { useNotificationStore } from "../../../state/notifications";
import { useVoiceStore } from "../../../state/voice";
import { useSwarmStore } from "../../../state/world";
import {
  createVoiceController,
  reconnectDelay,
  resetVoiceModuleForTests,
  usableServerText,
  type ControllerDeps,
  type VoiceController,
} from "./controller";
import { hushDecision, startRoomSession, type RoomSession } from "./roomSession";

const world = vi.hoisted(() => ({
  token: vi.fn(),
  swap: vi.fn(),
  signal: vi.fn(),
}));
vi.mock("../../../queries/world", async (orig) => ({
  ...(await orig<typeof import("../../../queries/world")>()),
  requestVoiceToken: world.token,
  requestVoiceSwap: world.swap,
  sendVoiceSignal: world.signal,
}));

const PLACES = [
  { id: "a", label: "Ada", orchestrator: true },
  { id: "brain", label: "Brain", orchestrator: false, kind: "brain" as const },
  { id: "marketplace", label: "Marketplace", orchestrator: false, kind: "marketplace" as const },
  { id: "b", label: "Bea", orchestrator: false },
  { id: "c", label: "Cy", orchestrator: false },
];

let grants = 0;
let controller: VoiceController;
let session: RoomSession | null;
let room: FakeRoom;

const notices = () => useNotificationStore.getState().notifications.map((n) => n.summary);
const flush = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
};

/** Mounts a room session for the controller's current token, as the component does. */
async function mountRoom(r = new FakeRoom({ name: "voice-room" })) {
  const v = controller.view();
  session?.dispose();
  room = r;
  session = startRoomSession(room, {
    token: v.token!,
    wsUrl: v.wsUrl!,
    roomName: v.roomName,
    onConnected: controller.onConnected,
    onDisconnect: () => {
      session?.dispose();
      session = null;
      controller.onDisconnect();
    },
  });
  controller.setHandle(session);
  await flush();
}

function start(deps: Partial<ControllerDeps> = {}) {
  controller = createVoiceController({ inDesktop: () => false, voiceId: async () => "v1", ...deps });
}

beforeEach(() => {
  vi.useFakeTimers();
  resetVoiceModuleForTests();
  grants = 0;
  world.token
    .mockReset()
    .mockImplementation(async (b: { room: string }) => ({ token: `t${++grants}`, url: "wss://rooms.test", room: b.room }));
  world.swap.mockReset().mockResolvedValue({ ok: true, reason: null });
  world.signal.mockReset().mockResolvedValue({ ok: true });
  useSwarmStore.setState({ orchestrators: PLACES, focusIndex: 0, switcherHidden: false });
  useVoiceStore.getState().sleep();
  useVoiceStore.setState({ voiceError: null, watching: false });
  useNotificationStore.setState({ notifications: [] });
  session = null;
});

afterEach(() => {
  session?.dispose();
  controller?.dispose();
});

describe("waking and tokens", () => {
  it("fetches one token on wake, reuses it for early reconnects and takes a new room from the third", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    expect(world.token).toHaveBeenCalledTimes(1);
    expect(world.token.mock.calls[0]![0]).toMatchObject({ helper_id: "a", helper_name: "Ada", voice_id: "v1" });
    const firstRoom = controller.view().roomName;
    await mountRoom();
    for (const attempt of [1, 2]) {
      controller.onDisconnect();
      await vi.advanceTimersByTimeAsync(reconnectDelay(attempt));
      expect(controller.view().token).toBe("t1");
      expect(controller.view().roomName).toBe(firstRoom);
    }
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(reconnectDelay(3));
    expect(world.token).toHaveBeenCalledTimes(2);
    expect(controller.view().roomName).not.toBe(firstRoom);
  });

  it("a failed token request puts voice to sleep with the reason's notice and the error kept", async () => {
    world.token.mockRejectedValue(new Error("offline"));
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    const v = useVoiceStore.getState();
    expect(v.awake).toBe(false);
    expect(v.voiceError).toBe("api_unreachable");
    expect(notices()).toEqual(["Couldn't reach voice. Try again in a moment."]);
  });

  it("waking after a sleep always asks for a new token", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    useVoiceStore.getState().sleep();
    useVoiceStore.getState().wake("a");
    await flush();
    expect(world.token).toHaveBeenCalledTimes(2);
  });
});

describe("reconnecting", () => {
  it("backs off 1500, 3000, 6000, 12000, 20000 ms, then gives up with the dropped notice", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    for (const ms of [1500, 3000, 6000, 12000, 20000]) {
      controller.onDisconnect();
      expect(controller.view().token).toBeNull();
      await vi.advanceTimersByTimeAsync(ms - 1);
      expect(controller.view().token).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(controller.view().token).not.toBeNull();
    }
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(controller.view().token).toBeNull();
    expect(useVoiceStore.getState()).toMatchObject({ awake: false, voiceError: "dropped" });
    expect(notices()).toEqual(["Voice disconnected. Click to start it again."]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the main companion, which has no place of its own, is reconnected too, and voice ends when none comes back", async () => {
    // No companion place in the world: voice talks to the main companion.
    useSwarmStore.setState({ orchestrators: PLACES.filter((p) => p.kind), focusIndex: 0 });
    start();
    useVoiceStore.getState().wake("corvu");
    await flush();
    expect(world.token).toHaveBeenCalledTimes(1);
    for (const ms of [1500, 3000, 6000, 12000, 20000]) {
      controller.onDisconnect();
      // Between attempts the pill says it connects, not that it listens.
      expect(useVoiceStore.getState().agentState).toBe("connecting");
      await vi.advanceTimersByTimeAsync(ms);
      expect(controller.view().token).not.toBeNull();
    }
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(useVoiceStore.getState()).toMatchObject({ awake: false, voiceError: "dropped" });
    expect(notices()).toEqual(["Voice disconnected. Click to start it again."]);
  });

  it("a companion that left the world while its room was down ends voice instead of leaving it waiting", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    controller.onDisconnect();
    useSwarmStore.setState({ orchestrators: PLACES.filter((p) => p.id !== "a") });
    await vi.advanceTimersByTimeAsync(1500);
    expect(useVoiceStore.getState()).toMatchObject({ awake: false, voiceError: "dropped" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("five seconds of stable connection reset the count", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    for (let i = 0; i < 4; i++) {
      controller.onDisconnect();
      await vi.advanceTimersByTimeAsync(20_000);
    }
    controller.onConnected();
    await vi.advanceTimersByTimeAsync(5000);
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(1499);
    expect(controller.view().token).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.view().token).not.toBeNull();
  });

  it("a reconnect whose token fails counts as the next attempt", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    world.token.mockRejectedValue(new Error("offline"));
    // Attempts 1 and 2 reuse the cached token; from the third the failing request is asked, and
    // each failed connect is the next attempt without another drop.
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(1500);
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(3000);
    expect(controller.view().token).toBe("t1");
    controller.onDisconnect();
    await vi.advanceTimersByTimeAsync(6000 + 12000);
    expect(useVoiceStore.getState().awake).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(useVoiceStore.getState()).toMatchObject({ awake: false, voiceError: "dropped" });
  });
});

describe("while connected", () => {
  async function connected() {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    await mountRoom();
  }

  it("a minute of listening without speech puts voice to sleep; speech restarts the minute", async () => {
    await connected();
    room.hub.emit("agentState", "listening");
    await vi.advanceTimersByTimeAsync(2000);
    expect(useVoiceStore.getState().agentState).toBe("listening");
    await vi.advanceTimersByTimeAsync(50_000);
    room.hub.emit("localSpeaking", true);
    room.hub.emit("localSpeaking", false);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(useVoiceStore.getState().awake).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(useVoiceStore.getState().awake).toBe(false);
  });

  it("three focus changes within 200 ms make one swap, which reverts unacknowledged after 4 s", async () => {
    await connected();
    const s = useSwarmStore.getState();
    s.setFocusIndex(3);
    await vi.advanceTimersByTimeAsync(50);
    s.setFocusIndex(4);
    await vi.advanceTimersByTimeAsync(50);
    s.setFocusIndex(3);
    await vi.advanceTimersByTimeAsync(200);
    expect(world.swap).toHaveBeenCalledTimes(1);
    expect(world.swap.mock.calls[0]![0]).toMatchObject({ helper_id: "b", helper_name: "Bea", room: "voice-room" });
    expect(room.sent.filter((t) => t.includes('"swap"'))).toHaveLength(1);
    expect(useVoiceStore.getState()).toMatchObject({ swapping: true, pendingCompanionId: "b", agentState: "connecting" });
    await vi.advanceTimersByTimeAsync(4000);
    expect(useVoiceStore.getState()).toMatchObject({ swapping: false, voiceCompanionId: "a" });
    expect(useSwarmStore.getState().focusIndex).toBe(0);
    expect(notices()).toEqual(["Couldn't switch to Bea — still with Ada."]);
  });

  it("an acknowledged swap completes on swap_ready; the Brain sends no swap", async () => {
    await connected();
    useSwarmStore.getState().setFocusIndex(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(world.swap).not.toHaveBeenCalled();
    useSwarmStore.getState().setFocusIndex(3);
    await vi.advanceTimersByTimeAsync(200);
    room.hub.emit("data", JSON.stringify({ event: "swap_started", helper_id: "b" }));
    await vi.advanceTimersByTimeAsync(4000);
    expect(useVoiceStore.getState().swapping).toBe(true);
    room.hub.emit("data", JSON.stringify({ event: "swap_ready" }));
    expect(useVoiceStore.getState()).toMatchObject({ swapping: false, voiceCompanionId: "b", agentState: "listening" });
    await vi.advanceTimersByTimeAsync(61_000);
    expect(notices()).toEqual([]);
  });

  it("a refused swap brings the focus back to the companion still in the room", async () => {
    await connected();
    useSwarmStore.getState().setFocusIndex(4);
    await vi.advanceTimersByTimeAsync(200);
    room.hub.emit("data", JSON.stringify({ event: "swap_refused", helper_id: "c", current_helper_id: "a", reason: "busy" }));
    expect(useSwarmStore.getState().focusIndex).toBe(0);
    expect(notices()).toEqual(["Couldn't switch to Cy — still with Ada."]);
  });

  it("sleep_ack and agent_unavailable put voice to sleep; an unusable detail shows the reason's text", async () => {
    await connected();
    room.hub.emit("data", "sleep_ack");
    expect(useVoiceStore.getState().awake).toBe(false);
    useVoiceStore.getState().wake("a");
    await flush();
    await mountRoom();
    const long = "x".repeat(121);
    room.hub.emit("data", JSON.stringify({ event: "agent_unavailable", reason: "realtime_unavailable", detail: long }));
    expect(notices()).toEqual(["Voice is temporarily unavailable. Try again in a moment."]);
  });
});

describe("the server's words", () => {
  it.each([
    ["Voice is busy right now — try again soon.", true],
    ["x".repeat(120), true],
    ["x".repeat(121), false],
    ["Traceback (most recent call last)", false],
    ["worker exception", false],
    ["see https://status.example", false],
    ["line one\nline two", false],
    ['{"error":1}', false],
    ["failed at voice.worker.start", false],
    ["   ", false],
    [42, false],
  ])("%j usable: %s", (detail, usable) => expect(usableServerText(detail)).toBe(usable));
});

describe("microphone and media", () => {
  it("a playing browser video pauses the microphone; talking over it lasts one reply; two misses end it", async () => {
    let playing = true;
    start({ inDesktop: () => true, mediaPlaying: async () => ({ playing, title: "Cats" }) });
    useVoiceStore.getState().wake("a");
    await flush();
    await mountRoom();
    await vi.advanceTimersByTimeAsync(500);
    expect(useVoiceStore.getState()).toMatchObject({ watching: true, watchingTitle: "Cats" });
    expect(room.mic.at(-1)).toBe(false);
    expect(notices()).toContain("Mic paused while the video plays. Press space to talk.");
    useVoiceStore.getState().setTalkOverMedia(true);
    expect(room.mic.at(-1)).toBe(true);
    room.hub.emit("agentState", "speaking");
    room.hub.emit("agentState", "listening");
    await vi.advanceTimersByTimeAsync(2000);
    expect(useVoiceStore.getState().talkOverMedia).toBe(false);
    expect(room.mic.at(-1)).toBe(false);
    playing = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(useVoiceStore.getState().watching).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(useVoiceStore.getState().watching).toBe(false);
    expect(room.mic.at(-1)).toBe(true);
  });

  it("wake sends the signal and enables the microphone; sleep sends it and turns the mic off 300 ms later", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    await mountRoom();
    await vi.advanceTimersByTimeAsync(500);
    expect(world.signal).toHaveBeenLastCalledWith("wake", "voice-room");
    expect(room.sent).toContain("wake");
    expect(room.mic.at(-1)).toBe(true);
    const s = session!;
    useVoiceStore.setState({ awake: false });
    expect(world.signal).toHaveBeenLastCalledWith("sleep", "voice-room");
    expect(room.mic.at(-1)).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(room.mic.at(-1)).toBe(false);
    s.dispose();
  });

  it("a device that no longer exists falls back to default and is forgotten", async () => {
    useVoiceStore.getState().setAudioInputDeviceId("gone");
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    const r = new FakeRoom({ name: "voice-room" });
    r.failDevices.add("gone");
    await mountRoom(r);
    await flush();
    expect(r.devices).toContainEqual(["audioinput", "default"]);
    expect(useVoiceStore.getState().audioInputDeviceId).toBeNull();
    expect(localStorage.getItem("corvu_audio_input")).toBeNull();
  });
});

describe("teardown", () => {
  it("nothing keeps running after the controller and the session go", async () => {
    const removed = vi.spyOn(document, "removeEventListener");
    start({ inDesktop: () => true, mediaPlaying: async () => ({ playing: false, title: null }) });
    useVoiceStore.getState().wake("a");
    await flush();
    await mountRoom();
    room.hub.emit("agentState", "listening");
    room.hub.emit("data", "tool_executing");
    useSwarmStore.getState().setFocusIndex(3);
    controller.onConnected();
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    session!.dispose();
    session = null;
    controller.dispose();
    expect(controller.pendingTimers()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(room.hub.count()).toBe(0);
    expect(room.disconnected).toBe(true);
    expect(useVoiceStore.getState().awake).toBe(false);
    expect(removed.mock.calls.filter((c) => c[2] === true).map((c) => c[0])).toEqual(
      expect.arrayContaining(["click", "mousedown", "keydown", "touchstart", "pointerdown"]),
    );
    // Store changes after the end reach nothing.
    useVoiceStore.getState().wake("a");
    await flush();
    expect(world.token).toHaveBeenCalledTimes(1);
  });
});

describe("barge-in", () => {
  it("talking over the agent silences its audio until it stops; a timeout arms a drain window", async () => {
    start();
    useVoiceStore.getState().wake("a");
    await flush();
    const r = new FakeRoom({ name: "voice-room" });
    const el = document.createElement("audio");
    r.elements = [el];
    await mountRoom(r);
    await vi.advanceTimersByTimeAsync(2000);
    r.hub.emit("agentState", "speaking");
    r.hub.emit("localSpeaking", true);
    expect(el.volume).toBe(0);
    expect(session!.hushed()).toBe(true);
    r.hub.emit("agentState", "listening");
    expect(el.volume).toBe(1);
    expect(session!.hushed()).toBe(false);
    r.hub.emit("localSpeaking", false);
    r.hub.emit("agentState", "speaking");
    r.hub.emit("localSpeaking", true);
    await vi.advanceTimersByTimeAsync(8000);
    expect(el.volume).toBe(1);
    expect(session!.hushed()).toBe(false);
  });
});

describe("barge-in check", () => {
  const on = (startedAt: number) => ({ active: true as const, startedAt });
  it.each([
    [{ active: false as const }, true, true, 0, "none"],
    [on(0), false, true, 100, "release-server-stop"],
    [on(0), true, true, 2499, "wait"],
    [on(0), true, true, 2500, "recheck"],
    [on(0), true, true, 8000, "release-timeout"],
    [on(0), true, false, 2600, "release-timeout"],
  ])("%j agent %s user %s at %i → %s", (hush, agent, user, now, want) => expect(hushDecision(hush, agent, user, now)).toBe(want));
});
