// The activity widgets' records, read from the cloud's companion and task lists. A failed
// request counts as no reply: the lists come back empty and the counts zero.
import { apiFetch } from "../api/client";

type Rec = Record<string, unknown>;

const rec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const records = (v: unknown): Rec[] => (Array.isArray(v) ? v.map(rec).filter((x): x is Rec => x !== null) : []);

/** The task list as a bare list or as `{tasks: [...]}`. */
function taskList(reply: unknown): Rec[] {
  return Array.isArray(reply) ? records(reply) : records(rec(reply)?.tasks);
}

async function quietly(path: string): Promise<unknown> {
  try {
    return await apiFetch<unknown>(path);
  } catch {
    return null;
  }
}

export interface AgentSummary {
  slug: string;
  name: string;
  role: string;
  model: "claude";
  status: "working" | "idle" | "offline";
  last_heartbeat: string | null;
  session_id: null;
  recent_event_count_1h: 0;
}

export async function fetchAgentsSummary(): Promise<{ agents: AgentSummary[]; timestamp: string } | null> {
  let reply: unknown;
  try {
    reply = await apiFetch<unknown>("/helpers");
  } catch {
    return null;
  }
  const agents = records(reply).map((h): AgentSummary => {
    const name = text(h.name) ?? text(h.agent_name) ?? "";
    const status = h.status === "working" ? "working" : h.status === "active" || h.status === "idle" ? "idle" : "offline";
    return {
      slug: name.toLowerCase(),
      name,
      role: text(h.role) ?? text(h.agent_type) ?? "companion",
      model: "claude",
      status,
      last_heartbeat: text(h.updated_at),
      session_id: null,
      recent_event_count_1h: 0,
    };
  });
  return { agents, timestamp: new Date().toISOString() };
}

export interface ActivityEvent {
  id: number;
  timestamp: string;
  agent_name: string;
  event_type: "task_complete" | "task_failed" | "task_dispatch";
  detail: string;
  correlation_id: string | null;
}

export async function fetchActivityEvents(): Promise<{ events: ActivityEvent[]; total: number; has_more: false }> {
  const events = taskList(await quietly("/tasks?limit=50")).map((t, i): ActivityEvent => ({
    id: i,
    timestamp: text(t.completed_at) ?? text(t.started_at) ?? "",
    agent_name: text(t.helper_name) ?? "Unknown",
    event_type: t.status === "completed" ? "task_complete" : t.status === "failed" ? "task_failed" : "task_dispatch",
    detail: text(t.title) ?? "",
    correlation_id: text(t.correlation_id),
  }));
  return { events, total: events.length, has_more: false };
}

const seconds = (from: string | null, to: number): number => {
  const at = from ? Date.parse(from) : NaN;
  return Number.isFinite(at) ? Math.max(0, (to - at) / 1000) : 0;
};

export async function fetchActiveTasks(): Promise<{ tasks: Rec[] }> {
  const now = Date.now();
  const tasks = taskList(await quietly("/tasks"))
    .filter((t) => t.status === "running" || t.status === "queued")
    .map((t) => ({
      correlation_id: t.correlation_id ?? null,
      agent_name: t.helper_name ?? null,
      event_type: text(t.task_type) ?? "dispatch",
      detail: t.title ?? null,
      started_at: text(t.started_at) ?? "",
      elapsed_seconds: seconds(text(t.started_at), now),
      status: t.status,
    }));
  return { tasks };
}

export async function fetchCompletedTasks(limit = 50): Promise<{ tasks: Rec[]; total_count: number }> {
  const done = taskList(await quietly(`/tasks?limit=${limit}`)).filter((t) => t.status === "completed" || t.status === "failed");
  const at = (t: Rec) => Date.parse(text(t.completed_at) ?? text(t.started_at) ?? "") || 0;
  done.sort((a, b) => at(b) - at(a));
  const tasks = done.map((t) => {
    const started = text(t.started_at);
    const completed = text(t.completed_at);
    const duration = started && completed ? seconds(started, Date.parse(completed)) : 0;
    return {
      correlation_id: t.correlation_id ?? null,
      agent_name: t.helper_name ?? null,
      detail: t.title ?? null,
      started_at: started ?? "",
      completed_at: completed ?? "",
      duration_seconds: duration,
      status: t.status === "completed" ? "complete" : "failed",
      result_summary: t.result_summary ?? null,
      error_summary: t.error_summary ?? null,
    };
  });
  return { tasks, total_count: tasks.length };
}

export async function fetchRecentErrors(): Promise<{ errors: Rec[] }> {
  const errors = taskList(await quietly("/tasks?limit=50"))
    .filter((t) => t.status === "failed" && text(t.error_summary))
    .map((t) => ({
      source: "agent_events",
      timestamp: text(t.completed_at) ?? text(t.started_at) ?? "",
      agent_name: t.helper_name ?? null,
      event_type: "task_failed",
      detail: t.error_summary,
      correlation_id: t.correlation_id ?? null,
    }));
  return { errors };
}
