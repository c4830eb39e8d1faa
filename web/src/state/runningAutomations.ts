// The automations running now: task id to the time it started, in milliseconds.
import { create } from "zustand";

interface RunningAutomationsState {
  running: ReadonlyMap<string, number>;
  start: (taskId: string, at?: number) => void;
  end: (taskId: string) => void;
}

export const useRunningAutomations = create<RunningAutomationsState>((set) => ({
  running: new Map(),
  start: (taskId, at = Date.now()) => set((s) => (s.running.has(taskId) ? s : { running: new Map([...s.running, [taskId, at]]) })),
  end: (taskId) =>
    set((s) => {
      if (!s.running.has(taskId)) return s;
      const next = new Map(s.running);
      next.delete(taskId);
      return { running: next };
    }),
}));
