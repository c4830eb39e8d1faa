// The place switcher under the stage: arrows, the focused place's name and role, one dot per
// place; arrow keys, Home and a horizontal flick of the wheel move the focus, and Space wakes or
// puts to sleep the voice companion.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { getThemeForAgent, useOrbThemeVersion } from "../../state/orbTheme";
import { useVoiceStore } from "../../state/voice";
import { focusedCompanion, focusedPlace, useSwarmStore } from "../../state/world";
import { HOME_PLACE_INDEX, wrapFocusIndex } from "./focusSlot";
import { useReducedMotion } from "./reducedMotion";
import "./world.css";

export const SWAP_EASE = "cubic-bezier(0.2, 0.9, 0.3, 1)";
export const EXIT_SECONDS = 0.14;
export const ENTER_DELAY_SECONDS = 0.18;
export const ENTER_SECONDS = 0.24;

const SUBTITLES: Record<string, string> = {
  corvu: "Orchestrator · the voice of your world",
  brain: "Her memory · everything she keeps for you",
  marketplace: "The shop · what Corvu can become",
};

export function placeSubtitle(label: string): string {
  return SUBTITLES[label.trim().toLowerCase()] ?? "Companion";
}

/** A companion's accent as "#rrggbb" in lower case. */
export function accentFor(id: string): string {
  const a = getThemeForAgent(id).accent.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(a)) return a;
  if (/^#[0-9a-f]{3}$/.test(a)) return `#${[...a.slice(1)].map((c) => c + c).join("")}`;
  return "#ff6d00";
}

export function step(d: 1 | -1): void {
  const s = useSwarmStore.getState();
  const n = s.orchestrators.length;
  if (n < 2) return;
  s.setFocusIndex(wrapFocusIndex(s.focusIndex, n, d));
}

const TYPING = "input, textarea, select, [contenteditable=''], [contenteditable='true']";
const KEY_IGNORED = `${TYPING}, [role='slider'], [role='listbox'], [role='menu'], [role='dialog']`;

function inside(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null;
}

export type SpaceAction = "none" | "talk-over-media" | "stop-listening" | "start-listening";

export function spaceAction(
  e: { key: string; code: string; target: EventTarget | null },
  v: { awake: boolean; watching: boolean; talkOverMedia: boolean },
): SpaceAction {
  if (e.key !== " " && e.code !== "Space") return "none";
  if (inside(e.target, TYPING) || inside(e.target, "button, a, [role='option']")) return "none";
  if (v.awake && v.watching && !v.talkOverMedia) return "talk-over-media";
  return v.awake ? "stop-listening" : "start-listening";
}

export interface WheelLatch {
  travel: number;
  latchedDir: -1 | 0 | 1;
  lastEventAt: number;
}

export const newLatch = (): WheelLatch => ({ travel: 0, latchedDir: 0, lastEventAt: -Infinity });

/** One horizontal wheel event through the latch: the step to take (0 for none). */
export function wheelStep(latch: WheelLatch, dx: number, now: number): -1 | 0 | 1 {
  const gap = now - latch.lastEventAt > 200;
  latch.lastEventAt = now;
  if (latch.latchedDir !== 0 && !gap) {
    if (Math.abs(dx) <= 1) {
      latch.travel = 0;
      latch.latchedDir = 0;
      return 0;
    }
    if (Math.sign(dx) !== latch.latchedDir) {
      latch.travel = 0;
      latch.latchedDir = 0;
    } else return 0;
  }
  const travel = dx + (gap ? 0 : latch.travel);
  if (Math.abs(travel) < 90) {
    latch.travel = travel;
    latch.latchedDir = 0;
    return 0;
  }
  const dir = travel > 0 ? 1 : -1;
  latch.travel = 0;
  latch.latchedDir = dir;
  return dir;
}

function scrollsVertically(el: Element): boolean {
  const cs = getComputedStyle(el);
  return el.scrollHeight > el.clientHeight + 1 && (cs.overflowY === "auto" || cs.overflowY === "scroll");
}

function wheelCounts(e: WheelEvent): boolean {
  if (Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return false;
  if (inside(e.target, "aside, [role='dialog'], dialog, [role='listbox'], [role='menu']")) return false;
  let el: Element | null = e.target instanceof Element ? e.target : null;
  for (let i = 0; el && i < 12; i++, el = el.parentElement) if (scrollsVertically(el)) return false;
  return true;
}

/** The direction of the last switch of focus: −1 when it went to the place just before. */
export function useFocusSwapDir(): 1 | -1 {
  const focusIndex = useSwarmStore((s) => s.focusIndex);
  const count = useSwarmStore((s) => s.orchestrators.length);
  const seen = useRef(focusIndex);
  const dir = useRef<1 | -1>(1);
  if (focusIndex !== seen.current && count > 1) {
    dir.current = ((seen.current - focusIndex + count) % count === 1 ? -1 : 1) as 1 | -1;
    seen.current = focusIndex;
  }
  return dir.current;
}

function Chevron({ left }: { left: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path
        d={left ? "M10 3 5 8l5 5" : "M6 3l5 5-5 5"}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.8"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export default function FocusCarousel() {
  const places = useSwarmStore((s) => s.orchestrators);
  const focusIndex = useSwarmStore((s) => s.focusIndex);
  const worldViewHidden = useSwarmStore((s) => s.worldViewHidden);
  useOrbThemeVersion((s) => s.version);
  const reduced = useReducedMotion();
  const dir = useFocusSwapDir();
  const focused = focusedPlace({ orchestrators: places, focusIndex });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const action = spaceAction(e, useVoiceStore.getState());
      if (action !== "none") {
        e.preventDefault();
        const v = useVoiceStore.getState();
        if (action === "talk-over-media") v.setTalkOverMedia(true);
        else if (action === "stop-listening") v.sleep();
        else v.wake(focusedCompanion(useSwarmStore.getState()).id);
        return;
      }
      if (inside(e.target, KEY_IGNORED)) return;
      if (e.key === "ArrowRight") step(1);
      else if (e.key === "ArrowLeft") step(-1);
      else if (e.key === "Home") {
        const s = useSwarmStore.getState();
        if (s.orchestrators.length > 0) s.setFocusIndex(HOME_PLACE_INDEX);
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (worldViewHidden) return;
    const latch = newLatch();
    const onWheel = (e: WheelEvent) => {
      if (!wheelCounts(e)) return;
      const d = wheelStep(latch, e.deltaX, performance.now());
      if (d !== 0) step(d);
    };
    window.addEventListener("wheel", onWheel, { passive: true });
    return () => window.removeEventListener("wheel", onWheel);
  }, [worldViewHidden]);

  // The name slides: the old one leaves while the new one enters from the side of travel.
  const [shown, setShown] = useState<{ key: string; label: string; leaving: { key: string; label: string } | null }>({
    key: focused?.id ?? "",
    label: focused?.label ?? "",
    leaving: null,
  });
  const currentKey = focused ? `${focused.id}:${focusIndex}` : "";
  if (currentKey !== shown.key)
    setShown({ key: currentKey, label: focused?.label ?? "", leaving: shown.key ? { key: shown.key, label: shown.label } : null });
  useEffect(() => {
    if (!shown.leaving) return;
    const t = setTimeout(() => setShown((s) => ({ ...s, leaving: null })), (EXIT_SECONDS + 0.05) * 1000);
    return () => clearTimeout(t);
  }, [shown.leaving]);

  if (places.length === 0 || !focused)
    return (
      <div className="fc-root">
        <div className="fc-waking" role="status">
          Your world is still waking up
        </div>
      </div>
    );

  const accent = accentFor(focused.id);
  const few = places.length < 2;
  const enter = (): CSSProperties =>
    reduced
      ? { animation: `fc-fade-in ${ENTER_SECONDS}s ${SWAP_EASE} both` }
      : { animation: `fc-enter-${dir > 0 ? "r" : "l"} ${ENTER_SECONDS}s ${SWAP_EASE} ${ENTER_DELAY_SECONDS}s both` };
  const leave = (): CSSProperties =>
    reduced
      ? { animation: `fc-fade-out 0.15s ${SWAP_EASE} both` }
      : { animation: `fc-leave-${dir > 0 ? "l" : "r"} ${EXIT_SECONDS}s ${SWAP_EASE} both` };

  return (
    <div className={`fc-root${reduced ? " fc-still" : ""}`} style={{ "--fc-accent": accent } as CSSProperties} data-testid="focus-carousel">
      <button
        type="button"
        className="fc-arrow"
        aria-label="Switch left"
        title="Switch left"
        disabled={few}
        onClick={() => step(-1)}
        style={{ "--fc-delay": "0.35s" } as CSSProperties}
      >
        <Chevron left />
      </button>
      <div className="fc-center">
        <div className="fc-names" aria-live="polite">
          {shown.leaving && (
            <div key={`out-${shown.leaving.key}`} className="fc-name fc-name-leaving" style={leave()} aria-hidden="true">
              <span className="fc-label" style={{ color: accent }}>
                {shown.leaving.label}
              </span>
              <span className="fc-sub">{placeSubtitle(shown.leaving.label)}</span>
            </div>
          )}
          <div key={`in-${shown.key}`} className="fc-name" style={shown.leaving ? enter() : undefined} data-testid="focused-place">
            <span className="fc-label" style={{ color: accent }}>
              {focused.label}
            </span>
            <span className="fc-sub">{placeSubtitle(focused.label)}</span>
          </div>
        </div>
        <div className="fc-dots" role="tablist" aria-label="Places in your world">
          {places.map((p, i) => {
            const on = i === focusIndex;
            const c = accentFor(p.id);
            return (
              <button
                key={p.id}
                type="button"
                role="tab"
                className="fc-dot"
                aria-selected={on}
                aria-label={`Bring ${p.label} forward`}
                title={p.label}
                onClick={() => useSwarmStore.getState().setFocusIndex(i)}
                style={on ? { background: c, boxShadow: `0 0 8px ${c}66` } : undefined}
              />
            );
          })}
        </div>
      </div>
      <button type="button" className="fc-arrow" aria-label="Switch right" title="Switch right" disabled={few} onClick={() => step(1)}>
        <Chevron left={false} />
      </button>
    </div>
  );
}
