// The cloud calls of the companion views: the team chart and its configuration, the Console and
// the Brain. Every reply is checked before a view reads it; a reply of another shape is the
// query's error, which the views show as their failure state.
import {
  activeContext,
  files,
  helpers,
  integrations,
  knowledge,
  library,
  memory,
  memoryGraph,
  search,
  skillPacks,
  user,
  voices,
} from "../api/catalogue";
import { ApiError, apiFetch } from "../api/client";
import { localAppIcon as nativeLocalAppIcon } from "../native/commands";
import { boolean, dictionary, either, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const maybeText = optional(nullable(text));
const maybeBool = optional(nullable(boolean));
const maybeNumber = optional(nullable(number));

/** Accepts either a bare list or a record holding the list under `key`. */
function listOrField<T>(item: Parameters<typeof list<T>>[0], key: string) {
  return async (reply: unknown, root: string): Promise<T[]> => {
    const r = parse(either(list(item), record({ [key]: optional(nullable(list(item))) })), reply, root) as
      T[] | Record<string, T[] | null | undefined>;
    return Array.isArray(r) ? r : (r[key] ?? []);
  };
}

export { companion as helperRecord, companionsQuery as helpersQuery, HELPERS_KEY, type Companion as HelperRecord } from "./companions";
import { companion as helperRecord, companionsQuery as helpersQuery } from "./companions";

export const archivedHelpersQuery = catalogueQuery({
  key: () => ["helpers", "archived"],
  call: async () => listOrField(helperRecord, "helpers")(await helpers.list({ archived: true }), "helpers"),
  shape: list(helperRecord),
  root: "helpers",
});

export const helperQuery = catalogueQuery({
  key: (id: string) => ["helper", id],
  call: (id: string) => helpers.get(id),
  shape: helperRecord,
  root: "helper",
});

export interface SwarmAgent {
  slug: string;
  name: string;
  role: string;
  model: string;
  status: "working" | "idle" | "offline";
  last_heartbeat: string | null;
  session_id: null;
  recent_event_count_1h: number;
}

/** The companion list as agents; any failure gives nothing. */
export async function readSwarmAgents(): Promise<{ agents: SwarmAgent[]; timestamp: string } | null> {
  try {
    const list = await helpersQuery.fetch();
    return {
      agents: list.map((h) => ({
        slug: h.name.toLowerCase(),
        name: h.name,
        role: h.role ?? "",
        model: "claude",
        status: h.status === "working" ? "working" : h.status === "active" || h.status === "idle" ? "idle" : "offline",
        last_heartbeat: h.updated_at ?? null,
        session_id: null,
        recent_event_count_1h: 0,
      })),
      timestamp: new Date().toISOString(),
    };
  } catch {
    return null;
  }
}

export const companionCloud = {
  create: async (fields: Record<string, unknown>) => parse(record({ id: maybeText }), (await helpers.add(fields)) ?? {}, "helper"),
  update: (id: string, fields: Record<string, unknown>) => helpers.update(id, fields),
  archive: (id: string) => helpers.remove(id),
  restore: (id: string) => helpers.restore(id),
  deleteForGood: (id: string) => helpers.permanentDelete(id),
  reassign: (id: string, parent: string) => helpers.reassignBot(id, parent),
  reportFocus: (focusPath: string) => activeContext.update({ focus_type: "conversation", focus_path: focusPath }),
  savePreferences: (fields: Record<string, unknown>) => user.updatePreferences(fields),
};

/** The reply's own sentence when it carries one. */
export function replyDetail(error: unknown): string | null {
  return error instanceof ApiError ? error.detail : null;
}

// Custom configuration of a custom companion.
export const customConfig = record({
  model_preset: maybeText,
  rules: optional(nullable(list(text))),
  integrations: optional(nullable(record({ mode: maybeText, enabled: optional(nullable(list(text))) }))),
  governance: optional(nullable(record({ always_ask: maybeBool }))),
});
export type CustomConfig = ShapeOf<typeof customConfig>;

export const customConfigQuery = catalogueQuery({
  key: (id: string) => ["custom-config", id],
  call: (id: string) => helpers.getCustomConfig(id),
  shape: customConfig,
  root: "custom-config",
});
export const updateCustomConfig = async (id: string, fields: Record<string, unknown>) =>
  parse(customConfig, await helpers.updateCustomConfig(id, fields), "custom-config");

export {
  catalogQuery as toolkitCatalogQuery,
  connection as connectionRecord,
  integrationsQuery as connectionsQuery,
  type Connection as ConnectionRecord,
  type ToolkitRecord as ToolkitEntry,
} from "./integrations";
export async function connectService(toolkitId: string): Promise<Record<string, unknown>> {
  return parse(
    record({ auth_url: maybeText, redirect_url: maybeText, url: maybeText }),
    (await integrations.connect(toolkitId)) ?? {},
    "connect",
  );
}

// Skill packs.
export { skillPack as packRecord, skillPacksQuery as packsQuery, type SkillPack as PackRecord } from "./skills";
export const packCloud = {
  create: async (fields: Record<string, unknown>) =>
    parse(record({ id: maybeText }), (await skillPacks.create(fields)) ?? {}, "skill pack"),
  assign: (packId: string, helperId: string) => skillPacks.assign(packId, helperId),
  unassign: (packId: string, helperId: string) => skillPacks.unassign(packId, helperId),
};

// Learned memories.
export const memoryRecord = record({
  id: text,
  helper_id: maybeText,
  content: maybeText,
  confidence: maybeNumber,
  learned_at: maybeText,
  user_can_forget: maybeBool,
});
export const memoriesQuery = catalogueQuery({
  key: (helperId: string) => ["memories", helperId],
  call: async (_helperId: string) => listOrField(memoryRecord, "memories")(await memory.list(), "memories"),
  shape: list(memoryRecord),
  root: "memories",
});
export const forgetMemory = (id: string) => memory.forget(id);

// Voices.
export const voiceRecord = record({ id: text, name: maybeText, desc: maybeText, gender: maybeText });
export const voicesQuery = catalogueQuery({
  key: () => ["voices"],
  call: async () => listOrField(voiceRecord, "voices")(await voices.list(), "voices"),
  shape: list(voiceRecord),
  root: "voices",
});
/** The preview's MP3 as Base64, or null when the reply has none. */
export async function previewVoice(voiceId: string, agentName: string, signal?: AbortSignal): Promise<string | null> {
  const q = new URLSearchParams({ voice_id: voiceId, agent_name: agentName });
  const reply = await apiFetch<unknown>(`/voices/preview?${q.toString()}`, { method: "POST", signal });
  const r = parse(record({ audio_base64: maybeText }), reply ?? {}, "preview");
  return r.audio_base64 || null;
}

// The Console.
export { recurringTasksQuery as routinesQuery, type RecurringTask as RoutineRecord } from "./automations";
export { appGrantsQuery, machineAccessQuery, machineCompanionsQuery, type AppGrantRecord } from "./machineAccess";

/** One icon per bundle id, asked all at once; failures and empty answers give no icon. */
export const appIconsQuery = catalogueQuery({
  key: (ids: readonly string[]) => ["local-app-icons", ...ids],
  call: async (ids: readonly string[]) => {
    const out: Record<string, string> = {};
    await Promise.all(
      ids.map(async (id) => {
        try {
          const v = await nativeLocalAppIcon(id);
          if (typeof v === "string" && v !== "") out[id] = v;
        } catch {
          /* no icon */
        }
      }),
    );
    return out;
  },
  shape: dictionary(text),
});

export const companionReportsQuery = catalogueQuery({
  key: (helperId: string) => ["library-reports", helperId],
  call: async (helperId: string) =>
    listOrField(record({ id: text, is_open: maybeBool }), "reports")(await library.reports({ helper_id: helperId, limit: 40 }), "reports"),
  shape: list(record({ id: text, is_open: maybeBool })),
});
export const artifactsListQuery = catalogueQuery({
  key: () => ["library-artifacts-list"],
  call: async () =>
    listOrField(record({ id: text, report_ids: optional(nullable(list(text))) }), "artifacts")(
      await library.artifacts({ limit: 60 }),
      "artifacts",
    ),
  shape: list(record({ id: text, report_ids: optional(nullable(list(text))) })),
});
export { libraryOverviewQuery as overviewQuery } from "./library";

// The Brain.
export const graphNode = record({
  id: text,
  type: maybeText,
  label: maybeText,
  x: maybeNumber,
  y: maybeNumber,
  z: maybeNumber,
  level: maybeNumber,
  cluster_id: maybeText,
  summary: maybeText,
  payload_type: maybeText,
  payload_id: maybeText,
  created_at: maybeText,
});
export type GraphNodeRecord = ShapeOf<typeof graphNode>;
const graphEdge = record({ src: text, dst: text });
export type GraphSnapshot =
  { state: "seeding" } | { state: "ready"; nodes: GraphNodeRecord[]; edges: Array<{ src: string; dst: string }>; count: number };

export async function fetchMemoryGraph(): Promise<GraphSnapshot> {
  const reply = await memoryGraph.snapshot();
  if (reply && typeof reply === "object" && (reply as { state?: unknown }).state === "seeding") return { state: "seeding" };
  const r = parse(
    record({
      nodes: list(graphNode),
      edges: optional(nullable(list(graphEdge))),
      counts: optional(nullable(record({ nodes: maybeNumber }))),
    }),
    reply,
    "memory-graph",
  );
  return { state: "ready", nodes: r.nodes, edges: r.edges ?? [], count: r.counts?.nodes ?? r.nodes.length };
}

export const nodeDetailQuery = catalogueQuery({
  key: (id: string) => ["memory-graph-node", id],
  call: (id: string) => memoryGraph.node(id),
  shape: record({
    snippet: maybeText,
    neighbours: optional(
      nullable(list(record({ id: text, type: maybeText, label: maybeText, payload_type: maybeText, payload_id: maybeText }))),
    ),
  }),
});

export const searchQuery = catalogueQuery({
  key: (q: string) => ["global-search", q, "all"],
  call: async (q: string) =>
    (await parse(record({ results: optional(nullable(list(record({ node_id: text })))) }), await search.query(q), "search")).results ?? [],
  shape: list(record({ node_id: text })),
});

export const folderRecord = record({ id: text, name: text, color: maybeText, parent_folder_id: maybeText, sort_order: maybeNumber });
export type FolderRecord = ShapeOf<typeof folderRecord>;
export const fileRecord = record({
  id: text,
  name: maybeText,
  mime_type: maybeText,
  size_bytes: maybeNumber,
  created_at: maybeText,
  source: maybeText,
  knowledge_folder_id: maybeText,
  sort_order: maybeNumber,
});
export type FileRecord = ShapeOf<typeof fileRecord>;
export const entryRecord = record({
  id: text,
  title: maybeText,
  word_count: maybeNumber,
  created_at: maybeText,
  updated_at: maybeText,
  folder_id: maybeText,
  entry_type: maybeText,
  archived: maybeBool,
  sort_order: maybeNumber,
});

export const explorerFoldersQuery = catalogueQuery({
  key: (version: number) => ["knowledge-folders", version],
  call: async (_v: number) => listOrField(folderRecord, "folders")(await knowledge.listFolders(), "folders"),
  shape: list(folderRecord),
});
export const explorerFilesQuery = catalogueQuery({
  key: (version: number) => ["files", "all", version],
  call: async (_v: number) => listOrField(fileRecord, "files")(await files.list({ limit: 500 }), "files"),
  shape: list(fileRecord),
});
export const explorerEntriesQuery = catalogueQuery({
  key: (version: number) => ["knowledge-entries", version],
  call: async (_v: number) => listOrField(entryRecord, "entries")(await knowledge.list({ limit: 1000 }), "entries"),
  shape: list(entryRecord),
});

export const explorerCloud = {
  createFolder: async (name: string, parent: string | null) =>
    parse(record({ id: text }), await knowledge.createFolder({ name, parent_folder_id: parent }), "folder"),
  renameFolder: (id: string, name: string) => knowledge.updateFolder(id, { name }),
  moveFolder: (id: string, parent: string | null) => knowledge.updateFolder(id, { parent_folder_id: parent }),
  deleteFolder: (id: string) => knowledge.deleteFolder(id),
  renameEntry: (id: string, title: string) => knowledge.update(id, { title }),
  moveEntry: (id: string, folder: string | null) => knowledge.update(id, { folder_id: folder }),
  renameFile: (id: string, name: string) => files.update(id, { name }),
  moveFile: (id: string, folder: string | null) => files.moveToFolder(id, folder),
};
