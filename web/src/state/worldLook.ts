// Placeholder of the world look store: the companion world is not built yet; the saved look is
// only kept so that the world can read it once it exists.
import { create } from "zustand";

interface WorldLookState {
  look: unknown;
  hydrate: (look: unknown) => void;
}

export const useWorldLookStore = create<WorldLookState>((set) => ({
  look: null,
  hydrate: (look) => set({ look: look ?? null }),
}));
