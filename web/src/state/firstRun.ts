// Who owns the first run in this page, and whether it has finished.
import { create } from "zustand";

interface FirstRunState {
  owns: boolean;
  done: boolean;
  take: () => void;
  finish: () => void;
  release: () => void;
}

export const useFirstRunStore = create<FirstRunState>((set) => ({
  owns: false,
  done: false,
  take: () => set({ owns: true, done: false }),
  finish: () => set({ done: true }),
  release: () => set({ owns: false, done: false }),
}));
