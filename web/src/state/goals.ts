// What the user is working toward: goals with a hand-set progress and the cloud's suggestions or
// setup recommendations. Changes show at once; a progress save goes out 400 ms after the last
// move, and a save the cloud refuses puts that one goal back and says so.
import { create } from "zustand";
import { goals as goalsApi, integrations } from "../api/catalogue";
import { useNotificationStore } from "./notifications";

export interface Suggestion {
  task: string;
  why?: string | null;
  started_at?: string | null;
}
export interface SetupRec {
  kind: string;
  toolkit?: string | null;
  label: string;
  done_at?: string | null;
}

export interface Goal {
  id: string;
  title: string;
  progress: number;
  createdAt: number;
  fromOnboarding: boolean;
  suggestions: Suggestion[];
  suggestedAt: number | null;
  setupRecs: SetupRec[];
  setupRecsAt: number | null;
  pending: boolean;
  suggesting: boolean;
}

export type GoalsStatus = "idle" | "loading" | "ready" | "error";

const parseMs = (v: unknown): number | null => {
  if (typeof v !== "string") return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : null;
};

export const clampProgress = (v: number) => Math.max(0, Math.min(100, Math.round(Number.isFinite(v) ? v : 0)));

const asSuggestion = (v: unknown): Suggestion | null => {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  if (typeof r.task !== "string") return null;
  return {
    task: r.task,
    why: typeof r.why === "string" ? r.why : null,
    started_at: typeof r.started_at === "string" ? r.started_at : null,
  };
};
const asRec = (v: unknown): SetupRec | null => {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  if (typeof r.label !== "string") return null;
  return {
    kind: typeof r.kind === "string" ? r.kind : "",
    toolkit: typeof r.toolkit === "string" ? r.toolkit : null,
    label: r.label,
    done_at: typeof r.done_at === "string" ? r.done_at : null,
  };
};

/** A cloud goal as the store keeps it; null for a record without an id or title. */
export function normalizeGoal(v: unknown, now = Date.now()): Goal | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== "string" || typeof r.title !== "string") return null;
  return {
    id: r.id,
    title: r.title,
    progress: clampProgress(typeof r.progress === "number" ? r.progress : 0),
    createdAt: parseMs(r.created_at) ?? now,
    fromOnboarding: r.source === "onboarding",
    suggestions: Array.isArray(r.suggestions) ? r.suggestions.map(asSuggestion).filter((s): s is Suggestion => s !== null) : [],
    suggestedAt: parseMs(r.suggestions_at),
    setupRecs: Array.isArray(r.setup_recs) ? r.setup_recs.map(asRec).filter((s): s is SetupRec => s !== null) : [],
    setupRecsAt: parseMs(r.setup_recs_at),
    pending: false,
    suggesting: false,
  };
}

export function progressWord(p: number): string {
  if (p >= 100) return "Done";
  if (p >= 80) return "Almost there";
  if (p >= 50) return "Past halfway";
  if (p >= 1) return "Underway";
  return "Just set";
}

/** A slider key's new value, or null for a key the slider does not take. */
export function progressForKey(value: number, key: string, shift: boolean): number | null {
  const step = shift ? 10 : 5;
  if (key === "ArrowRight" || key === "ArrowUp") return clampProgress(value + step);
  if (key === "ArrowLeft" || key === "ArrowDown") return clampProgress(value - step);
  if (key === "Home") return 0;
  if (key === "End") return 100;
  return null;
}

export const progressFromFraction = (f: number) => clampProgress(Math.round((f * 100) / 5) * 5);

const SAVE_DELAY_MS = 400;
const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
/** Per goal, the progress the cloud last accepted (the value a refused save goes back to). */
const savedProgress = new Map<string, number>();
let pendingCounter = 0;
let loading = false;

function fail(action: string): void {
  const now = Date.now();
  useNotificationStore.getState().push({
    id: `goal-failure-${now}-${Math.random().toString(36).slice(2, 8)}`,
    type: "failure",
    agentName: "System",
    summary: `Couldn't ${action}. Nothing was changed — try again.`,
    timestamp: new Date(now).toISOString(),
  });
}

function chat(message: string): void {
  window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: "corvu", message } }));
}

/** Accepts the sign-in address only when it is https (or http on the loopback host) without credentials. */
export function safeSignInAddress(text: unknown): string | null {
  if (typeof text !== "string" || text === "") return null;
  try {
    const u = new URL(text);
    if (u.username || u.password || !u.hostname) return null;
    if (u.protocol === "https:") return u.href;
    if (u.protocol === "http:" && (u.hostname === "localhost" || u.hostname === "127.0.0.1")) return u.href;
    return null;
  } catch {
    return null;
  }
}

interface GoalsState {
  goals: Goal[];
  status: GoalsStatus;
  adding: boolean;
  setAdding: (v: boolean) => void;
  load: () => Promise<void>;
  add: (text: string) => Promise<Goal | null>;
  setProgress: (id: string, value: number) => void;
  remove: (id: string) => Promise<void>;
  suggestAgain: (id: string) => Promise<void>;
  startSuggestion: (id: string, index: number) => Promise<void>;
  startRec: (id: string, index: number) => Promise<void>;
}

export const useGoalsStore = create<GoalsState>((set, get) => {
  const replace = (id: string, reply: unknown) => {
    const g = normalizeGoal(reply);
    if (!g) return;
    savedProgress.set(g.id, g.progress);
    set((s) => ({ goals: s.goals.map((x) => (x.id === id ? g : x)) }));
  };
  const edit = (id: string, f: (g: Goal) => Goal) => set((s) => ({ goals: s.goals.map((x) => (x.id === id ? f(x) : x)) }));

  return {
    goals: [],
    status: "idle",
    adding: false,
    setAdding: (v) => set({ adding: v }),
    load: async () => {
      if (loading) return;
      loading = true;
      if (get().goals.length === 0) set({ status: "loading" });
      try {
        const reply: unknown = await goalsApi.list();
        const list = Array.isArray(reply)
          ? reply
          : reply && typeof reply === "object" && Array.isArray((reply as { goals?: unknown }).goals)
            ? (reply as { goals: unknown[] }).goals
            : null;
        if (!list) throw new Error("The goals reply is not a list.");
        const server = list.map((g) => normalizeGoal(g)).filter((g): g is Goal => g !== null);
        for (const g of server) savedProgress.set(g.id, g.progress);
        const titles = new Set(server.map((g) => g.title.toLowerCase()));
        const kept = get().goals.filter((g) => g.pending && !titles.has(g.title.toLowerCase()));
        set({ goals: [...server, ...kept], status: "ready" });
      } catch {
        set({ status: "error" });
      } finally {
        loading = false;
      }
    },
    add: async (text) => {
      const title = text.replace(/\s+/g, " ").trim();
      if (!title) return null;
      const id = `pending-${++pendingCounter}`;
      const optimistic: Goal = {
        id,
        title,
        progress: 0,
        createdAt: Date.now(),
        fromOnboarding: false,
        suggestions: [],
        suggestedAt: null,
        setupRecs: [],
        setupRecsAt: null,
        pending: true,
        suggesting: false,
      };
      set((s) => ({ goals: [...s.goals, optimistic] }));
      try {
        const g = normalizeGoal(await goalsApi.create(title));
        if (!g) throw new Error("The new goal came back without an id.");
        savedProgress.set(g.id, g.progress);
        set((s) => ({
          goals: s.goals.some((x) => x.id === g.id) ? s.goals.filter((x) => x.id !== id) : s.goals.map((x) => (x.id === id ? g : x)),
        }));
        return g;
      } catch {
        set((s) => ({ goals: s.goals.filter((x) => x.id !== id) }));
        return null;
      }
    },
    setProgress: (id, value) => {
      const v = clampProgress(value);
      const goal = get().goals.find((g) => g.id === id);
      if (!goal) return;
      if (!savedProgress.has(id)) savedProgress.set(id, goal.progress);
      edit(id, (g) => ({ ...g, progress: v }));
      if (goal.pending) return;
      const t = saveTimers.get(id);
      if (t) clearTimeout(t);
      saveTimers.set(
        id,
        setTimeout(() => {
          saveTimers.delete(id);
          const now = get().goals.find((g) => g.id === id);
          if (!now) return;
          const sent = now.progress;
          goalsApi.update(id, { progress: sent }).then(
            () => savedProgress.set(id, sent),
            () => {
              // Put back only this goal, and only if nothing newer was typed since.
              const back = savedProgress.get(id) ?? 0;
              const cur = get().goals.find((g) => g.id === id);
              if (cur && cur.progress === sent && !saveTimers.has(id)) edit(id, (g) => ({ ...g, progress: back }));
              fail("save the goal's progress");
            },
          );
        }, SAVE_DELAY_MS),
      );
    },
    remove: async (id) => {
      const before = get().goals;
      const goal = before.find((g) => g.id === id);
      if (!goal) return;
      set({ goals: before.filter((g) => g.id !== id) });
      if (goal.pending) return;
      try {
        await goalsApi.remove(id);
      } catch {
        set({ goals: before });
      }
    },
    suggestAgain: async (id) => {
      edit(id, (g) => ({ ...g, suggesting: true }));
      try {
        replace(id, await goalsApi.suggestAgain(id));
      } catch {
        // keep the goal as it was
      }
      edit(id, (g) => ({ ...g, suggesting: false }));
    },
    startSuggestion: async (id, index) => {
      const goal = get().goals.find((g) => g.id === id);
      const s = goal?.suggestions[index];
      if (!goal || !s) return;
      chat(`Let's start on this for my goal "${goal.title}": ${s.task}`);
      const at = new Date().toISOString();
      edit(id, (g) => ({ ...g, suggestions: g.suggestions.map((x, i) => (i === index ? { ...x, started_at: at } : x)) }));
      try {
        replace(id, await goalsApi.update(id, { start_suggestion: index }));
      } catch {
        // the local mark stays
      }
    },
    startRec: async (id, index) => {
      const goal = get().goals.find((g) => g.id === id);
      const rec = goal?.setupRecs[index];
      if (!goal || !rec) return;
      if (rec.kind === "composio" && rec.toolkit) {
        try {
          const reply = (await integrations.connect(rec.toolkit)) as Record<string, unknown> | null;
          const address = safeSignInAddress(reply?.redirect_url) ?? safeSignInAddress(reply?.url) ?? safeSignInAddress(reply?.auth_url);
          if (address) window.open(address, "_blank", "width=560,height=720");
        } catch {
          window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "integrations" } }));
        }
      } else if (rec.kind === "machine") chat(`Set up access to this computer so you can help with my goal "${goal.title}".`);
      else chat(`Set up access to the folders and files you'll need for my goal "${goal.title}".`);
      const at = new Date().toISOString();
      edit(id, (g) => ({ ...g, setupRecs: g.setupRecs.map((x, i) => (i === index ? { ...x, done_at: at } : x)) }));
      try {
        replace(id, await goalsApi.update(id, { start_rec: index }));
      } catch {
        // the local mark stays
      }
    },
  };
});

/** Test hook: forgets timers and counters between cases. */
export function resetGoalsForTests(): void {
  for (const t of saveTimers.values()) clearTimeout(t);
  saveTimers.clear();
  savedProgress.clear();
  pendingCounter = 0;
  loading = false;
  useGoalsStore.setState({ goals: [], status: "idle", adding: false });
}
