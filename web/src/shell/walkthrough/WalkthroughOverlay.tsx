// The one-time walkthrough of the screen: every element marked with `data-walkthrough-id` is a
// stop; the overlay dims the window, cuts a spotlight around each stop in turn, explains it in a
// small card and ends with a closing card.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { PENDING_WALKTHROUGH_KEY, START_WALKTHROUGH_EVENT, useWalkthroughStore, walkthroughCompleted } from "../../state/walkthrough";
import { Icon } from "../../ui/icons";
import { stepSpring, type Spring, type SpringState } from "../../ui/motion";
import "./walkthrough.css";

export const START_DELAY_MS = 600;
export const MEASURE_DELAY_MS = 260;
export const CARD_WIDTH = 320;
const SPOT_SPRING: Spring = { stiffness: 320, damping: 32, mass: 1 };

export interface Stop {
  id: string;
  title: string;
  body: string;
  navigates: boolean;
  element: Element;
}

const COPY: Record<string, { title: string; body: string; navigates: boolean }> = {
  world: {
    title: "Your World",
    body: "This is home base — a living 3D view of your companions. Click any orb to talk to that companion, or just talk to Corvu and she'll pull in the right teammate.",
    navigates: true,
  },
  conversation: {
    title: "The Conversation",
    body: "This is where you and your companions talk — it's always here, docked on the right. Collapse it any time; the conversation keeps going behind the handle.",
    navigates: false,
  },
  profile: {
    title: "You",
    body: "Settings, help and this tour all live under your profile — account, voice and world preferences included.",
    navigates: false,
  },
};

export const CLOSING = {
  title: "You're all set",
  body: "That's the tour. Anytime you're unsure where something lives, just ask Corvu — she knows the whole platform. You can replay this walkthrough from Help & tour under your profile.",
};
export const NOTHING_TO_TOUR = {
  title: "Nothing to tour right now",
  body: "This screen doesn't have tour stops. Head back to your world and take the tour from Help & tour under your profile — or just ask Corvu where anything lives.",
};

const visible = (el: Element) => el.getClientRects().length > 0;

/**
 * The stops the screen offers now, in document order. Only a stop that names a view moves the
 * view: the card, pill and panels that mark themselves as landmarks are not places to go.
 */
export function collectStops(isView: (id: string) => boolean, root: ParentNode = document): Stop[] {
  const stops: Stop[] = [];
  const taken = new Set<string>();
  for (const el of Array.from(root.querySelectorAll("[data-walkthrough-id]"))) {
    const id = el.getAttribute("data-walkthrough-id") ?? "";
    if (id === "" || id.startsWith("cinematic-") || taken.has(id) || !visible(el)) continue;
    taken.add(id);
    const copy = COPY[id];
    if (copy) stops.push({ id, ...copy, navigates: copy.navigates && isView(id), element: el });
    else {
      stops.push({
        id,
        title: id.charAt(0).toUpperCase() + id.slice(1),
        body: el.getAttribute("data-walkthrough-tooltip") ?? "",
        navigates: isView(id),
        element: el,
      });
    }
  }
  return stops;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The spotlight around a stop's element: its box grown by 8 px, never above or left of the window. */
export function spotlightOf(el: Element | null): Rect | null {
  if (!el || !el.isConnected) return null;
  const b = el.getBoundingClientRect();
  if (!(b.width > 0 && b.height > 0)) return null;
  const x = Math.max(0, b.left - 8);
  const y = Math.max(0, b.top - 8);
  return { x, y, width: b.right + 8 - x, height: b.bottom + 8 - y };
}

export function cardPosition(spot: Rect | null, w: number, h: number): { left: number; top: number } | null {
  if (!spot) return null;
  return {
    left: Math.min(spot.x + spot.width + 16, w - CARD_WIDTH - 16),
    top: Math.min(Math.max(16, spot.y - 8), h - 260),
  };
}

/** Arms the trigger: the pending flag at mount and "corvu-start-walkthrough", the first one only. */
export function useWalkthroughTrigger(): void {
  useEffect(() => {
    let fired = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const fire = () => {
      if (fired) return;
      fired = true;
      try {
        sessionStorage.removeItem(PENDING_WALKTHROUGH_KEY);
      } catch {
        /* nothing to remove */
      }
      if (walkthroughCompleted()) return;
      timer = setTimeout(() => useWalkthroughStore.getState().start(), START_DELAY_MS);
    };
    let pending = false;
    try {
      pending = sessionStorage.getItem(PENDING_WALKTHROUGH_KEY) === "1";
    } catch {
      /* no session storage */
    }
    if (pending) fire();
    window.addEventListener(START_WALKTHROUGH_EVENT, fire);
    return () => {
      window.removeEventListener(START_WALKTHROUGH_EVENT, fire);
      if (timer) clearTimeout(timer);
    };
  }, []);
}

/** Follows a target rectangle on a spring, frame by frame. */
function useSpringRect(target: Rect | null): Rect | null {
  const [rect, setRect] = useState<Rect | null>(target);
  const state = useRef<Record<keyof Rect, SpringState> | null>(null);
  const targetKey = target ? `${target.x},${target.y},${target.width},${target.height}` : "";
  const latest = useRef(target);
  latest.current = target;
  useEffect(() => {
    const target = latest.current;
    if (!target) {
      state.current = null;
      setRect(null);
      return;
    }
    if (!state.current) {
      state.current = {
        x: { value: target.x, velocity: 0 },
        y: { value: target.y, velocity: 0 },
        width: { value: target.width, velocity: 0 },
        height: { value: target.height, velocity: 0 },
      };
      setRect(target);
      return;
    }
    let frame = 0;
    let last = performance.now();
    const tick = (t: number) => {
      const dt = (t - last) / 1000;
      last = t;
      const s = state.current!;
      let moving = false;
      for (const k of ["x", "y", "width", "height"] as const) {
        stepSpring(s[k], target[k], SPOT_SPRING, dt);
        if (Math.abs(s[k].value - target[k]) > 0.3 || Math.abs(s[k].velocity) > 0.3) moving = true;
        else s[k] = { value: target[k], velocity: 0 };
      }
      setRect({ x: s.x.value, y: s.y.value, width: s.width.value, height: s.height.value });
      if (moving) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [targetKey]);
  return rect;
}

export function WalkthroughOverlay({ onNavigate, isView }: { onNavigate: (view: string) => void; isView: (id: string) => boolean }) {
  const active = useWalkthroughStore((s) => s.active);
  const stepIndex = useWalkthroughStore((s) => s.stepIndex);
  const totalSteps = useWalkthroughStore((s) => s.totalSteps);
  const [stops, setStops] = useState<Stop[]>([]);
  const [measured, setMeasured] = useState<{ step: number; spot: Rect | null } | null>(null);
  const navigateRef = useRef(onNavigate);
  navigateRef.current = onNavigate;
  const isViewRef = useRef(isView);
  isViewRef.current = isView;

  useLayoutEffect(() => {
    if (!active) {
      setStops([]);
      setMeasured(null);
      return;
    }
    const found = collectStops(isViewRef.current);
    setStops(found);
    useWalkthroughStore.getState().setTotal(found.length + 1);
  }, [active]);

  const closing = stepIndex >= stops.length;
  const stop = closing ? null : stops[stepIndex]!;

  useEffect(() => {
    if (!active || !stop) return;
    if (stop.navigates) navigateRef.current(stop.id);
    setMeasured(null);
    const measure = () => setMeasured({ step: stepIndex, spot: spotlightOf(stop.element) });
    const timer = setTimeout(measure, MEASURE_DELAY_MS);
    window.addEventListener("resize", measure);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("resize", measure);
    };
  }, [active, stop, stepIndex]);

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const s = useWalkthroughStore.getState();
      if (e.key === "Escape") s.skip();
      else if (e.key === "ArrowRight" || e.key === "Enter") s.next();
      else if (e.key === "ArrowLeft") s.back();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active]);

  const spot = !closing && measured?.step === stepIndex ? measured.spot : null;
  const shownSpot = useSpringRect(spot);
  if (!active) return null;

  const ready = closing || measured?.step === stepIndex;
  const total = Math.max(totalSteps, stops.length + 1);
  const copy = closing ? (stops.length === 0 ? NOTHING_TO_TOUR : CLOSING) : stop!;
  const pos = cardPosition(spot, window.innerWidth, window.innerHeight);
  const cardStyle: CSSProperties = pos ? { left: pos.left, top: pos.top } : { left: "50%", top: "50%", transform: "translate(-50%, -50%)" };
  const store = useWalkthroughStore.getState();
  const lastStop = !closing && stepIndex === stops.length - 1;

  return createPortal(
    <div className="walkthrough-layer" data-testid="walkthrough">
      <div className="walkthrough-swallow" onClick={(e) => e.stopPropagation()} />
      {shownSpot && spot ? (
        <div
          className="walkthrough-spot"
          data-testid="walkthrough-spotlight"
          style={{ left: shownSpot.x, top: shownSpot.y, width: shownSpot.width, height: shownSpot.height }}
        />
      ) : (
        <div className="walkthrough-shade" />
      )}
      <button type="button" className="walkthrough-skip" aria-label="Skip the tour" onClick={() => store.skip()}>
        Skip tour <Icon name="cross" size={11} />
      </button>
      {ready && (
        <div
          key={stepIndex}
          className="walkthrough-card"
          role="dialog"
          aria-label={copy.title}
          style={cardStyle}
          data-testid="walkthrough-card"
        >
          <div className="walkthrough-head">
            <span className="walkthrough-step">{closing ? "Done" : `Step ${stepIndex + 1} of ${total}`}</span>
            <button type="button" className="walkthrough-close" aria-label="Close walkthrough" onClick={() => store.skip()}>
              <Icon name="cross" size={12} />
            </button>
          </div>
          <div className="walkthrough-title">
            {closing && (
              <span className="walkthrough-check" aria-hidden="true">
                <Icon name="check" size={11} stroke={2.4} />
              </span>
            )}
            {copy.title}
          </div>
          <p className="walkthrough-body">{copy.body}</p>
          <div className="walkthrough-dots" aria-hidden="true">
            {Array.from({ length: total }, (_, i) => (
              <span key={i} className={`walkthrough-dot${i === stepIndex ? " walkthrough-dot-on" : ""}`} />
            ))}
          </div>
          <div className="walkthrough-buttons">
            <button type="button" className="walkthrough-back" disabled={stepIndex === 0} onClick={() => store.back()}>
              Back
            </button>
            <button type="button" className="walkthrough-next" onClick={() => store.next()}>
              {closing ? "Finish" : lastStop ? "Wrap up" : "Next"}
              {!closing && <Icon name="chevronRight" size={12} />}
            </button>
          </div>
        </div>
      )}
    </div>,
    document.body,
  );
}
