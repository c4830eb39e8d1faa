// One connected room: the bridge between the voice store and the room. It turns the microphone
// on and off as voice wakes, sleeps and pauses for a video, sends the wake and sleep signals,
// reads the agent's messages and published state, switches audio devices, and silences the
// agent when the user talks over it (barge-in).
import { sendVoiceSignal } from "../../../queries/world";
import { useVoiceStore, type AgentState } from "../../../state/voice";
import { focusPlaceByWord } from "../../../state/world";
import { companionLabel, notifyMicProblem, notifySwapFailed, notifyVoiceUnavailable } from "./controller";
import type { AgentPublishedState, VoiceRoom } from "./room";

export const MIC_OFF_DELAY_MS = 300;
export const READY_WAKE_DELAY_MS = 500;
export const LISTENING_HOLD_MS = 2000;
export const TOOL_FLAG_MS = 30_000;
export const HUSH_MIN_MS = 2500;
export const HUSH_MAX_MS = 8000;
export const HUSH_RECHECK_MS = 500;
export const ARMED_WINDOW_MS = 2000;

export interface RoomSessionOptions {
  token: string;
  wsUrl: string;
  roomName: string | null;
  onConnected: () => void;
  onDisconnect: () => void;
  signal?: (action: "wake" | "sleep", room: string) => Promise<unknown>;
}

export interface RoomSession {
  sendData: (text: string) => Promise<void>;
  getRoomName: () => string;
  dispose: () => void;
  pendingTimers: () => number;
  /** True while the agent is silenced because the user talks over it. */
  hushed: () => boolean;
}

type HushState = { active: false } | { active: true; startedAt: number };
export type HushVerdict = "none" | "release-server-stop" | "wait" | "recheck" | "release-timeout";

/** What the barge-in check decides, given the hush, the agent and the user. */
export function hushDecision(hush: HushState, agentSpeaking: boolean, userSpeaking: boolean, now: number): HushVerdict {
  if (!hush.active) return "none";
  if (!agentSpeaking) return "release-server-stop";
  const held = now - hush.startedAt;
  if (held < HUSH_MIN_MS) return "wait";
  if (userSpeaking && held < HUSH_MAX_MS) return "recheck";
  return "release-timeout";
}

function parseJson(text: string): Record<string, unknown> | null {
  if (!text.startsWith("{")) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The store's agent state for the agent's published one. */
export function mapAgentState(published: AgentPublishedState | null, swapping: boolean, toolExecuting: boolean): AgentState {
  if (swapping) return "connecting";
  if (published === "speaking") return "speaking";
  if (published === "thinking" || toolExecuting) return "thinking";
  if (published === "listening") return "listening";
  if (published === "connecting" || published === "initializing") return "connecting";
  return "disconnected";
}

export function startRoomSession(room: VoiceRoom, opts: RoomSessionOptions): RoomSession {
  const voice = useVoiceStore;
  const signalCall = opts.signal ?? sendVoiceSignal;
  let disposed = false;
  let connected = false;
  let published: AgentPublishedState | null = null;
  let awakeAt = voice.getState().awake ? Date.now() : 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const unsubs: Array<() => void> = [];
  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (!disposed) fn();
    }, ms);
    timers.add(t);
    return t;
  };
  const cancel = (t: ReturnType<typeof setTimeout> | null) => {
    if (t === null) return;
    clearTimeout(t);
    timers.delete(t);
  };

  const roomName = () => room.name || opts.roomName || "";
  const sendData = async (text: string) => {
    if (!connected || disposed) throw new Error("Room not connected");
    await room.sendText(text);
  };
  const mic = (on: boolean) =>
    room.setMicrophoneEnabled(on).then(
      () => console.info(`[voice-bridge] Microphone ${on ? "on" : "off"}`),
      () => {
        if (on) notifyMicProblem();
      },
    );
  const signal = (action: "wake" | "sleep") => {
    const name = roomName();
    if (!name) console.warn(`[voice-bridge] ${action} signal not sent: the room has no name`);
    else signalCall(action, name).catch((e) => console.warn(`[voice-bridge] ${action} signal failed:`, e));
    room.sendText(action).catch(() => undefined);
  };
  const paused = () => {
    const v = voice.getState();
    return v.awake && v.watching && !v.talkOverMedia;
  };

  // --- agent state, with "listening" held back for 2 s after waking
  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  const applyAgentState = () => {
    const v = voice.getState();
    if (!v.awake) return;
    const next = mapAgentState(published, v.swapping, v.toolExecuting);
    if (next === v.agentState) return;
    const since = Date.now() - awakeAt;
    if (next === "listening" && since < LISTENING_HOLD_MS) {
      cancel(holdTimer);
      holdTimer = later(LISTENING_HOLD_MS - since, () => {
        holdTimer = null;
        applyAgentState();
      });
      return;
    }
    v.setAgentState(next);
    runHushCheck(true);
  };

  // --- barge-in
  let hush: HushState = { active: false };
  let hushTimer: ReturnType<typeof setTimeout> | null = null;
  let flushed = false;
  let armedUntil = 0;
  const agentSpeaking = () => published === "speaking";
  const drain = (): number => {
    let n = 0;
    for (const el of room.audioElements()) {
      const stream = el.srcObject;
      if (stream && typeof MediaStream !== "undefined" && stream instanceof MediaStream) {
        el.pause();
        el.srcObject = null;
        el.srcObject = stream;
        el.play().catch(() => undefined);
        document.dispatchEvent(new CustomEvent("corvu:voice-retap", { detail: { el } }));
        n++;
      } else if (Number.isFinite(el.duration) && el.buffered.length > 0) {
        el.currentTime = el.duration;
        n++;
      }
    }
    if (n > 0) console.info(`[voice] barge-in fast-flush — drained ${n} agent audio element(s)`);
    return n;
  };
  const setVolume = (v: number) => room.audioElements().forEach((el) => (el.volume = v));
  const release = (reason: "server_stop" | "timeout" | "teardown") => {
    cancel(hushTimer);
    hushTimer = null;
    if (!hush.active) return;
    hush = { active: false };
    if (reason === "server_stop") drain();
    if (reason === "timeout") armedUntil = Date.now() + ARMED_WINDOW_MS;
    setVolume(1);
  };
  function runHushCheck(fromState = false) {
    const verdict = hushDecision(hush, agentSpeaking(), voice.getState().userSpeaking, Date.now());
    if (verdict === "release-server-stop") release("server_stop");
    else if (fromState) return;
    else if (verdict === "release-timeout") release("timeout");
    else if (verdict === "recheck") hushTimer = later(HUSH_RECHECK_MS, () => runHushCheck());
    else if (verdict === "wait" && hush.active) hushTimer = later(HUSH_MIN_MS - (Date.now() - hush.startedAt), () => runHushCheck());
  }
  const onLocalSpeaking = (speaking: boolean) => {
    voice.getState().setUserSpeaking(speaking);
    if (!speaking) {
      flushed = false;
      return;
    }
    if (!voice.getState().awake || !agentSpeaking() || flushed) return;
    flushed = true;
    drain();
    if (hush.active) return;
    armedUntil = 0;
    hush = { active: true, startedAt: Date.now() };
    setVolume(0);
    cancel(hushTimer);
    hushTimer = later(HUSH_MIN_MS, () => runHushCheck());
  };

  // --- agent messages
  let toolTimer: ReturnType<typeof setTimeout> | null = null;
  const setTool = (on: boolean) => {
    voice.getState().setToolExecuting(on);
    cancel(toolTimer);
    toolTimer = on ? later(TOOL_FLAG_MS, () => voice.getState().setToolExecuting(false)) : null;
    applyAgentState();
  };
  const onData = (text: string) => {
    const v = voice.getState();
    if (text === "sleep_ack") {
      void mic(false);
      v.sleep();
      return;
    }
    const msg = parseJson(text);
    const event = msg?.event;
    if (event === "agent_unavailable") {
      notifyVoiceUnavailable(typeof msg!.reason === "string" ? msg!.reason : null, msg!.detail);
      v.sleep();
      return;
    }
    if (event === "show_place") return focusPlaceByWord(msg!.place);
    if (event === "swap_started") {
      if (msg!.helper_id === undefined || msg!.helper_id === v.pendingCompanionId) v.ackSwap();
      return;
    }
    if (event === "swap_refused") {
      const kept = typeof msg!.current_helper_id === "string" ? msg!.current_helper_id : v.voiceCompanionId;
      const target = typeof msg!.helper_id === "string" ? msg!.helper_id : v.pendingCompanionId;
      if (msg!.helper_id === undefined || msg!.helper_id === v.pendingCompanionId) v.abortSwap(kept);
      const targetName = typeof msg!.helper_name === "string" && msg!.helper_name ? msg!.helper_name : companionLabel(target);
      notifySwapFailed(targetName, companionLabel(kept));
      return;
    }
    if (event === "swap_ready" || (!msg && (text.includes("swap_ready") || text.includes("agent_ready")))) {
      v.completeSwap(typeof msg?.helper_id === "string" ? msg.helper_id : null);
      if (!voice.getState().swapping) voice.getState().setAgentState("listening");
      return;
    }
    if (text.includes("tool_done")) setTool(false);
    else if (text.includes("tool_executing")) setTool(true);
  };

  // --- audio devices
  const switchDevice = (kind: "audioinput" | "audiooutput", id: string | null) =>
    room.switchDevice(kind, id ?? "default").catch((e) => {
      console.warn(`[voice] ${kind} switch failed — falling back to default:`, e);
      if (kind === "audioinput") voice.getState().setAudioInputDeviceId(null);
      else voice.getState().setAudioOutputDeviceId(null);
      room.switchDevice(kind, "default").catch(() => undefined);
    });

  // --- store → room
  unsubs.push(
    voice.subscribe((s, prev) => {
      if (!connected) return;
      if (s.awake !== prev.awake) {
        if (s.awake) {
          awakeAt = Date.now();
          void mic(!paused());
          signal("wake");
        } else {
          signal("sleep");
          later(MIC_OFF_DELAY_MS, () => void mic(false));
        }
      } else if (s.awake) {
        const was = prev.awake && prev.watching && !prev.talkOverMedia;
        if (was !== paused()) void mic(!paused());
      }
      if (s.swapping !== prev.swapping || s.toolExecuting !== prev.toolExecuting) applyAgentState();
      if (s.audioInputDeviceId !== prev.audioInputDeviceId) void switchDevice("audioinput", s.audioInputDeviceId);
      if (s.audioOutputDeviceId !== prev.audioOutputDeviceId) void switchDevice("audiooutput", s.audioOutputDeviceId);
    }),
  );

  unsubs.push(
    room.on("connected", () => {
      if (disposed) return;
      connected = true;
      console.info("[voice-bridge] Connection ready — subscribing to wake/sleep");
      voice.getState().setSendData(sendData);
      opts.onConnected();
      const v = voice.getState();
      void switchDevice("audioinput", v.audioInputDeviceId);
      void switchDevice("audiooutput", v.audioOutputDeviceId);
      if (v.awake)
        later(READY_WAKE_DELAY_MS, () => {
          if (!voice.getState().awake) return;
          void mic(!paused());
          signal("wake");
        });
      else void mic(false);
    }),
    room.on("disconnected", () => {
      if (disposed) return;
      connected = false;
      voice.getState().setSendData(null);
      opts.onDisconnect();
    }),
    room.on("data", onData),
    room.on("agentState", (st) => {
      published = st;
      applyAgentState();
      if (Date.now() > armedUntil) armedUntil = 0;
      else if (!agentSpeaking() && armedUntil > 0) {
        drain();
        armedUntil = 0;
      }
    }),
    room.on("localSpeaking", onLocalSpeaking),
    room.on("audioElements", (els) => {
      if (hush.active) els.forEach((el) => (el.volume = 0));
    }),
  );

  room.connect(opts.wsUrl, opts.token).catch((e) => {
    if (disposed) return;
    console.warn("[voice] Room connect failed:", e);
    opts.onDisconnect();
  });

  return {
    sendData,
    getRoomName: roomName,
    pendingTimers: () => timers.size,
    hushed: () => hush.active,
    dispose: () => {
      if (disposed) return;
      release("teardown");
      disposed = true;
      connected = false;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      unsubs.forEach((u) => u());
      const v = voice.getState();
      v.setSendData(null);
      if (v.awake) v.setAgentState("disconnected");
      v.setVoiceAmplitude(0);
      v.setUserSpeaking(false);
      room.disconnect().catch(() => undefined);
    },
  };
}
