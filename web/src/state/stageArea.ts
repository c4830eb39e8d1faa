// How much of the stage's right edge a docked drawer covers: the stage shifts its centre left by
// `rightInset`; `rightFull` is the drawer's whole width. `dockInset` is what the views and HUDs
// keep clear of at the right edge (null while no drawer is mounted). It lives here, not in a
// variable on the document's root: WebKit restyles the whole page for every change of the root's
// style, and keeps part of it, and the drawer opens and closes often.
import { createContext } from "react";
import { create } from "zustand";

interface StageAreaState {
  rightInset: number;
  rightFull: number;
  dockInset: number | null;
  setRightInset: (px: number) => void;
  setRightFull: (px: number) => void;
  setDockInset: (px: number | null) => void;
}

const px = (v: number) => Math.max(0, Math.round(Number.isFinite(v) ? v : 0));

export const useStageAreaStore = create<StageAreaState>((set, get) => ({
  rightInset: 0,
  rightFull: 0,
  dockInset: null,
  setRightInset: (v) => {
    const n = px(v);
    if (n !== get().rightInset) set({ rightInset: n });
  },
  setRightFull: (v) => {
    const n = px(v);
    if (n !== get().rightFull) set({ rightFull: n });
  },
  setDockInset: (v) => {
    const n = v === null ? null : px(v);
    if (n !== get().dockInset) set({ dockInset: n });
  },
}));

export const useRightInset = () => useStageAreaStore((s) => s.rightInset);
export const useRightFull = () => useStageAreaStore((s) => s.rightFull);
/** The docked drawer's inset in px, or `fallback` while no drawer is mounted. */
export const useDockInset = (fallback = 0) => useStageAreaStore((s) => s.dockInset ?? fallback);

/** What a view drawn edge to edge keeps clear of at its right (the content area's padding does not
 *  hold it): given by the shell as context, so that only such a view renders again when it moves,
 *  where an inherited variable on the content area would restyle every view beneath it. */
export const ContentInsetContext = createContext(0);
