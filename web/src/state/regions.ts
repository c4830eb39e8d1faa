// The world's regions: `version`, raised by one, makes the world reload its regions and their
// files (a new knowledge entry, a delegated task's artifacts). The 3-D world that reads it is not
// part of this build.
import { create } from "zustand";

interface RegionState {
  version: number;
  bump: () => void;
}

export const useRegionStore = create<RegionState>((set) => ({
  version: 0,
  bump: () => set((s) => ({ version: s.version + 1 })),
}));
