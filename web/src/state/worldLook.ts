// The account's floor and worker colours as the world and the backdrops use them. The record
// follows the account (replaced at every session restore) and is cached locally so that the
// backdrops can show it before the cloud answers.
import { create } from "zustand";
import { registerTheme, themeFromColor } from "./orbTheme";

export const WORLD_LOOK_KEY = "corvu_world_look";
export const WORKER_THEME_ID = "worker";

export interface WorldLook {
  floorColor: string | null;
  floorSynced: boolean;
  workerColor: string | null;
  workerSynced: boolean;
}

/** The wire form of the account preference `world_look`. */
export interface WorldLookRecord {
  floor_color?: string | null;
  floor_synced?: boolean;
  worker_color?: string | null;
  worker_synced?: boolean;
}

const DEFAULTS: WorldLook = { floorColor: null, floorSynced: true, workerColor: null, workerSynced: true };

function fromRecord(r: unknown): WorldLook {
  if (!r || typeof r !== "object" || Array.isArray(r)) return { ...DEFAULTS };
  const o = r as Record<string, unknown>;
  const colour = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return {
    floorColor: colour(o.floor_color),
    floorSynced: typeof o.floor_synced === "boolean" ? o.floor_synced : true,
    workerColor: colour(o.worker_color),
    workerSynced: typeof o.worker_synced === "boolean" ? o.worker_synced : true,
  };
}

function toRecord(s: WorldLook): WorldLookRecord {
  return { floor_color: s.floorColor, floor_synced: s.floorSynced, worker_color: s.workerColor, worker_synced: s.workerSynced };
}

function registerWorker(s: WorldLook): void {
  if (s.workerColor) registerTheme(WORKER_THEME_ID, themeFromColor(s.workerColor));
}

function store(record: WorldLookRecord | null): void {
  try {
    if (record) localStorage.setItem(WORLD_LOOK_KEY, JSON.stringify(record));
    else localStorage.removeItem(WORLD_LOOK_KEY);
  } catch {
    /* the cache is a convenience */
  }
}

function cached(): WorldLook {
  try {
    const raw = localStorage.getItem(WORLD_LOOK_KEY);
    return raw ? fromRecord(JSON.parse(raw)) : { ...DEFAULTS };
  } catch {
    return { ...DEFAULTS };
  }
}

interface WorldLookState extends WorldLook {
  hydrate: (record: unknown) => void;
  apply: (partial: WorldLookRecord) => void;
}

export const useWorldLookStore = create<WorldLookState>((set, get) => {
  const initial = cached();
  registerWorker(initial);
  return {
    ...initial,
    hydrate: (record) => {
      const next = fromRecord(record);
      registerWorker(next);
      const isRecord = !!record && typeof record === "object" && !Array.isArray(record);
      store(isRecord ? toRecord(next) : null);
      set(next);
    },
    apply: (partial) => {
      const s = get();
      const has = (k: keyof WorldLookRecord) => Object.prototype.hasOwnProperty.call(partial, k);
      const merged: WorldLookRecord = {
        floor_color: has("floor_color") ? (partial.floor_color ?? null) : s.floorColor,
        floor_synced: partial.floor_synced ?? s.floorSynced,
        worker_color: has("worker_color") ? (partial.worker_color ?? null) : s.workerColor,
        worker_synced: partial.worker_synced ?? s.workerSynced,
      };
      const next = fromRecord(merged);
      registerWorker(next);
      store(merged);
      set(next);
    },
  };
});

/** The fields a change names, in the account preference's wire form. */
export type WorldLookFields = WorldLookRecord;
