// What the Console's Activity section reads: the short log of helper and routine movements, the
// routines running now, and the stage of the main companion's current work.
import { create } from "zustand";

export const PROCESS_STAGES = [
  { key: "define", name: "Define", line: "Shaping the question", orb: "shaping", color: "#FFD166" },
  { key: "discover", name: "Discover", line: "Looking around", orb: "searching", color: "#4FB3FF" },
  { key: "analyze", name: "Analyze", line: "Working it through", orb: "solving", color: "#B36BFF" },
  { key: "synthesize", name: "Synthesize", line: "Putting it together", orb: "weaving", color: "#2DD4BF" },
  { key: "validate", name: "Validate", line: "Checking it holds", orb: "connecting", color: "#34d17a" },
  { key: "decide", name: "Decide", line: "Settling on an answer", orb: "composing", color: "#FF6D00" },
] as const;
export const PROCESS_STAGE_COUNT = 6;
const DISCOVER = 1;
const SYNTHESIZE = 3;

export interface ActivityEntry {
  id: string;
  at: number;
  verb: string;
  text: string;
  stage: number | null;
}

const LOG_LIMIT = 24;

export const useActivityLogStore = create<{
  entries: ActivityEntry[];
  push: (e: ActivityEntry) => void;
  pushMany: (e: ActivityEntry[]) => void;
  clear: () => void;
}>((set, get) => ({
  entries: [],
  push: (e) => get().pushMany([e]),
  pushMany: (list) => {
    const held = new Set(get().entries.map((e) => e.id));
    const fresh = list.filter((e) => {
      if (held.has(e.id)) return false;
      held.add(e.id);
      return true;
    });
    if (fresh.length > 0) set((s) => ({ entries: [...s.entries, ...fresh].slice(-LOG_LIMIT) }));
  },
  clear: () => set({ entries: [] }),
}));

export const useRoutineRunStore = create<{
  running: Record<string, number>;
  start: (id: string, at: number) => void;
  end: (id: string) => void;
}>((set, get) => ({
  running: {},
  start: (id, at) => {
    if (id in get().running) return;
    set((s) => ({ running: { ...s.running, [id]: at } }));
  },
  end: (id) => {
    if (!(id in get().running)) return;
    set((s) => {
      const next = { ...s.running };
      delete next[id];
      return { running: next };
    });
  },
}));

const clampStage = (n: number) => Math.max(0, Math.min(PROCESS_STAGE_COUNT - 1, Math.round(n)));

export const useProcessStageStore = create<{
  stage: number | null;
  taskId: string | null;
  changedAt: number;
  setStage: (taskId: string, stage: number) => void;
  advanceTo: (taskId: string, stage: number) => void;
  clear: (taskId?: string) => void;
}>((set, get) => ({
  stage: null,
  taskId: null,
  changedAt: 0,
  setStage: (taskId, stage) => set({ taskId, stage: clampStage(stage), changedAt: Date.now() }),
  advanceTo: (taskId, stage) => {
    const s = get();
    const v = clampStage(stage);
    if (s.taskId === taskId && s.stage !== null && v <= s.stage) return;
    set({ taskId, stage: v, changedAt: Date.now() });
  },
  clear: (taskId) => {
    if (taskId !== undefined && get().taskId !== taskId) return;
    set({ stage: null, taskId: null, changedAt: Date.now() });
  },
}));

export interface WorkSnapshot {
  workersOut: string[];
  workersReturning: string[];
  routinesRunning: Array<{ id: string; name: string }>;
}

function cutAtWord(text: string, max: number): string {
  if (text.length <= max) return text;
  const cut = text.slice(0, max - 1);
  const at = cut.lastIndexOf(" ");
  return `${(at > 0 ? cut.slice(0, at) : cut).trimEnd()}…`;
}

export function diffWorkSnapshot(prev: WorkSnapshot, next: WorkSnapshot, at: number): ActivityEntry[] {
  const out: ActivityEntry[] = [];
  const newOut = next.workersOut.filter((id) => !prev.workersOut.includes(id));
  if (newOut.length > 0)
    out.push({
      id: `worker-out-${newOut[0]}`,
      at,
      verb: "Help out",
      text: newOut.length === 1 ? "one set off to gather" : `${newOut.length} set off to gather`,
      stage: DISCOVER,
    });
  const newBack = next.workersReturning.filter((id) => !prev.workersReturning.includes(id));
  if (newBack.length > 0)
    out.push({
      id: `worker-back-${newBack[0]}`,
      at,
      verb: "Help back",
      text: newBack.length === 1 ? "with what it found" : `${newBack.length} with what they found`,
      stage: SYNTHESIZE,
    });
  const before = new Set(prev.routinesRunning.map((r) => r.id));
  const after = new Set(next.routinesRunning.map((r) => r.id));
  for (const r of next.routinesRunning)
    if (!before.has(r.id))
      out.push({ id: `routine-start-${r.id}-${at}`, at, verb: "Routine started", text: cutAtWord(r.name, 96), stage: null });
  for (const r of prev.routinesRunning)
    if (!after.has(r.id))
      out.push({ id: `routine-end-${r.id}-${at}`, at, verb: "Routine finished", text: cutAtWord(r.name, 96), stage: null });
  return out;
}

export const isWorkerEntry = (e: ActivityEntry) => ["worker-out-", "worker-back-", "wstep-", "wfail-"].some((p) => e.id.startsWith(p));

export function waitingHelpersText(n: number): string {
  return n === 1 ? "1 more helper waiting · it starts as another comes back" : `${n} more helpers waiting · they start as others come back`;
}
