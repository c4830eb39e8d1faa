// The getting-started surfaces of a personal account after the first run: the checklist card in
// the world's bottom left corner, the five-stop tour of the world, the first-task dialog and the
// host of the automation editor.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import {
  CHECKLIST_KEY,
  checklistChanges,
  checklistQuery,
  startSuggestion,
  suggestionsQuery,
  type Checklist,
  type ChecklistItem,
  type Suggestion,
} from "../../queries/gettingStarted";
import { useAuthStore } from "../../state/auth";
import { GETTING_STARTED_OPEN_EVENT, useGettingStartedStore } from "../../state/walkthrough";
import { focusedPlace, useSwarmStore } from "../../state/world";
import { useWorldLeftDrawerStore } from "../../state/worldLeftDrawer";
import { AutomationEditorModal } from "../../views/automations/AutomationEditorModal";
import { useCornerPlace } from "../../state/cornerStack";
import { gettingStartedBox } from "../../ui/consoleGeometry";
import { Icon } from "../../ui/icons";
import { glassCardStyle } from "../../ui/kit";
import "./onboardingSurfaces.css";

export const HINT_MS = 12_000;
export const CHECKLIST_CHANGED_EVENT = "corvu-onboarding-checklist-changed";
export const OPEN_AUTOMATION_EDITOR_EVENT = "corvu-open-automation-editor";

type ItemId = "tour" | "connect" | "first_automation" | "first_task";

const ITEMS: ReadonlyArray<{ id: ItemId; title: string; icon: ReactNode }> = [
  {
    id: "tour",
    title: "Take the tour",
    icon: (
      <Glyph d="M6 19a2 2 0 1 0 0-4a2 2 0 0 0 0 4z M18 9a2 2 0 1 0 0-4a2 2 0 0 0 0 4z M6 15V9a4 4 0 0 1 4-4h6 M18 9v6a4 4 0 0 1-4 4H8" />
    ),
  },
  { id: "connect", title: "Connect your platforms and tools", icon: <Glyph d="M9 2v5 M15 2v5 M6 7h12v4a6 6 0 0 1-12 0z M12 17v5" /> },
  { id: "first_automation", title: "Put something on autopilot", icon: <Glyph d="M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 7v5l3 2" /> },
  { id: "first_task", title: "Watch Corvu work", icon: <SparkGlyph /> },
];

function Glyph({ d, size = 11 }: { d: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}
function SparkGlyph({ size = 11 }: { size?: number }) {
  return (
    <Glyph
      size={size}
      d="M12 3l1.8 4.6L18.5 9l-4.7 1.4L12 15l-1.8-4.6L5.5 9l4.7-1.4z M18 15l.9 2.1L21 18l-2.1.9L18 21l-.9-2.1L15 18l2.1-.9z"
    />
  );
}

/** The four items in their order, each from the cloud's list by id or its default. */
export function cardItems(list: Checklist | undefined): Array<ChecklistItem & { title: string; icon: ReactNode }> {
  return ITEMS.map((d) => {
    const found = list?.items.find((i) => i.id === d.id);
    return found
      ? { ...found, title: found.title || d.title, icon: d.icon }
      : { id: d.id, title: d.title, description: "", completed_at: null, dismissed_at: null, auto: false, icon: d.icon };
  });
}

const WORDS = ["None", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"];

export function remainingText(done: number, total: number): string {
  const left = total - done;
  if (left <= 0) return "All done";
  return `${left <= 10 ? WORDS[left] : String(left)} left`;
}

/** The segments of the progress ring: one per item, a 12° gap between them. */
export function ringSegments(total: number): Array<{ from: number; to: number }> {
  const each = 360 / total;
  const drawn = Math.max(4, each - 12);
  return Array.from({ length: total }, (_, i) => {
    const from = -90 + 6 + i * each;
    return { from, to: from + drawn };
  });
}

function arc(cx: number, cy: number, r: number, from: number, to: number): string {
  const p = (deg: number) => {
    const a = (deg * Math.PI) / 180;
    return `${(cx + r * Math.cos(a)).toFixed(2)} ${(cy + r * Math.sin(a)).toFixed(2)}`;
  };
  return `M ${p(from)} A ${r} ${r} 0 ${to - from > 180 ? 1 : 0} 1 ${p(to)}`;
}

function ProgressRing({ size, stroke, done, total }: { size: number; stroke: number; done: number; total: number }) {
  const r = (size - stroke) / 2;
  return (
    <span className="gs-ring" style={{ width: size, height: size }}>
      <svg width={size} height={size} aria-hidden="true">
        {ringSegments(total).map((s, i) => (
          <path
            key={i}
            d={arc(size / 2, size / 2, r, s.from, s.to)}
            fill="none"
            strokeWidth={stroke}
            strokeLinecap="round"
            stroke={i < done ? "#FF6D00" : "rgba(255,255,255,0.12)"}
            style={i < done ? { filter: "drop-shadow(0 0 3px rgba(255,109,0,0.7))" } : undefined}
          />
        ))}
      </svg>
      <span className="gs-ring-count" style={{ fontSize: size >= 48 ? 13 : 7.5 }}>{`${done}/${total}`}</span>
    </span>
  );
}

function useViewportWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

function GettingStartedCard() {
  const qc = useQueryClient();
  const user = useAuthStore((s) => s.user);
  const q = checklistQuery.use([], { staleTime: 30_000 });
  const armed = useGettingStartedStore((s) => s.helperArmed);
  const nonce = useGettingStartedStore((s) => s.reopenNonce);
  const viewport = useViewportWidth();
  const cardRef = useRef<HTMLElement | null>(null);

  const store = (c: Checklist) => qc.setQueryData([...CHECKLIST_KEY], c);
  const patch = (f: (c: Checklist) => Checklist) => {
    const c = qc.getQueryData<Checklist>([...CHECKLIST_KEY]);
    if (c) qc.setQueryData([...CHECKLIST_KEY], f(c));
  };
  const refetch = () => void qc.invalidateQueries({ queryKey: [...CHECKLIST_KEY] });

  const fold = useMutation({ mutationFn: checklistChanges.collapse, onSuccess: store, meta: { action: "fold the checklist" } });
  const restart = useMutation({ mutationFn: checklistChanges.reset, onSuccess: store, meta: { action: "start the checklist over" } });

  // The cloud tells the page when it changed the checklist itself.
  useEffect(() => {
    window.addEventListener(CHECKLIST_CHANGED_EVENT, refetch);
    return () => window.removeEventListener(CHECKLIST_CHANGED_EVENT, refetch);
  });

  const lastNonce = useRef(0);
  useEffect(() => {
    if (nonce === 0 || nonce === lastNonce.current) return;
    lastNonce.current = nonce;
    restart.mutate();
  }, [nonce, restart]);

  useEffect(() => {
    if (!armed) return;
    const t = setTimeout(() => useGettingStartedStore.getState().disarmHelper(), HINT_MS);
    return () => clearTimeout(t);
  }, [armed]);

  // The card belongs to the world's corner: a view that hides the world hides it too.
  const worldHidden = useSwarmStore((s) => s.worldViewHidden);
  // Brain and Marketplace fill the corner with their own panels: the card folds to its pill there,
  // without changing the folding the user chose.
  const placeHud = useSwarmStore((s) => !!focusedPlace(s)?.kind);
  // Opened from its pill there, it shows until the focus moves on.
  const [peek, setPeek] = useState(false);
  useEffect(() => setPeek(false), [placeHud]);
  const list = q.data;
  const shown = user?.onboarding_complete === true && q.isSuccess && !!list && !list.dismissed_at && !worldHidden;
  const collapsed = list?.collapsed === true || (placeHud && !peek);

  // The lowest of the corner's surfaces: the others stand above it, and the panels of the corner end
  // above it (useGettingStartedRoom), card or pill, whichever shows.
  useCornerPlace("getting-started", cardRef, shown && !!list, collapsed);

  if (!shown || !list) return null;
  const items = cardItems(list);
  const done = items.filter((i) => !!i.completed_at).length;
  const total = items.length;
  const allDone = done === total;
  const box = gettingStartedBox(viewport);
  const disarm = () => useGettingStartedStore.getState().disarmHelper();

  const setCollapsed = (value: boolean) => {
    disarm();
    patch((c) => ({ ...c, collapsed: value }));
    fold.mutate(value);
  };
  const putAway = () => {
    disarm();
    patch((c) => ({ ...c, dismissed_at: new Date().toISOString() }));
    checklistChanges.dismiss().then(store, refetch);
  };
  const run = (id: ItemId) => {
    disarm();
    if (id === "tour") useGettingStartedStore.getState().openOverlay("tour");
    else if (id === "connect") window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "integrations" } }));
    else if (id === "first_automation") window.dispatchEvent(new Event(OPEN_AUTOMATION_EDITOR_EVENT));
    else useGettingStartedStore.getState().openOverlay("first_task");
  };
  const place: CSSProperties = { left: box.left, width: box.width, bottom: 24 };
  const remaining = remainingText(done, total);

  if (collapsed) {
    return (
      <div
        ref={(el) => void (cardRef.current = el)}
        className="gs-pill"
        style={{ ...glassCardStyle, ...place, width: "auto", borderRadius: 999 }}
        data-testid="getting-started-pill"
      >
        <button
          type="button"
          className="gs-pill-open"
          aria-label="Open getting started"
          onClick={() => (list.collapsed === true ? setCollapsed(false) : setPeek(true))}
        >
          <ProgressRing size={24} stroke={2.5} done={done} total={total} />
          <span className="gs-pill-title">Getting started</span>
          <span className="gs-pill-left">{remaining}</span>
        </button>
        {allDone && (
          <button type="button" className="gs-icon-button" aria-label="Put this away" onClick={putAway}>
            <Icon name="cross" size={11} />
          </button>
        )}
      </div>
    );
  }

  return (
    <section
      ref={cardRef}
      className="gs-card"
      aria-label="Getting started"
      style={{ ...glassCardStyle, ...place }}
      data-testid="getting-started-card"
      data-walkthrough-id="getting-started"
      data-walkthrough-tooltip="Your next steps — each one opens with a tap."
    >
      {armed && (
        <div className="gs-hint" role="status">
          <span className="gs-hint-arrow">
            <Glyph d="M20 4v7a4 4 0 0 1-4 4H4 M9 10l-5 5 5 5" size={12} />
          </span>
          Your next steps are here
        </div>
      )}
      <div className="gs-header">
        <span className="gs-header-icon">
          <Glyph d="M9 6h11 M9 12h11 M9 18h11 M4 6l1 1 2-2 M4 12l1 1 2-2 M4 18l1 1 2-2" size={11} />
        </span>
        <span className="gs-header-title">Getting started</span>
        <button type="button" className="gs-icon-button" aria-label="Collapse" onClick={() => setCollapsed(true)}>
          <Glyph d="M5 12h14" />
        </button>
        {allDone && (
          <button type="button" className="gs-icon-button" aria-label="Put this away" onClick={putAway}>
            <Icon name="cross" size={11} />
          </button>
        )}
      </div>
      <div className="gs-progress">
        <ProgressRing size={52} stroke={3} done={done} total={total} />
        <div>
          <div className="gs-count">{`${done}/${total}`}</div>
          <div className={`gs-left${allDone ? " gs-left-done" : ""}`}>{remaining}</div>
          {!allDone && <div className="gs-tap">Tap a step to open it</div>}
        </div>
      </div>
      <ul className="gs-rows">
        {items.map((i) => {
          const isDone = !!i.completed_at;
          return (
            <li key={i.id}>
              <button
                type="button"
                className={`gs-row${isDone ? " gs-row-done" : ""}`}
                aria-disabled={isDone || undefined}
                onClick={() => {
                  disarm();
                  if (!isDone) run(i.id as ItemId);
                }}
              >
                <span className={`gs-badge${isDone ? " gs-badge-done" : ""}`}>
                  {isDone ? <Icon name="check" size={10} stroke={2.6} /> : i.icon}
                </span>
                <span className="gs-row-title">{i.title}</span>
                {!isDone && <Icon name="chevronRight" size={12} />}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

// ---------------------------------------------------------------- the tour

export type Placement = "left" | "right" | "above" | "below" | "center";

export const ONBOARDING_TOUR_STOPS: ReadonlyArray<{
  key: string;
  place: "corvu" | "brain";
  section: string;
  title: string;
  body: string;
  anchor: string | null;
  placement: Placement;
}> = [
  {
    key: "chat",
    place: "corvu",
    section: "World view",
    title: "Chat panel",
    body: "This is where you mainly interact with Corvu. You can see everything she does live as it happens.",
    anchor: "cinematic-chatPanel",
    placement: "left",
  },
  {
    key: "configure",
    place: "corvu",
    section: "World view",
    title: "Configure panel",
    body: "This is where you change how Corvu looks, feels, and acts.",
    anchor: "corvu-controls",
    placement: "above",
  },
  {
    key: "voice",
    place: "corvu",
    section: "World view",
    title: "Voice mode",
    body: "Hit the space bar at any point to talk instead of typing.",
    anchor: "voice-pill",
    placement: "below",
  },
  {
    key: "brain",
    place: "brain",
    section: "Brain",
    title: "The brain itself",
    body: "The brain contains everything you and Corvu work on together. Documents, memories, and previous conversations are all stored here. You can also upload your own files to give Corvu relevant context.",
    anchor: null,
    placement: "center",
  },
  {
    key: "brainHud",
    place: "brain",
    section: "Brain",
    title: "The brain HUD",
    body: "Here you can search for anything the Brain contains.",
    anchor: "brain-hud",
    placement: "right",
  },
];

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const TOUR_CARD_W = 360;
const M = 16;
const GAP = 18;

/** Where the tour's card goes for an anchor box, a placement, the viewport and the card's height. */
export function tourCardPosition(b: Box | null, placement: Placement, W: number, H: number, h: number): { left: number; top: number } {
  const cl = (v: number) => Math.min(Math.max(v, M), W - TOUR_CARD_W - M);
  const ct = (v: number) => Math.min(Math.max(v, M), H - h - M);
  if (!b || placement === "center") return { left: cl((W - TOUR_CARD_W) / 2), top: ct(0.58 * H - h / 2) };
  const midY = ct(b.y + b.height / 2 - h / 2);
  const midX = cl(b.x + b.width / 2 - TOUR_CARD_W / 2);
  switch (placement) {
    case "left": {
      const l = b.x - GAP - TOUR_CARD_W;
      return { left: l >= M ? l : cl(b.x + b.width + GAP), top: midY };
    }
    case "right": {
      const l = b.x + b.width + GAP;
      return { left: l + TOUR_CARD_W <= W - M ? l : cl(b.x - GAP - TOUR_CARD_W), top: midY };
    }
    case "above": {
      const t = b.y - GAP - h;
      return { left: midX, top: t >= M ? t : ct(b.y + b.height + GAP) };
    }
    default: {
      const t = b.y + b.height + GAP;
      return { left: midX, top: t + h <= H - M ? t : ct(b.y - GAP - h) };
    }
  }
}

/** How far the spotlight moves towards its target in one frame of `dtMs`. */
export function followFraction(dtMs: number): number {
  return 1 - Math.pow(0.0025, Math.min(dtMs, 64) / 1000);
}

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function placeIndex(place: "corvu" | "brain"): number {
  if (place === "corvu") return 0;
  const i = useSwarmStore.getState().orchestrators.findIndex((o) => o.kind === "brain");
  return i >= 0 ? i : 0;
}

function Tour({ onComplete }: { onComplete: () => void }) {
  const [index, setIndex] = useState(0);
  const [target, setTarget] = useState<Box | null>(null);
  const [spot, setSpot] = useState<Box | null>(null);
  const [height, setHeight] = useState(180);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const focusAtOpen = useRef(useSwarmStore.getState().focusIndex);
  const returnFocus = useRef<Element | null>(document.activeElement);
  const stop = ONBOARDING_TOUR_STOPS[index]!;
  const last = index === ONBOARDING_TOUR_STOPS.length - 1;

  const end = (completed: boolean) => {
    const world = useSwarmStore.getState();
    if (world.focusIndex !== focusAtOpen.current) world.setFocusIndex(focusAtOpen.current);
    if (completed) onComplete();
    useGettingStartedStore.getState().closeOverlay();
    const el = returnFocus.current;
    if (el instanceof HTMLElement && el.isConnected) el.focus();
  };
  const endRef = useRef(end);
  endRef.current = end;

  // Each stop focuses its place and opens what it shows.
  useEffect(() => {
    const want = placeIndex(stop.place);
    const world = useSwarmStore.getState();
    if (world.focusIndex !== want) world.setFocusIndex(want);
    if (stop.key === "chat") window.dispatchEvent(new CustomEvent("corvu:conversation-drawer", { detail: { open: true } }));
    if (stop.key === "brainHud") {
      const drawer = useWorldLeftDrawerStore.getState();
      drawer.openTab(drawer.tab);
    }
  }, [stop]);

  // The anchor's box, looked up every frame, published only when it moved.
  useEffect(() => {
    if (!stop.anchor) {
      setTarget(null);
      return;
    }
    let frame = 0;
    let prev: Box | null = null;
    const look = () => {
      const el = document.querySelector(`[data-walkthrough-id="${stop.anchor}"]`);
      const r = el?.getBoundingClientRect();
      const next = r && r.width > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
      const same =
        next === prev ||
        (!!next && !!prev && next.x === prev.x && next.y === prev.y && next.width === prev.width && next.height === prev.height);
      if (!same) {
        prev = next;
        setTarget(next);
      }
      frame = requestAnimationFrame(look);
    };
    look();
    return () => cancelAnimationFrame(frame);
  }, [stop]);

  // The spotlight box follows its target frame by frame.
  useEffect(() => {
    if (!target) {
      setSpot(null);
      return;
    }
    const goal = { x: target.x - 10, y: target.y - 10, width: target.width + 20, height: target.height + 20 };
    let frame = 0;
    let lastT = performance.now();
    let cur: Box | null = null;
    setSpot((s) => {
      cur = s && !reducedMotion() ? s : goal;
      return cur;
    });
    const step = (t: number) => {
      const k = followFraction(t - lastT);
      lastT = t;
      if (!cur) return;
      const c: Box = cur;
      const n = {
        x: c.x + (goal.x - c.x) * k,
        y: c.y + (goal.y - c.y) * k,
        width: c.width + (goal.width - c.width) * k,
        height: c.height + (goal.height - c.height) * k,
      };
      const near =
        Math.abs(n.x - goal.x) + Math.abs(n.y - goal.y) + Math.abs(n.width - goal.width) + Math.abs(n.height - goal.height) < 0.5;
      cur = near ? goal : n;
      setSpot(cur);
      if (!near) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target]);

  useLayoutEffect(() => {
    const h = cardRef.current?.getBoundingClientRect().height;
    if (h && Math.abs(h - height) > 1) setHeight(h);
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") endRef.current(false);
      else if (e.key === "ArrowRight") setIndex((i) => Math.min(i + 1, ONBOARDING_TOUR_STOPS.length - 1));
      else if (e.key === "ArrowLeft") setIndex((i) => Math.max(i - 1, 0));
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useEffect(() => {
    cardRef.current?.querySelector<HTMLButtonElement>(".tour-next")?.focus();
  }, [index]);

  const pos = tourCardPosition(stop.anchor ? target : null, stop.placement, window.innerWidth, window.innerHeight, height);
  const n = index + 1;
  return createPortal(
    <>
      {stop.anchor && (
        <div className={`tour-spot-layer${spot ? " tour-spot-on" : ""}`} data-testid="tour-spotlight-layer">
          {spot && (
            <div
              className="tour-spot"
              data-testid="tour-spotlight"
              style={{ left: spot.x, top: spot.y, width: spot.width, height: spot.height }}
            />
          )}
        </div>
      )}
      <div className="tour-layer" role="dialog" aria-modal="true" aria-label={`Tour, step ${n} of 5: ${stop.title}`}>
        <div
          key={stop.key}
          ref={cardRef}
          className="tour-card"
          style={{ ...glassCardStyle, left: pos.left, top: pos.top }}
          data-testid="tour-card"
        >
          <div className="tour-head">
            <span className="tour-section">{stop.section}</span>
            <span className="tour-count">{`${n}/5`}</span>
            <button type="button" className="gs-icon-button" aria-label="Close the tour" onClick={() => end(false)}>
              <Icon name="cross" size={11} />
            </button>
          </div>
          <div className="tour-title">{stop.title}</div>
          <p className="tour-body">{stop.body}</p>
          <div className="tour-buttons">
            <button type="button" className="tour-back" disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
              Back
            </button>
            <button type="button" className="tour-next" onClick={() => (last ? end(true) : setIndex(index + 1))}>
              {last ? "Got it" : "Next"}
            </button>
          </div>
        </div>
      </div>
    </>,
    document.body,
  );
}

// ---------------------------------------------------------------- the first task

const KIND_ICON: Record<string, ReactNode> = {
  integration: <Glyph d="M9 2v5 M15 2v5 M6 7h12v4a6 6 0 0 1-12 0z M12 17v5" size={14} />,
  browser: <Icon name="globe" size={14} />,
  local: <Glyph d="M4 5h16v10H4z M2 19h20" size={14} />,
};

export function suggestionWhere(s: Pick<Suggestion, "kind" | "requires">): string {
  if (s.kind === "integration") return s.requires ? `in ${s.requires}` : "in a connected tool";
  if (s.kind === "browser") return "in your browser";
  if (s.kind === "local") return "on this machine";
  return "with Corvu";
}

function FirstTaskDialog({ onComplete }: { onComplete: () => void }) {
  const q = suggestionsQuery.use([], { staleTime: 60 * 60_000, retry: 1 });
  const [starting, setStarting] = useState<string | null>(null);
  const close = () => useGettingStartedStore.getState().closeOverlay();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const start = (s: Suggestion) => {
    if (starting) return;
    setStarting(s.id);
    startSuggestion(s.id)
      .catch(() => null)
      .then((prompt) => {
        window.dispatchEvent(new CustomEvent("corvu:conversation-drawer", { detail: { open: true } }));
        window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: "corvu", message: prompt ?? s.prompt } }));
        onComplete();
        close();
      });
  };

  const list = q.data?.suggestions ?? [];
  return createPortal(
    <div className="ft-backdrop" onClick={close} data-testid="first-task-backdrop">
      <div
        className="ft-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Your first task"
        style={glassCardStyle}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="ft-head">
          <span className="ft-eyebrow">Your first task</span>
          <button type="button" className="gs-icon-button" aria-label="Close" onClick={close}>
            <Icon name="cross" size={11} />
          </button>
        </div>
        <h3 className="ft-heading">Where Corvu could start</h3>
        <p className="ft-line">Built from your interests, your goal and what&apos;s connected. Pick one and she gets going.</p>
        {q.isPending ? (
          <div className="ft-rows" aria-busy="true">
            {[0, 1, 2].map((i) => (
              <div key={i} className="ft-skeleton" style={{ animationDelay: `${i * 0.15}s` }} />
            ))}
          </div>
        ) : q.isError || list.length === 0 ? (
          <div className="ft-empty">
            <span>Couldn&apos;t think of one just now — ask Corvu anything instead.</span>
            <button type="button" className="tour-back" onClick={() => void q.refetch()}>
              Retry
            </button>
          </div>
        ) : (
          <div className="ft-rows">
            {list.map((s) => (
              <button
                key={s.id}
                type="button"
                className={`ft-row${starting && starting !== s.id ? " ft-row-dim" : ""}${starting === s.id ? " ft-row-on" : ""}`}
                disabled={starting !== null}
                onClick={() => start(s)}
              >
                <span className="ft-tile">{KIND_ICON[s.kind ?? ""] ?? <SparkGlyph size={14} />}</span>
                <span className="ft-text">
                  <span className="ft-title">{s.title}</span>
                  <span className="ft-where">{suggestionWhere(s)}</span>
                </span>
                <span className="ft-arrow">→</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}

function AutomationEditorHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const on = () => setOpen(true);
    window.addEventListener(OPEN_AUTOMATION_EDITOR_EVENT, on);
    return () => window.removeEventListener(OPEN_AUTOMATION_EDITOR_EVENT, on);
  }, []);
  return open ? <AutomationEditorModal open task={null} onClose={() => setOpen(false)} /> : null;
}

export default function OnboardingSurfaces() {
  const qc = useQueryClient();
  const overlay = useGettingStartedStore((s) => s.overlay);
  useEffect(() => {
    const on = () => useGettingStartedStore.getState().reopen();
    window.addEventListener(GETTING_STARTED_OPEN_EVENT, on);
    return () => window.removeEventListener(GETTING_STARTED_OPEN_EVENT, on);
  }, []);
  const complete = (id: ItemId) => {
    checklistChanges.complete(id).then(
      (c) => qc.setQueryData([...CHECKLIST_KEY], c),
      () => void qc.invalidateQueries({ queryKey: [...CHECKLIST_KEY] }),
    );
  };
  return (
    <>
      <GettingStartedCard />
      {overlay === "tour" && <Tour onComplete={() => complete("tour")} />}
      {overlay === "first_task" && <FirstTaskDialog onComplete={() => complete("first_task")} />}
      <AutomationEditorHost />
    </>
  );
}

export { OnboardingSurfaces };
