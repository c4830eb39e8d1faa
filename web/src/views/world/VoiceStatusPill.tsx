// The voice pill at the top of the world: what voice is doing, a click to start or end it, an
// equaliser of the agent's voice, and a live region that tells screen readers the state.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { fonts, palette } from "../../ui/tokens";
import { useVoiceStore, voiceAmplitudeRaw, voiceSpectrumLive, voiceSpectrumRaw, type AgentState } from "../../state/voice";
import { focusedCompanion, useSwarmStore } from "../../state/world";
import { useReducedMotion } from "./reducedMotion";
import "./world.css";

export const VOICE_PILL_HEIGHT = 28;
export const VOICE_PILL_TOP = 70;

export type PillState = "disconnected" | "connecting" | "connected-silent" | "connected-speaking" | "watching" | "error";

// The live colour is the shell's own `live` token.
const COLORS = { muted: palette.warm, live: palette.live, bad: palette.red } as const;

export const PILL_STATES: Record<
  PillState,
  { label: string; color: string; width: number; dot: "static" | "blink" | "breathe" | "pulse"; equalizer: boolean; error: boolean }
> = {
  disconnected: { label: "Spacebar for voice", color: COLORS.muted, width: 172, dot: "static", equalizer: false, error: false },
  connecting: { label: "Connecting", color: COLORS.live, width: 228, dot: "blink", equalizer: true, error: false },
  "connected-silent": { label: "Listening", color: COLORS.live, width: 228, dot: "breathe", equalizer: true, error: false },
  "connected-speaking": { label: "Speaking", color: COLORS.live, width: 228, dot: "pulse", equalizer: true, error: false },
  watching: { label: "Watching · space to talk", color: COLORS.muted, width: 172, dot: "static", equalizer: false, error: false },
  error: { label: "Voice unavailable", color: COLORS.bad, width: 172, dot: "static", equalizer: false, error: true },
};

const STATE_WORDS: Partial<Record<AgentState, string>> = {
  listening: "Listening",
  thinking: "Thinking",
  speaking: "Speaking",
  connecting: "Connecting",
};

export interface PillInputs {
  awake: boolean;
  agentState: AgentState;
  voiceError: string | null;
  watching: boolean;
  talkOverMedia: boolean;
}

export function pillState(v: PillInputs): PillState {
  const paused = v.watching && !v.talkOverMedia;
  if (v.awake) {
    if (v.agentState === "connecting") return "connecting";
    if (paused) return "watching";
    return v.agentState === "speaking" ? "connected-speaking" : "connected-silent";
  }
  return v.voiceError ? "error" : "disconnected";
}

export function pillTitle(state: PillState, awake: boolean): string {
  if (state === "error") return "Voice unavailable — click to retry";
  if (state === "watching") return "Mic paused while the video plays — press space to talk, click to end voice";
  return awake ? "Click to end voice" : "Start voice — or press the space bar";
}

/** What the live region says; null while voice has never been awake. */
export function announcement(v: PillInputs, everAwake: boolean, word: string | null): string | null {
  if (!everAwake) return null;
  if (!v.awake) return "Not listening. Your microphone is off.";
  if (v.watching && !v.talkOverMedia) return "Microphone paused while the video plays. Press space to talk.";
  if (v.agentState === "listening") return "Listening. Talk to me.";
  return word ? `${word}.` : "";
}

const BARS = 12;
const BAR_MIN = 3;
const BAR_MAX = Math.floor(VOICE_PILL_HEIGHT * 0.6);

/** One frame of the equaliser's targets (0..1 per bar) from the spectrum or the level. */
export function equalizerTargets(t: number, live: boolean, spectrum: Uint8Array, amplitude: number, reduced: boolean): number[] {
  const a = Math.max(0, Math.min(1, amplitude));
  const bins = live
    ? spectrum
    : Array.from({ length: 64 }, (_, e) => (a <= 0 ? 0 : Math.round(255 * a * (0.85 + 0.15 * Math.sin(t * (5 + 1.3 * e) + e)))));
  const shimmer = reduced ? 0 : ((Math.sin((t * 2 * Math.PI) / 3) * 0.5 + 0.5) * 2) / 16;
  return Array.from({ length: BARS }, (_, i) => {
    const from = Math.floor((i / BARS) * 64);
    const to = Math.max(from + 1, Math.floor(((i + 1) / BARS) * 64));
    let sum = 0;
    for (let k = from; k < to; k++) sum += bins[k] ?? 0;
    const weight = 1 - (Math.abs(i - 5.5) / 5.5) * 0.45;
    const v = Math.max(0, Math.min(1, (sum / (to - from) / 255) * weight));
    return Math.min(1, v + shimmer);
  });
}

function Equalizer({ active, color, reduced }: { active: boolean; color: string; reduced: boolean }) {
  const bars = useRef<Array<HTMLSpanElement | null>>([]);
  useEffect(() => {
    const rest = () =>
      bars.current.forEach((b) => {
        if (!b) return;
        b.style.height = `${BAR_MIN}px`;
        b.style.opacity = "0.6";
      });
    if (!active) {
      rest();
      return;
    }
    const levels = new Array<number>(BARS).fill(0);
    let frames = 0;
    let raf = 0;
    const tick = () => {
      raf = requestAnimationFrame(tick);
      const t = frames++ / 60;
      const targets = equalizerTargets(t, voiceSpectrumLive, voiceSpectrumRaw, voiceAmplitudeRaw, reduced);
      targets.forEach((target, i) => {
        levels[i] = levels[i]! + (target - levels[i]!) * 0.75;
        const b = bars.current[i];
        if (!b) return;
        b.style.height = `${Math.max(BAR_MIN, Math.min(BAR_MAX, Math.round(BAR_MIN + levels[i]! * 13)))}px`;
        b.style.opacity = String(0.6 + levels[i]! * 0.4);
      });
    };
    raf = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(raf);
      rest();
    };
  }, [active, reduced]);
  return (
    <span className="vp-eq" aria-hidden="true">
      {Array.from({ length: BARS }, (_, i) => (
        <span
          key={i}
          ref={(el) => void (bars.current[i] = el)}
          className="vp-bar"
          style={{ background: color, height: BAR_MIN, opacity: 0.6 }}
        />
      ))}
    </span>
  );
}

export function VoicePillBody({
  state,
  labelOverride,
  pulseMs,
  onToggle,
  title,
}: {
  state: PillState;
  labelOverride?: string;
  pulseMs?: number;
  onToggle: () => void;
  title: string;
}) {
  const reduced = useReducedMotion();
  const spec = PILL_STATES[state];
  const live = spec.color === COLORS.live;
  const labelColor = state === "disconnected" ? palette.heading : state === "error" ? palette.red : spec.color;
  const dotMs = spec.dot === "blink" ? 900 : spec.dot === "breathe" ? 2400 : spec.dot === "pulse" ? 1700 : 0;
  const style = {
    minWidth: spec.width,
    height: VOICE_PILL_HEIGHT,
    "--vp-color": spec.color,
    "--vp-dot-ms": `${pulseMs && spec.dot !== "static" ? Math.min(pulseMs, dotMs) : dotMs}ms`,
    "--vp-ring-ms": `${pulseMs ? 1200 : 2600}ms`,
    transition: reduced ? "none" : "min-width 0.32s ease",
    fontFamily: fonts.mono,
  } as CSSProperties;
  return (
    <button
      type="button"
      className={`vp-pill vp-${state}${reduced ? " vp-still" : ""}${live ? " vp-live" : ""}`}
      data-walkthrough-id="voice-pill"
      data-state={state}
      aria-pressed={state !== "error" && state !== "disconnected"}
      aria-label={title}
      title={title}
      onClick={onToggle}
      style={style}
    >
      <span className={`vp-dot vp-dot-${spec.dot}`} style={{ background: spec.color }} />
      <span className="vp-label" style={{ color: labelColor }}>
        {labelOverride ?? spec.label}
      </span>
      {spec.equalizer && <Equalizer active color={spec.color} reduced={reduced} />}
    </button>
  );
}

export default function VoiceStatusPill({ hidden = false }: { hidden?: boolean }) {
  const awake = useVoiceStore((s) => s.awake);
  const agentState = useVoiceStore((s) => s.agentState);
  const voiceError = useVoiceStore((s) => s.voiceError);
  const userSpeaking = useVoiceStore((s) => s.userSpeaking);
  const watching = useVoiceStore((s) => s.watching);
  const talkOverMedia = useVoiceStore((s) => s.talkOverMedia);
  const [everAwake, setEverAwake] = useState(false);
  const lastWord = useRef<string | null>(null);
  if (awake && !everAwake) setEverAwake(true);
  if (!awake) lastWord.current = null;
  const word = STATE_WORDS[agentState] ?? null;
  if (awake && word) lastWord.current = word;

  const inputs = { awake, agentState, voiceError, watching, talkOverMedia };
  const state = pillState(inputs);
  const label =
    state === "disconnected" || state === "error" || state === "watching" ? undefined : (word ?? lastWord.current ?? "Connecting");
  const said = announcement(inputs, everAwake, word ?? lastWord.current);
  const toggle = () => {
    const v = useVoiceStore.getState();
    if (v.awake) v.sleep();
    else v.wake(focusedCompanion(useSwarmStore.getState()).id);
  };

  return (
    <>
      <div className="vp-live-region" role="status" aria-live="assertive" aria-atomic="true" data-testid="voice-announcer">
        {said ?? ""}
      </div>
      {!hidden && (
        <div className="vp-anchor" style={{ top: VOICE_PILL_TOP }}>
          <VoicePillBody
            state={state}
            labelOverride={label}
            pulseMs={awake && userSpeaking ? 900 : undefined}
            onToggle={toggle}
            title={pillTitle(state, awake)}
          />
        </div>
      )}
    </>
  );
}
