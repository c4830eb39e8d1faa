// How much of the stage's right edge a docked drawer covers: the stage shifts its centre left by
// `rightInset`; `rightFull` is the drawer's whole width.
import { create } from "zustand";

interface StageAreaState {
  rightInset: number;
  rightFull: number;
  setRightInset: (px: number) => void;
  setRightFull: (px: number) => void;
}

const px = (v: number) => Math.max(0, Math.round(Number.isFinite(v) ? v : 0));

export const useStageAreaStore = create<StageAreaState>((set, get) => ({
  rightInset: 0,
  rightFull: 0,
  setRightInset: (v) => {
    const n = px(v);
    if (n !== get().rightInset) set({ rightInset: n });
  },
  setRightFull: (v) => {
    const n = px(v);
    if (n !== get().rightFull) set({ rightFull: n });
  },
}));

export const useRightInset = () => useStageAreaStore((s) => s.rightInset);
export const useRightFull = () => useStageAreaStore((s) => s.rightFull);
