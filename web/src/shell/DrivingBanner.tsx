// The banner at the top centre while a companion drives or watches this machine, with the one
// control that matters then: Stop, Resume after a stop, or Stop watching.
import { useEffect, useReducer, useRef } from "react";
import {
  isDesktopApp,
  listenForSkivDriving,
  listenForSkivWatching,
  skivDrivingResume,
  skivPanicStop,
  skivWatchStop,
  type DrivingEvent,
  type WatchingEvent,
} from "../queries/desktop";
import "./drivingBanner.css";

export const HIDE_DELAY_MS = 2_500;

export interface BannerState {
  drivingShown: boolean;
  action: string;
  stopped: boolean;
  watching: boolean;
  actor: string | null;
}

export const INITIAL_BANNER: BannerState = { drivingShown: false, action: "", stopped: false, watching: false, actor: null };

export type BannerMode = "stopped" | "watching" | "driving";

export function bannerMode(s: BannerState): BannerMode {
  if (s.stopped) return "stopped";
  return s.watching && !s.drivingShown ? "watching" : "driving";
}

export function bannerLabel(s: BannerState): string {
  const who = s.actor ?? "A companion";
  const mode = bannerMode(s);
  if (mode === "stopped") return `Stopped — ${who}'s hands are off`;
  return mode === "watching" ? `${who} is watching` : `${who} is driving`;
}

const named = (a: string | null | undefined): a is string => typeof a === "string" && a !== "";

/**
 * What a driving event does to the banner, and whether the hide timer is cancelled or restarted.
 * A stopped event cancels a pending hide: "Resume" must stay while the stop switch is on.
 */
export function onDriving(s: BannerState, e: DrivingEvent): { next: BannerState; timer: "cancel" | "restart" } {
  const base = { ...s, stopped: e.stopped, actor: named(e.actor) ? e.actor : s.actor };
  if (e.active) return { next: { ...base, action: e.action ?? "", drivingShown: true }, timer: "cancel" };
  if (e.stopped) return { next: { ...base, drivingShown: true }, timer: "cancel" };
  return { next: base, timer: "restart" };
}

export function onWatching(s: BannerState, e: WatchingEvent): BannerState {
  return { ...s, watching: e.active, actor: named(e.actor) ? e.actor : s.actor };
}

type Action = { type: "set"; state: BannerState } | { type: "hide" };

function reduce(s: BannerState, a: Action): BannerState {
  return a.type === "set" ? a.state : { ...s, drivingShown: false };
}

// The banner's small line icons share one frame; only the path and its stroke ends differ.
function BannerIcon({ d, join = false }: { d: string; join?: boolean }) {
  return (
    <svg
      width="11"
      height="11"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2.2"
      {...(join ? { strokeLinejoin: "round" as const } : { strokeLinecap: "round" as const })}
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}
const HandIcon = () => (
  <BannerIcon d="M7 11V6a1.5 1.5 0 0 1 3 0v5 M10 10V4.5a1.5 1.5 0 0 1 3 0V10 M13 10V5.5a1.5 1.5 0 0 1 3 0V11 M16 11V8a1.5 1.5 0 0 1 3 0v6a7 7 0 0 1-7 7h-1a6 6 0 0 1-5-3l-2.5-4.5a1.5 1.5 0 0 1 2.5-1.5L7 14" />
);
const EyeIcon = () => <BannerIcon d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z" />;
const FlashIcon = () => <BannerIcon d="M13 2L4 14h7l-1 8 9-12h-7z" join />;

export default function DrivingBanner() {
  const [state, dispatch] = useReducer(reduce, INITIAL_BANNER);
  const current = useRef(state);
  current.current = state;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const desktop = isDesktopApp();

  useEffect(() => {
    if (!desktop) return;
    const cancel = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };
    const set = (next: BannerState) => {
      current.current = next;
      dispatch({ type: "set", state: next });
    };
    let live = true;
    const offs: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      void p.then((off) => {
        if (live) offs.push(off);
        else off();
      });
    keep(
      listenForSkivDriving((e) => {
        const { next, timer: t } = onDriving(current.current, e);
        cancel();
        if (t === "restart") {
          timer.current = setTimeout(() => {
            timer.current = null;
            dispatch({ type: "hide" });
          }, HIDE_DELAY_MS);
        }
        set(next);
      }),
    );
    keep(listenForSkivWatching((e) => set(onWatching(current.current, e))));
    return () => {
      live = false;
      cancel();
      for (const off of offs) off();
    };
  }, [desktop]);

  if (!desktop) return null;
  const visible = state.drivingShown || state.watching;
  const mode = bannerMode(state);

  const stop = () => {
    skivPanicStop().catch(() => undefined);
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    dispatch({ type: "set", state: { ...current.current, stopped: true, drivingShown: true } });
  };
  const resume = () => {
    skivDrivingResume().catch(() => undefined);
    dispatch({ type: "set", state: { ...current.current, stopped: false, drivingShown: false } });
  };
  const stopWatching = () => {
    skivWatchStop().catch(() => undefined);
    dispatch({ type: "set", state: { ...current.current, watching: false } });
  };

  return (
    <div
      className={`driving-banner driving-${mode}${visible ? " driving-visible" : ""}`}
      role="status"
      aria-hidden={!visible}
      data-testid="driving-banner"
      data-mode={visible ? mode : "hidden"}
    >
      <span className="driving-icon">{mode === "stopped" ? <HandIcon /> : mode === "watching" ? <EyeIcon /> : <FlashIcon />}</span>
      <span className="driving-label">{bannerLabel(state)}</span>
      {mode === "watching" && <span className="driving-detail">following along</span>}
      {mode === "driving" && state.action !== "" && <span className="driving-detail driving-action">{state.action}</span>}
      {visible &&
        (mode === "watching" ? (
          <button type="button" className="driving-button" onClick={stopWatching}>
            Stop watching
          </button>
        ) : mode === "stopped" ? (
          <button type="button" className="driving-button" onClick={resume}>
            Resume
          </button>
        ) : (
          <button type="button" className="driving-button driving-stop" onClick={stop}>
            Stop
          </button>
        ))}
    </div>
  );
}
