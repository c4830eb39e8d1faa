// The voice session's controller, outside React so its timers can be driven by tests: it fetches
// and caches room tokens, opens and closes the room as voice wakes and sleeps, switches the room
// to the companion brought into focus, follows the agent when it switches by itself, reconnects
// after drops with a bounded back-off, puts voice to sleep after a minute without speech, pauses
// the microphone while a browser video plays and raises the voice notices.
import { browserMediaPlaying, isDesktopApp } from "../../../queries/desktop";
import { requestVoiceSwap, requestVoiceToken, worldHelpersQuery, type VoiceGrant } from "../../../queries/world";
import { useAuthStore } from "../../../state/auth";
import { useNotificationStore } from "../../../state/notifications";
import { tokenClaims } from "../../../state/session";
import { useVoiceStore } from "../../../state/voice";
import { BRAIN_OCCUPANT_ID, MARKETPLACE_OCCUPANT_ID, focusedCompanion, focusedPlace, useSwarmStore } from "../../../state/world";

export const TOKEN_REUSE_MS = 120_000;
export const SWAP_DEBOUNCE_MS = 200;
export const SWAP_ACK_MS = 4000;
export const SWAP_COMPLETE_MS = 60_000;
export const RECONNECT_BASE_MS = 1500;
export const RECONNECT_MAX_MS = 20_000;
export const RECONNECT_ATTEMPTS = 5;
export const STABLE_MS = 5000;
export const IDLE_SLEEP_MS = 60_000;
export const NOTICE_THROTTLE_MS = 3000;
export const MEDIA_POLL_MS = 1500;
const HELPERS_FRESH_MS = 30_000;

// The room's own keys from an older build; nothing reads them any more.
try {
  localStorage.removeItem("corvu_user_id");
} catch {
  /* storage unavailable */
}

// ------------------------------------------------------------------ page-wide token and room

interface CachedGrant extends VoiceGrant {
  fetchedAt: number;
}

let cached: CachedGrant | null = null;
let suffix: string | null = null;
let lastFailure: string | null = null;
const noticeAt = new Map<string, number>();

export function dropVoiceToken(): void {
  cached = null;
}

export function resetRoomSuffix(): void {
  suffix = null;
}

function newSuffix(): string {
  const id = typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : Math.random().toString(16).slice(2);
  return id.slice(0, 6);
}

export function voiceRoomName(): string {
  if (!suffix) suffix = newSuffix();
  const userId = tokenClaims().sub ?? useAuthStore.getState().user?.id;
  return typeof userId === "string" && userId !== "" ? `voice-${userId}-${suffix}` : `session-${suffix}`;
}

export async function fetchVoiceToken(
  helperId: string,
  helperName: string,
  voiceId: string,
  now = Date.now(),
): Promise<CachedGrant | null> {
  if (cached && now - cached.fetchedAt < TOKEN_REUSE_MS) return cached;
  const asked = voiceRoomName();
  try {
    const g = await requestVoiceToken({ room: asked, helper_id: helperId, helper_name: helperName, voice_id: voiceId });
    if (g.room !== asked) console.warn(`[voice] Server re-anchored the room: asked ${asked}, granted ${g.room}`);
    cached = { ...g, fetchedAt: Date.now() };
    return cached;
  } catch (e) {
    lastFailure = "api_unreachable";
    console.warn("[voice] Token fetch failed:", e);
    return null;
  }
}

// ------------------------------------------------------------------ notices

const REASON_TEXT: Record<string, string> = {
  api_unreachable: "Couldn't reach voice. Try again in a moment.",
  realtime_unavailable: "Voice is temporarily unavailable. Try again in a moment.",
  build_failed: "Voice couldn't start. Try again.",
};

/** A server's own words are shown only when they read as a sentence for people, not a dump. */
export function usableServerText(detail: unknown): detail is string {
  if (typeof detail !== "string") return false;
  const t = detail.trim();
  if (t === "" || t.length > 120) return false;
  if (/[\r\n{}<>]/.test(t)) return false;
  if (/https?:\/\//i.test(t)) return false;
  if (/error|exception|traceback/i.test(t)) return false;
  if (/\bat [A-Za-z_$][\w$]*\.[\w$.]+/.test(t)) return false;
  return true;
}

function notice(key: string, summary: string, opts: { agentName?: string; type?: string } = {}, now = Date.now()): void {
  const last = noticeAt.get(key);
  if (last !== undefined && now - last < NOTICE_THROTTLE_MS) return;
  noticeAt.set(key, now);
  useNotificationStore.getState().push({
    id: `voice-${key}-${now}`,
    type: opts.type ?? "failure",
    agentName: opts.agentName ?? "Voice",
    summary,
    timestamp: new Date(now).toISOString(),
  });
}

export function notifyVoiceUnavailable(reason: string | null, detail?: unknown): void {
  notice("unavailable", usableServerText(detail) ? detail.trim() : (REASON_TEXT[reason ?? ""] ?? REASON_TEXT.build_failed!));
}

export function notifyMicProblem(): void {
  notice("mic", "Can't hear you — check microphone access.");
}

export function companionLabel(id: string | null | undefined): string {
  if (!id) return "your companion";
  return useSwarmStore.getState().orchestrators.find((o) => o.id === id)?.label || "your companion";
}

export function notifySwapFailed(target: string, current: string): void {
  notice(`swap-${target}`, `Couldn't switch to ${target} — still with ${current}.`, { agentName: current });
}

export function notifyDropped(): void {
  notice("dropped", "Voice disconnected. Click to start it again.");
}

export function notifyWatching(): void {
  notice("watching", "Mic paused while the video plays. Press space to talk.", { type: "dispatch" });
}

export function resetVoiceModuleForTests(): void {
  cached = null;
  suffix = null;
  lastFailure = null;
  noticeAt.clear();
  helpersCache = null;
}

// ------------------------------------------------------------------ the companion's voice id

let helpersCache: { at: number; list: Array<{ id: string; voice_id?: string | null }> } | null = null;

async function voiceIdOf(id: string): Promise<string> {
  try {
    if (!helpersCache || Date.now() - helpersCache.at > HELPERS_FRESH_MS)
      helpersCache = { at: Date.now(), list: await worldHelpersQuery.fetch() };
    return helpersCache.list.find((h) => h.id === id)?.voice_id ?? "";
  } catch {
    return "";
  }
}

// ------------------------------------------------------------------ the controller

export interface ConnectionView {
  token: string | null;
  wsUrl: string | null;
  roomName: string | null;
  key: number;
}

export interface RoomHandle {
  sendData: (text: string) => Promise<void>;
  getRoomName: () => string;
}

export interface ControllerDeps {
  fetchToken: typeof fetchVoiceToken;
  swap: typeof requestVoiceSwap;
  mediaPlaying: () => Promise<{ playing: boolean; title: string | null }>;
  inDesktop: () => boolean;
  voiceId: (id: string) => Promise<string>;
}

const DEFAULT_DEPS: ControllerDeps = {
  fetchToken: fetchVoiceToken,
  swap: requestVoiceSwap,
  mediaPlaying: browserMediaPlaying,
  inDesktop: isDesktopApp,
  voiceId: voiceIdOf,
};

interface Target {
  id: string;
  label: string;
}

/** The companion voice talks as: the one in focus, the main companion unless another was chosen. */
export function voiceTarget(): Target {
  return focusedCompanion(useSwarmStore.getState());
}

export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** (attempt - 1), RECONNECT_MAX_MS);
}

export interface VoiceController {
  view: () => ConnectionView;
  subscribe: (fn: () => void) => () => void;
  onConnected: () => void;
  onDisconnect: () => void;
  setHandle: (h: RoomHandle | null) => void;
  dispose: () => void;
  /** Timers still armed (tests check that none outlive the controller). */
  pendingTimers: () => number;
}

export function createVoiceController(overrides: Partial<ControllerDeps> = {}): VoiceController {
  const deps = { ...DEFAULT_DEPS, ...overrides };
  const voice = useVoiceStore;
  const world = useSwarmStore;
  let mounted = true;
  let conn: ConnectionView = { token: null, wsUrl: null, roomName: null, key: 0 };
  let roomCompanion: string | null = null;
  let attempts = 0;
  let handle: RoomHandle | null = null;
  const listeners = new Set<() => void>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let mediaInterval: ReturnType<typeof setInterval> | null = null;

  const emit = () => listeners.forEach((l) => l());
  const setConn = (c: Partial<ConnectionView>) => {
    conn = { ...conn, ...c };
    emit();
  };
  const clear = (name: string) => {
    const t = timers.get(name);
    if (t !== undefined) clearTimeout(t);
    timers.delete(name);
  };
  const arm = (name: string, ms: number, fn: () => void) => {
    clear(name);
    timers.set(
      name,
      setTimeout(() => {
        timers.delete(name);
        fn();
      }, ms),
    );
  };
  const clearAll = () => {
    for (const t of timers.values()) clearTimeout(t);
    timers.clear();
    stopMedia();
  };
  const dropConnection = () => setConn({ token: null, wsUrl: null, roomName: null });

  const connect = async (t: Target): Promise<boolean> => {
    if (!t.id || !mounted) return false;
    const voiceId = await deps.voiceId(t.id);
    const grant = await deps.fetchToken(t.id, t.label, voiceId);
    if (!grant) return false;
    if (!mounted || !voice.getState().awake) return true;
    roomCompanion = t.id;
    setConn({ token: grant.token, wsUrl: grant.url, roomName: grant.room, key: conn.key + 1 });
    console.info(`[voice] Connected to room for ${t.label}`);
    return true;
  };

  const onAwake = (awake: boolean) => {
    if (awake) {
      attempts = 0;
      const t = voiceTarget();
      roomCompanion = t.id || null;
      void connect(t).then((ok) => {
        if (ok || !mounted || !voice.getState().awake) return;
        notifyVoiceUnavailable(lastFailure ?? "api_unreachable");
        lastFailure = null;
        voice.getState().setVoiceError("api_unreachable");
        voice.getState().sleep();
      });
      startMedia();
      return;
    }
    stopMedia();
    if (voice.getState().watching) voice.getState().setWatching(false);
    if (conn.token) console.info("[voice] Sleep — disconnecting LiveKit");
    dropConnection();
    dropVoiceToken();
    resetRoomSuffix();
    roomCompanion = null;
    voice.getState().setVoiceAmplitude(0);
    clearAll();
    attempts = 0;
  };

  // A switch of companion, 200 ms after the focus settles on one.
  const revert = (target: string, prev: string | null, why: string) => {
    console.warn(`[voice] Swap → ${companionLabel(target)} ${why} — reverting`);
    voice.getState().abortSwap(prev);
    notifySwapFailed(companionLabel(target), companionLabel(prev));
  };
  const swapTo = (id: string) => {
    const place = focusedPlace(world.getState());
    if (!mounted || !voice.getState().awake || !place || place.id !== id || place.kind) return;
    const label = place.label || "Corvu";
    console.info(`[voice] Switching → ${label} (swap signal)`);
    const prev = voice.getState().voiceCompanionId;
    roomCompanion = id;
    voice.getState().startSwap(id);
    clear("swapWatch");
    arm("swapWatch", SWAP_ACK_MS, () => {
      const v = voice.getState();
      if (v.pendingCompanionId !== id) return;
      if (!v.swapAcked) return revert(id, prev, "never acknowledged");
      arm("swapWatch", SWAP_COMPLETE_MS, () => {
        if (voice.getState().pendingCompanionId === id) revert(id, prev, "acknowledged but never completed");
      });
    });
    void deps.voiceId(id).then((voiceId) => {
      const room = handle?.getRoomName() || conn.roomName;
      if (!room) console.warn("[voice] Swap not sent: no room name");
      else
        deps.swap({ helper_id: id, helper_name: label, voice_id: voiceId, room }).then(
          (r) => {
            if (!r.ok) console.warn(`[voice] Swap request not taken (${r.reason ?? "unknown"}); the data channel carries it`);
          },
          (e) => console.warn("[voice] Swap request failed:", e),
        );
      handle?.sendData(JSON.stringify({ action: "swap", helper_id: id, helper_name: label, voice_id: voiceId })).catch(() => undefined);
    });
  };
  const onFocus = () => {
    const place = focusedPlace(world.getState());
    if (!mounted || !voice.getState().awake || !conn.token || !place) return;
    if (place.kind || place.id === BRAIN_OCCUPANT_ID || place.id === MARKETPLACE_OCCUPANT_ID) return;
    if (place.id === roomCompanion) return;
    const id = place.id;
    arm("swapDebounce", SWAP_DEBOUNCE_MS, () => swapTo(id));
  };

  // The agent switched companion by itself (or a switch was reverted): the focus follows.
  const onVoiceCompanion = (id: string | null) => {
    const v = voice.getState();
    if (!v.awake || v.swapping || v.pendingCompanionId || !id) return;
    const s = world.getState();
    const at = s.orchestrators.findIndex((o) => o.id === id);
    if (at < 0 || focusedPlace(s)?.id === id) return;
    console.info(`[voice] Worker-driven swap confirmed → focusing ${id}`);
    roomCompanion = id;
    s.setFocusIndex(at);
  };

  const onIdleInputs = () => {
    const v = voice.getState();
    if (v.awake && v.agentState === "listening" && !v.userSpeaking)
      arm("idle", IDLE_SLEEP_MS, () => {
        if (!voice.getState().awake) return;
        console.info("[voice] Idle timeout — auto-sleeping");
        voice.getState().sleep();
      });
    else clear("idle");
  };

  // Media pause: while awake inside the desktop app, ask the browser whether a video plays.
  let watching = false;
  let misses = 0;
  let polling = false;
  const poll = async () => {
    if (polling || !mounted) return;
    polling = true;
    let reply: { playing: boolean; title: string | null } | null = null;
    try {
      reply = await deps.mediaPlaying();
    } catch {
      reply = null;
    } finally {
      polling = false;
    }
    if (!mounted || !voice.getState().awake) return;
    const was = watching;
    if (reply?.playing) {
      watching = true;
      misses = 0;
    } else if (watching) {
      misses += 1;
      if (misses >= 2) {
        watching = false;
        misses = 0;
      }
    }
    if (watching !== was) {
      voice.getState().setWatching(watching, reply?.title ?? null);
      if (watching) notifyWatching();
    }
  };
  function startMedia() {
    if (mediaInterval !== null || !deps.inDesktop()) return;
    watching = false;
    misses = 0;
    void poll();
    mediaInterval = setInterval(() => void poll(), MEDIA_POLL_MS);
  }
  function stopMedia() {
    if (mediaInterval !== null) clearInterval(mediaInterval);
    mediaInterval = null;
    watching = false;
    misses = 0;
  }

  // Talking over a playing video lasts one reply of the agent.
  let agentSpoke = false;
  const onTalkOver = () => {
    const v = voice.getState();
    if (!v.talkOverMedia) {
      agentSpoke = false;
      return;
    }
    if (v.agentState === "speaking") agentSpoke = true;
    else if (agentSpoke) {
      agentSpoke = false;
      v.setTalkOverMedia(false);
    }
  };

  const unsubVoice = voice.subscribe((s, prev) => {
    if (s.awake !== prev.awake) onAwake(s.awake);
    // A switch that ends (completed, refused or reverted) leaves the focus on the companion in
    // the room, even when that companion did not change.
    if (s.voiceCompanionId !== prev.voiceCompanionId || (prev.swapping && !s.swapping)) onVoiceCompanion(s.voiceCompanionId);
    if (s.awake !== prev.awake || s.agentState !== prev.agentState || s.userSpeaking !== prev.userSpeaking) onIdleInputs();
    if (s.talkOverMedia !== prev.talkOverMedia || s.agentState !== prev.agentState) onTalkOver();
  });
  const unsubWorld = world.subscribe((s, prev) => {
    if (s.focusIndex !== prev.focusIndex || s.orchestrators !== prev.orchestrators) onFocus();
  });

  // Audio playback in the web view unlocks with the first gesture.
  const UNLOCK = ["click", "mousedown", "keydown", "touchstart", "pointerdown"] as const;
  const unlock = (e: Event) => {
    UNLOCK.forEach((n) => document.removeEventListener(n, unlock, true));
    try {
      const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!Ctx) return;
      const ctx = new Ctx();
      if (ctx.state === "suspended")
        void ctx.resume().then(
          () => {
            console.info(`[voice] Audio unlocked on ${e.type}`);
            void ctx.close();
          },
          () => void ctx.close(),
        );
      else void ctx.close();
    } catch {
      /* no audio stack: nothing to unlock */
    }
  };
  UNLOCK.forEach((n) => document.addEventListener(n, unlock, true));

  if (voice.getState().awake) onAwake(true);

  const onDisconnect = () => {
    clear("stable");
    dropConnection();
    voice.getState().setVoiceAmplitude(0);
    clear("swapWatch");
    clear("swapDebounce");
    const v = voice.getState();
    if (v.swapping || v.pendingCompanionId) v.abortSwap(null);
    const companion = roomCompanion;
    roomCompanion = null;
    if (!mounted || !companion || !voice.getState().awake) return;
    attempts += 1;
    const giveUp = (why: string) => {
      console.warn(`[voice] Reconnect gave up ${why}`);
      dropVoiceToken();
      resetRoomSuffix();
      attempts = 0;
      notifyDropped();
      voice.getState().setVoiceError("dropped");
      voice.getState().sleep();
    };
    if (attempts > RECONNECT_ATTEMPTS) {
      giveUp(`after ${RECONNECT_ATTEMPTS} attempts`);
      return;
    }
    // Between attempts the pill says it is connecting again, not that it listens.
    voice.getState().setAgentState("connecting");
    if (attempts >= 3) {
      dropVoiceToken();
      resetRoomSuffix();
    }
    const ms = reconnectDelay(attempts);
    console.info(`[voice] Disconnect — reconnect attempt ${attempts} in ${ms}ms`);
    arm("reconnect", ms, () => {
      if (!mounted || !voice.getState().awake) return;
      // The room's companion: a place of the world, or the main companion, which voice talks to
      // while no place was chosen and which has no place of its own.
      const place = world.getState().orchestrators.find((o) => o.id === companion);
      const main = voiceTarget();
      const target = place ? { id: place.id, label: place.label || "Corvu" } : main.id === companion ? main : null;
      // A companion that is gone cannot be reconnected to: voice ends instead of waiting awake.
      if (!target) {
        giveUp("— its companion is gone");
        return;
      }
      void connect(target).then((ok) => {
        if (ok || !mounted || !voice.getState().awake) return;
        roomCompanion = companion;
        onDisconnect();
      });
    });
  };

  return {
    view: () => conn,
    subscribe: (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    onConnected: () => arm("stable", STABLE_MS, () => (attempts = 0)),
    onDisconnect,
    setHandle: (h) => {
      handle = h;
    },
    dispose: () => {
      if (!mounted) return;
      mounted = false;
      clearAll();
      unsubVoice();
      unsubWorld();
      UNLOCK.forEach((n) => document.removeEventListener(n, unlock, true));
      listeners.clear();
      voice.getState().sleep();
    },
    pendingTimers: () => timers.size + (mediaInterval !== null ? 1 : 0),
  };
}
