// The world's look: the floor and worker colours and whether each follows the main companion's
// colour. Kept in localStorage under "corvu_world_look"; the worker colour also becomes the
// "worker" orb theme.
import { create } from "zustand";
import { registerTheme, themeFromColor } from "./orbTheme";

export const WORKER_THEME_ID = "worker";
const STORAGE_KEY = "corvu_world_look";

export interface WorldLookFields {
  floor_color?: string | null;
  floor_synced?: boolean;
  worker_color?: string | null;
  worker_synced?: boolean;
}

interface WorldLookState {
  look: unknown;
  floorColor: string | null;
  floorSynced: boolean;
  workerColor: string | null;
  workerSynced: boolean;
  hydrate: (look: unknown) => void;
  apply: (fields: WorldLookFields) => void;
}

const HEX = /^#[0-9a-f]{6}$/i;
const colourOr = (v: unknown, fallback: string | null) => (v === null ? null : typeof v === "string" && HEX.test(v) ? v : fallback);

function stored(): Partial<WorldLookState> {
  try {
    const raw = localStorage.getItem(STORAGE_KEY);
    if (!raw) return {};
    const v = JSON.parse(raw) as Record<string, unknown>;
    return {
      floorColor: colourOr(v.floorColor, null),
      floorSynced: v.floorSynced !== false,
      workerColor: colourOr(v.workerColor, null),
      workerSynced: v.workerSynced !== false,
    };
  } catch {
    return {};
  }
}

export const useWorldLookStore = create<WorldLookState>((set, get) => ({
  look: null,
  floorColor: null,
  floorSynced: true,
  workerColor: null,
  workerSynced: true,
  ...stored(),
  hydrate: (look) => {
    set({ look: look ?? null });
    if (look && typeof look === "object") get().apply(look as WorldLookFields);
  },
  apply: (f) => {
    const s = get();
    const next = {
      floorColor: f.floor_color !== undefined ? colourOr(f.floor_color, s.floorColor) : s.floorColor,
      floorSynced: typeof f.floor_synced === "boolean" ? f.floor_synced : s.floorSynced,
      workerColor: f.worker_color !== undefined ? colourOr(f.worker_color, s.workerColor) : s.workerColor,
      workerSynced: typeof f.worker_synced === "boolean" ? f.worker_synced : s.workerSynced,
    };
    set(next);
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(next));
    } catch {
      /* storage full or off: the look still applies for this session */
    }
    if (next.workerColor) registerTheme(WORKER_THEME_ID, themeFromColor(next.workerColor));
  },
}));
