// The bottom-left corner of the main window holds several surfaces that come and go on their own.
// One table places them: from the bottom up, each stands above those before it that show, so none
// covers another; a surface with no room left below the top band waits, hidden, until one before
// it goes.
import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
import { create } from "zustand";
import { withKey } from "./keyed";
import { useTopEdgeStore } from "./toasts";

export type CornerSurface = "getting-started" | "artifact-chip" | "checkin" | "analytics";

/** The surfaces from the bottom up, with the distance of the lowest from the window's bottom. */
export const BOTTOM_LEFT: ReadonlyArray<{ id: CornerSurface; base: number }> = [
  { id: "getting-started", base: 24 },
  { id: "artifact-chip", base: 20 },
  { id: "checkin", base: 20 },
  { id: "analytics", base: 20 },
];

/** Space between two stacked surfaces. */
export const CORNER_GAP = 12;
/** Between the getting-started card and the panels that end above it. */
export const GETTING_STARTED_GAP = 24;
/** The band at the top of the window (top bar, voice pill) that the corner never climbs into. */
export const CORNER_TOP_BAND = 110;

export interface CornerPlace {
  bottom: number;
  /** No room above the surfaces below it: it waits, hidden, until there is. */
  waiting: boolean;
}

/**
 * Where each surface goes, from the heights of those that show (absent: not showing) and the
 * height the corner may fill from the window's bottom.
 */
export function cornerPlaces(heights: Partial<Record<CornerSurface, number>>, room: number): Partial<Record<CornerSurface, CornerPlace>> {
  const out: Partial<Record<CornerSurface, CornerPlace>> = {};
  let top = 0;
  for (const { id, base } of BOTTOM_LEFT) {
    const h = heights[id];
    if (h === undefined) continue;
    const bottom = Math.max(base, top === 0 ? base : top + CORNER_GAP);
    const waiting = top !== 0 && bottom + h > room;
    out[id] = { bottom, waiting };
    if (!waiting) top = bottom + h;
  }
  return out;
}

interface CornerState {
  heights: Partial<Record<CornerSurface, number>>;
  setHeight: (id: CornerSurface, h: number | null) => void;
}

export const useCornerStore = create<CornerState>((set) => ({
  heights: {},
  setHeight: (id, h) =>
    set((s) => {
      const heights = withKey(s.heights, id, h);
      return heights === s.heights ? s : { heights };
    }),
}));

/**
 * What the getting-started card (or its pill) takes of the corner's height, with the gap the panels
 * above it keep: 0 while it does not show. The panels read it from here rather than from a
 * variable on the document's root: a change of the root's style restyles every element of the
 * page, and the web process kept 0.3-0.45 MB of each such change for good (the card comes and goes
 * with the world, so at every view switch: 0.52-0.60 MB a switch there and back, 0.06-0.13 since).
 */
export function useGettingStartedRoom(): number {
  return useCornerStore((s) => {
    const h = s.heights["getting-started"];
    return h === undefined ? 0 : h + GETTING_STARTED_GAP;
  });
}

/** Marks a notice of the top centre (`data-top-notice`): the corner keeps below it where they meet. */
export const TOP_NOTICE_ATTR = "data-top-notice";
/** The corner's right edge: its widest surface (the analytics notice) 20 px from the left. */
const CORNER_RIGHT = 20 + 340;

/**
 * The height the corner may fill: the window less the top band, which reaches down to the lowest
 * notice of the top centre that comes over the corner's column (a narrow window brings them
 * together; a wide one keeps them apart).
 */
function useCornerRoom(): number {
  const read = () => {
    if (typeof window === "undefined") return 800 - CORNER_TOP_BAND;
    let band = CORNER_TOP_BAND;
    for (const el of document.querySelectorAll(`[${TOP_NOTICE_ATTR}]`)) {
      const r = el.getBoundingClientRect();
      if (r.height > 0 && r.left < CORNER_RIGHT) band = Math.max(band, Math.ceil(r.bottom) + CORNER_GAP);
    }
    return window.innerHeight - band;
  };
  const [room, setRoom] = useState(read);
  useEffect(() => {
    const on = () => setRoom(read());
    on();
    window.addEventListener("resize", on);
    // The notices publish their edges when they come, go or move; read after the commit that
    // changed them, with their elements in place.
    let queued = false;
    let live = true;
    const soon = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        if (live) on();
      });
    };
    const unsubscribe = useTopEdgeStore.subscribe(soon);
    return () => {
      live = false;
      window.removeEventListener("resize", on);
      unsubscribe();
    };
  }, []);
  return room;
}

/**
 * Takes `id`'s place in the corner while `shown`: its height is measured from `ref` and its
 * place (bottom in px, and whether it waits) comes back. `variant` changes when the surface
 * swaps the element `ref` points at.
 */
export function useCornerPlace(
  id: CornerSurface,
  ref: RefObject<HTMLElement | null>,
  shown: boolean,
  variant: unknown = null,
): CornerPlace {
  const setHeight = useCornerStore((s) => s.setHeight);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !shown) return;
    const measure = () => setHeight(id, Math.ceil(el.getBoundingClientRect().height));
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      setHeight(id, null);
    };
    // `variant`: the surface swapped its element (a card folded into a pill).
  }, [id, ref, shown, setHeight, variant]);
  const heights = useCornerStore((s) => s.heights);
  const room = useCornerRoom();
  const base = BOTTOM_LEFT.find((s) => s.id === id)!.base;
  return cornerPlaces(heights, room)[id] ?? { bottom: base, waiting: false };
}
