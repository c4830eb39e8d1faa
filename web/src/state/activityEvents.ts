// The recent activity of the companions (dispatches, task updates, completions), newest last, at
// most 200: loaded once from the task list, then fed by the cloud's event stream.
import { create } from "zustand";
import { tasks } from "../api/catalogue/companions";

export interface ActivityEvent {
  id: string;
  timestamp: string;
  agent_name: string | null;
  event_type: string;
  detail: string | null;
  correlation_id: string | null;
}

export const ACTIVITY_LIMIT = 200;
export const ACTIVITY_EVENT_TYPES = [
  "agent_dispatched",
  "task_status_updated",
  "task_complete",
  "task_done",
  "task_error",
  "task_failed",
  "task_dispatch",
];

interface EventState {
  events: ActivityEvent[];
  loaded: boolean;
  /** True once the history load has ended (with or without entries). */
  historyReady: boolean;
  connect: () => Promise<void>;
  disconnect: () => void;
  push: (e: ActivityEvent) => void;
}

let seq = 0;
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** An activity entry from a stream event's data; null when it names no event type. */
export function activityFromStream(type: string, data: unknown): ActivityEvent | null {
  const d = data && typeof data === "object" && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
  const eventType = text(d.event_type) ?? type;
  if (!eventType) return null;
  return {
    id: text(d.id) ?? `stream-${Date.now()}-${++seq}`,
    timestamp: text(d.timestamp) ?? new Date().toISOString(),
    agent_name: text(d.agent_name) ?? text(d.helper_name),
    event_type: eventType,
    detail: text(d.detail) ?? (typeof d.status === "string" ? `status=${d.status}` : null),
    correlation_id: text(d.correlation_id) ?? text(d.task_id),
  };
}

export const useEventStore = create<EventState>((set, get) => ({
  events: [],
  loaded: false,
  historyReady: false,
  connect: async () => {
    if (get().loaded) return;
    set({ loaded: true });
    try {
      const reply: unknown = await tasks.list();
      const list = Array.isArray(reply)
        ? reply
        : Array.isArray((reply as { tasks?: unknown })?.tasks)
          ? (reply as { tasks: unknown[] }).tasks
          : [];
      const history = list.slice(0, 50).map((raw, i): ActivityEvent => {
        const t = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        const status = text(t.status);
        return {
          id: String(i),
          timestamp: text(t.started_at) ?? new Date().toISOString(),
          agent_name: text(t.helper_name),
          event_type: status === "completed" ? "task_complete" : status === "failed" ? "task_failed" : "task_dispatch",
          detail: text(t.title),
          correlation_id: text(t.correlation_id) ?? text(t.id),
        };
      });
      set((s) => ({ events: [...history, ...s.events].slice(-ACTIVITY_LIMIT), historyReady: true }));
    } catch {
      // No history: the stream still feeds the list.
      set({ historyReady: true });
    }
  },
  disconnect: () => set({ loaded: false }),
  push: (e) => set((s) => (s.events.some((x) => x.id === e.id) ? s : { events: [...s.events, e].slice(-ACTIVITY_LIMIT) })),
}));
