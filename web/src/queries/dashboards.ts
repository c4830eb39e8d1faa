// One card dashboard, its saves, and the data its widgets and blocks read.
import { conversations, dashboards, files, helpers, integrations, knowledge, system, tasks } from "../api/catalogue";
import { apiFetch, apiPath, userMessage } from "../api/client";
import { anything, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { dashboard } from "./workspace";

const maybeText = optional(nullable(text));
const maybeNumber = optional(nullable(number));

export const dashboardCard = record({
  id: text,
  type: text,
  title: maybeText,
  x: maybeNumber,
  y: maybeNumber,
  w: maybeNumber,
  h: maybeNumber,
  config: optional(nullable(record({}))),
});
export type DashboardCard = ShapeOf<typeof dashboardCard>;

const fullDashboard = record({ ...dashboardFields(), cards: optional(anything) });
function dashboardFields() {
  return { id: text, name: text, icon: maybeText, view_type: maybeText, knowledge_entry_id: maybeText };
}

export interface DashboardRecord {
  id: string;
  name: string;
  icon?: string | null;
  view_type?: string | null;
  knowledge_entry_id?: string | null;
  cards: DashboardCard[];
}

/** A dashboard as the card view reads it: cards that are not a list count as none. */
function asCardDashboard(value: unknown): DashboardRecord {
  const d = parse(fullDashboard, value, "dashboard");
  const cards = Array.isArray(d.cards) ? parse(list(dashboardCard), d.cards, "dashboard.cards") : [];
  return { ...d, cards };
}

export const getDashboard = async (id: string) => asCardDashboard(await dashboards.get(id));
export const listDashboardRecords = async () =>
  (parse(list(fullDashboard), await dashboards.list(), "dashboards") as unknown[]).map(asCardDashboard);
/** The saved record, or null for an empty reply. */
export async function saveCards(id: string, cards: readonly DashboardCard[]): Promise<DashboardRecord | null> {
  const reply = await dashboards.updateCards(id, cards);
  return reply ? asCardDashboard(reply) : null;
}
export async function saveIcon(id: string, icon: string): Promise<DashboardRecord | null> {
  const reply = await dashboards.update(id, { icon });
  return reply ? asCardDashboard(reply) : null;
}
export const deleteDashboard = (id: string) => dashboards.delete(id);
export { dashboard };
export { companionsQuery } from "./companions";

// ---------------------------------------------------------------- data collections

export const dataRecord = record({
  id: text,
  collection_id: maybeText,
  external_id: maybeText,
  data: record({}),
  position: maybeNumber,
  created_at: maybeText,
  updated_at: maybeText,
});

/** Loads what a binding's path names; system metric sets become one record. */
export async function loadBinding(req: { kind: "system"; name: string; path: string } | { kind: "collection"; path: string }) {
  if (req.kind === "system") {
    const reply = parse(record({ metrics: optional(nullable(record({}))) }), await apiFetch<unknown>(req.path), "metrics");
    const now = new Date().toISOString();
    return {
      records: [
        { id: req.name, collection_id: "", external_id: null, data: reply.metrics ?? {}, position: 0, created_at: now, updated_at: now },
      ],
      total: 1,
    };
  }
  const reply = parse(
    record({ records: optional(nullable(list(dataRecord))), total: maybeNumber }),
    await apiFetch<unknown>(req.path),
    "records",
  );
  return { records: reply.records ?? [], total: reply.total ?? (reply.records ?? []).length };
}

export const bindingFailure = (e: unknown, system: boolean) =>
  userMessage(e, system ? "Couldn't load system metrics." : "Couldn't load this data.");

export const patchRecord = (id: string, data: Record<string, unknown>) =>
  apiFetch<unknown>(apiPath`/data-records/${id}`, { method: "PATCH", body: JSON.stringify({ data }) });

// ---------------------------------------------------------------- widget feeds

const taskRow = record({
  id: maybeText,
  correlation_id: maybeText,
  title: maybeText,
  helper_name: maybeText,
  task_type: maybeText,
  status: maybeText,
  started_at: maybeText,
  completed_at: maybeText,
  error_summary: maybeText,
});
export type TaskRow = ShapeOf<typeof taskRow>;

/** The cloud's task list; a failure is an empty list, as the task widgets show it. */
export async function listTasks(limit?: number): Promise<TaskRow[]> {
  try {
    const raw = await (limit ? apiFetch<unknown>(`/tasks?limit=${limit}`) : tasks.list());
    const rows = Array.isArray(raw) ? raw : ((raw as { tasks?: unknown } | null)?.tasks ?? []);
    return parse(list(taskRow), rows, "tasks");
  } catch {
    return [];
  }
}

const conversationRow = record({
  id: text,
  title: maybeText,
  message_count: maybeNumber,
  last_message_at: maybeText,
  updated_at: maybeText,
});
export type ConversationRow = ShapeOf<typeof conversationRow>;
export async function activeConversations(limit?: number): Promise<ConversationRow[]> {
  const raw = await conversations.list(limit ? { status: "active", limit } : { status: "active" });
  const rows = Array.isArray(raw) ? raw : ((raw as { conversations?: unknown } | null)?.conversations ?? []);
  return parse(list(conversationRow), rows, "conversations");
}

const knowledgeRow = record({ id: text, title: maybeText, summary: maybeText, entry_type: maybeText });
export type KnowledgeRow = ShapeOf<typeof knowledgeRow>;
export async function recentKnowledge(query: Record<string, unknown>): Promise<KnowledgeRow[]> {
  const raw = await knowledge.list(query);
  const rows = Array.isArray(raw) ? raw : ((raw as { entries?: unknown } | null)?.entries ?? []);
  return parse(list(knowledgeRow), rows, "knowledge");
}

const helperRow = record({
  id: text,
  name: text,
  role: maybeText,
  status: maybeText,
  color: maybeText,
  agent_type: maybeText,
  is_orchestrator: optional(anything),
});
export type HelperFeedRow = ShapeOf<typeof helperRow>;
export const companionFeed = async () => parse(list(helperRow), await helpers.list(), "helpers");

export const connectionsForWidget = async () =>
  parse(
    list(record({ id: text, provider: maybeText, composio_toolkit: maybeText, status: maybeText })),
    await integrations.list(),
    "integrations",
  );

/** The cloud's health: always an answer, a failed check reading as not connected. */
export async function healthCheck(): Promise<{ connected: boolean }> {
  try {
    const reply = (await system.health()) as { status?: unknown } | null;
    return { connected: reply?.status === "ok" };
  } catch {
    return { connected: false };
  }
}

const taskMetricsShape = record({ metrics: optional(nullable(record({ inflight_count: maybeNumber, completed_count: maybeNumber }))) });
/** The companions and the done count together, for the activity block; either failing fails both. */
export async function companionActivity(): Promise<{ helpers: HelperFeedRow[]; completed: number }> {
  const [rows, metrics] = await Promise.all([companionFeed(), apiFetch<unknown>("/data-catalog/system/tasks")]);
  return { helpers: rows, completed: parse(taskMetricsShape, metrics, "metrics").metrics?.completed_count ?? 0 };
}

const uploadedFile = record({ id: text, name: maybeText });
/** Sends one file to the user's uploads; the reply names the stored file. */
export async function uploadShelfFile(bytes: Uint8Array, name: string): Promise<ShapeOf<typeof uploadedFile>> {
  return parse(uploadedFile, await files.upload<unknown>(new File([bytes as BlobPart], name)), "upload");
}
