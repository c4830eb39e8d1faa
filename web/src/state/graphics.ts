// The graphics quality of the world: pixel ratio, particle density and bloom. The high preset
// until the settings choose otherwise.
import { create } from "zustand";

export interface GraphicsState {
  resolution: 1 | 1.5 | 2;
  particleDensity: 0.5 | 0.75 | 1;
  bloomEnabled: boolean;
  set: (g: Partial<Pick<GraphicsState, "resolution" | "particleDensity" | "bloomEnabled">>) => void;
}

export const useGraphicsStore = create<GraphicsState>((set) => ({
  resolution: 2,
  particleDensity: 1,
  bloomEnabled: true,
  set: (g) => set(g),
}));
