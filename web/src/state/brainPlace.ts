// Where the stage holds the Brain place: whether its layer is on screen in the crossing (the
// memory globe is drawn only then) and how far the crossing has slid it sideways this frame, in
// CSS pixels. The shift is a plain record read in the globe's frame loop, so the slide costs no
// store updates; only the on-screen flag is a store.
import { create } from "zustand";

export const brainPlacePose = { shiftPx: 0 };

interface BrainPlaceState {
  active: boolean;
  setActive: (active: boolean) => void;
}

export const useBrainPlace = create<BrainPlaceState>((set, get) => ({
  active: false,
  setActive: (active) => {
    if (get().active !== active) set({ active });
  },
}));
