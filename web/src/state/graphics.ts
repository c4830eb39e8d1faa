// How the 3-D world renders on this device: the highest pixel ratio, the particle multiplier and
// the glow. Kept per device in local storage, never sent to the cloud.
import { create } from "zustand";

export type PresetName = "low" | "medium" | "high";

export interface GraphicsSettings {
  resolution: number;
  particleDensity: number;
  bloomEnabled: boolean;
}

export const GRAPHICS_PRESETS: ReadonlyArray<{ name: PresetName; label: string } & GraphicsSettings> = [
  { name: "low", label: "Low", resolution: 1, particleDensity: 0.5, bloomEnabled: false },
  { name: "medium", label: "Medium", resolution: 1.5, particleDensity: 0.75, bloomEnabled: true },
  { name: "high", label: "High", resolution: 2, particleDensity: 1, bloomEnabled: true },
];

export const GRAPHICS_KEY = "corvu_graphics_settings";

const HIGH = GRAPHICS_PRESETS[2]!;

function isFiniteNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

function stored(): GraphicsSettings {
  const fallback = { resolution: HIGH.resolution, particleDensity: HIGH.particleDensity, bloomEnabled: HIGH.bloomEnabled };
  try {
    const raw = localStorage.getItem(GRAPHICS_KEY);
    if (!raw) return fallback;
    const r = JSON.parse(raw) as Record<string, unknown> | null;
    if (
      !r ||
      typeof r !== "object" ||
      !isFiniteNumber(r.resolution) ||
      !isFiniteNumber(r.particleDensity) ||
      typeof r.bloomEnabled !== "boolean"
    )
      return fallback;
    return { resolution: r.resolution, particleDensity: r.particleDensity, bloomEnabled: r.bloomEnabled };
  } catch {
    return fallback;
  }
}

function write(s: GraphicsSettings): void {
  try {
    localStorage.setItem(
      GRAPHICS_KEY,
      JSON.stringify({ resolution: s.resolution, particleDensity: s.particleDensity, bloomEnabled: s.bloomEnabled }),
    );
  } catch {
    /* the choice holds for this page only */
  }
}

interface GraphicsState extends GraphicsSettings {
  setResolution: (value: number) => void;
  setParticleDensity: (value: number) => void;
  setBloomEnabled: (value: boolean) => void;
  applyPreset: (name: PresetName) => void;
  currentPreset: () => PresetName | "custom";
}

export const useGraphicsStore = create<GraphicsState>((set, get) => {
  const change = (partial: Partial<GraphicsSettings>) => {
    set(partial);
    write(get());
  };
  return {
    ...stored(),
    setResolution: (value) => change({ resolution: value }),
    setParticleDensity: (value) => change({ particleDensity: value }),
    setBloomEnabled: (value) => change({ bloomEnabled: value }),
    applyPreset: (name) => {
      const p = GRAPHICS_PRESETS.find((x) => x.name === name);
      if (p) change({ resolution: p.resolution, particleDensity: p.particleDensity });
    },
    currentPreset: () => presetOf(get()),
  };
});

export function presetOf(s: Pick<GraphicsSettings, "resolution" | "particleDensity">): PresetName | "custom" {
  const p = GRAPHICS_PRESETS.find((x) => x.resolution === s.resolution && x.particleDensity === s.particleDensity);
  return p ? p.name : "custom";
}
