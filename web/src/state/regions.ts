// The user's world regions from the cloud, with five default regions until a load succeeds.
import { create } from "zustand";
import { world } from "../api/catalogue/companions";

export interface Region {
  id: string;
  name: string;
  color: string;
  center: [number, number];
  fileCount: number;
  seed: number;
  viewMode: string;
  mountains: unknown[];
}

const round1 = (v: number) => Math.round(v * 10) / 10 || 0;

export function pentagonCorner(n: number): [number, number] {
  const a = (2 * Math.PI * n) / 5 - Math.PI / 2;
  return [round1(8 * Math.cos(a)), round1(8 * Math.sin(a))];
}

const DEFAULTS: Array<[string, string, string]> = [
  ["work", "Work", "#FF6D00"],
  ["creative", "Creative", "#8338ec"],
  ["knowledge", "Knowledge", "#4fc3f7"],
  ["code", "Code", "#10b981"],
  ["personal", "Personal", "#ff8c42"],
];

export const DEFAULT_REGIONS: Region[] = DEFAULTS.map(([id, name, color], i) => ({
  id,
  name,
  color,
  center: pentagonCorner(i),
  fileCount: 0,
  seed: i + 1,
  viewMode: "composite",
  mountains: [],
}));

interface RegionState {
  regions: Region[];
  version: number;
  loaded: boolean;
  loadFromAPI: () => Promise<void>;
  bump: () => void;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export const useRegionStore = create<RegionState>((set) => ({
  regions: DEFAULT_REGIONS,
  version: 0,
  loaded: false,
  bump: () => set((s) => ({ version: s.version + 1 })),
  loadFromAPI: async () => {
    try {
      const reply: unknown = await world.listRegions();
      const list = Array.isArray(reply)
        ? reply
        : Array.isArray((reply as { regions?: unknown })?.regions)
          ? (reply as { regions: unknown[] }).regions
          : [];
      if (list.length === 0) {
        set({ loaded: true });
        return;
      }
      const regions = list.map((raw, i): Region => {
        const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        return {
          id: text(r.id),
          name: text(r.name),
          color: text(r.color) || DEFAULT_REGIONS[i % 5]!.color,
          center: pentagonCorner(i % 12),
          fileCount: typeof r.file_count === "number" ? r.file_count : 0,
          seed: i + 1,
          viewMode: text(r.view_mode) || "composite",
          mountains: Array.isArray(r.mountains) ? r.mountains : [],
        };
      });
      set((s) => ({ regions, loaded: true, version: s.version + 1 }));
    } catch {
      set({ loaded: true });
    }
  },
}));
