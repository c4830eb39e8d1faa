// Connections to the outside and the user's automations: portals, integrations, Telegram bots,
// custom functions and webhooks, skill packs, custom integrations, recurring tasks, the tool
// audit log and local folder indexing.
import { del, get, optionalQuery, patch, post, put, queryFromRecord, seg } from "./request";
import type { BodyRecord, PathArg, QueryRecord } from "./request";

/** Raised on the window after a local folder was registered or unregistered; no payload. */
export const LOCAL_FOLDERS_CHANGED_EVENT = "corvu:local-index-folders-changed";

function announceFoldersChanged(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(LOCAL_FOLDERS_CHANGED_EVENT));
}

export const portals = {
  list: async <T = unknown>() => get<T>("/portals"),
  pending: async <T = unknown>() => get<T>("/portals/pending"),
  get: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}`),
  invite: async <T = unknown>(record: { partner_email: string; scope: unknown } & BodyRecord) => post<T>("/portals/invite", record),
  /** Read before sign-in by the invited person, hence without a token. */
  lookupInvite: async <T = unknown>(token: PathArg) => get<T>(`/portals/invite/${seg(token)}`, { noAuth: true }),
  accept: async <T = unknown>(token: PathArg, record: BodyRecord) => post<T>(`/portals/accept/${seg(token)}`, record),
  confirm: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/portals/${seg(id)}/confirm`, record),
  decline: async <T = unknown>(id: PathArg) => post<T>(`/portals/${seg(id)}/decline`),
  /** The cloud takes the scope itself as the body, not a record around it. */
  updateScope: async <T = unknown>(id: PathArg, record: { scope: unknown }) => patch<T>(`/portals/${seg(id)}/scope`, record.scope),
  close: async <T = unknown>(id: PathArg, record?: BodyRecord) => post<T>(`/portals/${seg(id)}/close`, record ?? {}),
  getAudit: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/audit`),
  getShareable: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/shareable`),
  getSharedKnowledge: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/shared/knowledge`),
  getSharedDashboards: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/shared/dashboards`),
  getSharedCanvases: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/shared/canvases`),
  getSharedConfig: async <T = unknown>(id: PathArg) => get<T>(`/portals/${seg(id)}/shared/config`),
  helperHandshake: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/portals/${seg(id)}/helper-handshake`, record),
};

export const integrations = {
  list: async <T = unknown>() => get<T>("/integrations"),
  catalog: async <T = unknown>() => get<T>("/integrations/catalog"),
  /** Answers `auth_url` for the sign-in window, or `needs_api_key`. */
  connect: async <T = unknown>(toolkit: PathArg) => get<T>(`/integrations/composio/${seg(toolkit)}/connect`),
  connectWithApiKey: async <T = unknown>(toolkit: PathArg, apiKey: string) =>
    post<T>(`/integrations/composio/${seg(toolkit)}/connect-api-key`, { api_key: apiKey }),
  disconnect: async <T = unknown>(toolkit: PathArg) => post<T>(`/integrations/composio/${seg(toolkit)}/disconnect`),
  tools: async <T = unknown>(toolkit: PathArg) => get<T>(`/integrations/${seg(toolkit)}/tools`),
  tileData: async <T = unknown>(toolkit: string, tile: string) =>
    get<T>(
      `/integrations/tile-data${optionalQuery([
        ["toolkit", toolkit],
        ["tile", tile],
      ])}`,
    ),
  setupTelegram: async <T = unknown>(record: BodyRecord) => post<T>("/integrations/telegram/setup", record),
  testTelegram: async <T = unknown>() => post<T>("/integrations/telegram/test"),
};

export interface NewTelegramBot {
  helper_id: string;
  bot_token: string;
  chat_id?: string;
}

// The cloud takes bot tokens in the query, not the body; addresses that carry one are never logged.
export const telegramBots = {
  list: async <T = unknown>() => get<T>("/integrations/telegram/bots"),
  add: async <T = unknown>(bot: NewTelegramBot) => {
    const query: Record<string, string> = { helper_id: bot.helper_id, bot_token: bot.bot_token };
    if (bot.chat_id) query.chat_id = bot.chat_id;
    return post<T>(`/integrations/telegram/bots${queryFromRecord(query)}`);
  },
  remove: async <T = unknown>(id: PathArg) => del<T>(`/integrations/telegram/bots/${seg(id)}`),
  update: async <T = unknown>(id: PathArg, query: QueryRecord) =>
    patch<T>(`/integrations/telegram/bots/${seg(id)}${queryFromRecord(query ?? {})}`),
  test: async <T = unknown>(id: PathArg) => post<T>(`/integrations/telegram/bots/${seg(id)}/test`),
  rotateToken: async <T = unknown>(id: PathArg, newToken: string) =>
    post<T>(`/integrations/telegram/bots/${seg(id)}/rotate-token${queryFromRecord({ new_token: newToken })}`),
};

export const customFunctions = {
  list: async <T = unknown>() => get<T>("/functions"),
  create: async <T = unknown>(record: BodyRecord) => post<T>("/functions", record),
  get: async <T = unknown>(id: PathArg) => get<T>(`/functions/${seg(id)}`),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/functions/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/functions/${seg(id)}`),
  run: async <T = unknown>(id: PathArg, record?: BodyRecord) => post<T>(`/functions/${seg(id)}/run`, record ?? {}),
  executions: async <T = unknown>(id: PathArg) => get<T>(`/functions/${seg(id)}/executions`),
  activate: async <T = unknown>(id: PathArg) => post<T>(`/functions/${seg(id)}/activate`),
  pause: async <T = unknown>(id: PathArg) => post<T>(`/functions/${seg(id)}/pause`),
};

export const webhooks = {
  list: async <T = unknown>() => get<T>("/webhook-integrations"),
  create: async <T = unknown>(record: BodyRecord) => post<T>("/webhook-integrations", record),
  get: async <T = unknown>(id: PathArg) => get<T>(`/webhook-integrations/${seg(id)}`),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/webhook-integrations/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/webhook-integrations/${seg(id)}`),
  test: async <T = unknown>(id: PathArg) => post<T>(`/webhook-integrations/${seg(id)}/test`),
  executions: async <T = unknown>(id: PathArg) => get<T>(`/webhook-integrations/${seg(id)}/executions`),
};

export const skillPacks = {
  list: async <T = unknown>() => get<T>("/skill-packs"),
  create: async <T = unknown>(record: BodyRecord) => post<T>("/skill-packs", record),
  get: async <T = unknown>(id: PathArg) => get<T>(`/skill-packs/${seg(id)}`),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/skill-packs/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/skill-packs/${seg(id)}`),
  addTool: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/skill-packs/${seg(id)}/tools`, record),
  updateTool: async <T = unknown>(id: PathArg, toolId: PathArg, record: BodyRecord) =>
    patch<T>(`/skill-packs/${seg(id)}/tools/${seg(toolId)}`, record),
  removeTool: async <T = unknown>(id: PathArg, toolId: PathArg) => del<T>(`/skill-packs/${seg(id)}/tools/${seg(toolId)}`),
  assign: async <T = unknown>(id: PathArg, helperId: PathArg) => post<T>(`/skill-packs/${seg(id)}/assign/${seg(helperId)}`),
  unassign: async <T = unknown>(id: PathArg, helperId: PathArg) => del<T>(`/skill-packs/${seg(id)}/assign/${seg(helperId)}`),
  toggleAssignment: async <T = unknown>(id: PathArg, helperId: PathArg, record: BodyRecord) =>
    patch<T>(`/skill-packs/${seg(id)}/assign/${seg(helperId)}`, record),
  importFromGithub: async <T = unknown>(address: string) => post<T>(`/skill-packs/import?url=${encodeURIComponent(address)}`),
  listDocuments: async <T = unknown>(id: PathArg) => get<T>(`/skill-packs/${seg(id)}/documents`),
  createDocument: async <T = unknown>(id: PathArg, record: { title: string; content: string } & BodyRecord) =>
    post<T>(`/skill-packs/${seg(id)}/documents`, record),
  getDocument: async <T = unknown>(id: PathArg, documentId: PathArg) => get<T>(`/skill-packs/${seg(id)}/documents/${seg(documentId)}`),
  updateDocument: async <T = unknown>(id: PathArg, documentId: PathArg, record: BodyRecord) =>
    patch<T>(`/skill-packs/${seg(id)}/documents/${seg(documentId)}`, record),
  removeDocument: async <T = unknown>(id: PathArg, documentId: PathArg) => del<T>(`/skill-packs/${seg(id)}/documents/${seg(documentId)}`),
  listIntegrations: async <T = unknown>(id: PathArg) => get<T>(`/skill-packs/${seg(id)}/integrations`),
  /** The pack's links become exactly this list. */
  updateIntegrations: async <T = unknown>(id: PathArg, links: unknown) => put<T>(`/skill-packs/${seg(id)}/integrations`, links),
};

export const customIntegrations = {
  list: async <T = unknown>() => get<T>("/custom-integrations"),
  create: async <T = unknown>(record: BodyRecord) => post<T>("/custom-integrations", record),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/custom-integrations/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/custom-integrations/${seg(id)}`),
  test: async <T = unknown>(id: PathArg) => post<T>(`/custom-integrations/${seg(id)}/test`),
};

export const recurringTasks = {
  create: async <T = unknown>(record: BodyRecord) => post<T>("/recurring-tasks", record),
  list: async <T = unknown>(status?: string) => get<T>(`/recurring-tasks${optionalQuery([["status", status || undefined]])}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/recurring-tasks/${seg(id)}`),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/recurring-tasks/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/recurring-tasks/${seg(id)}`),
  pause: async <T = unknown>(id: PathArg) => post<T>(`/recurring-tasks/${seg(id)}/pause`),
  resume: async <T = unknown>(id: PathArg) => post<T>(`/recurring-tasks/${seg(id)}/resume`),
  runNow: async <T = unknown>(id: PathArg) => post<T>(`/recurring-tasks/${seg(id)}/run-now`),
  listRuns: async <T = unknown>(id: PathArg, limit = 20) => get<T>(`/recurring-tasks/${seg(id)}/runs?limit=${limit}`),
  getRun: async <T = unknown>(id: PathArg, runId: PathArg) => get<T>(`/recurring-tasks/${seg(id)}/runs/${seg(runId)}`),
};

export const toolsApi = {
  auditLog: async <T = unknown>(limit = 100, offset = 0, source?: string) =>
    get<T>(
      "/tools/audit-log" +
        optionalQuery([
          ["limit", String(limit)],
          ["offset", String(offset)],
          ["source", source || undefined],
        ]),
    ),
};

export const localIndex = {
  listFolders: async <T = unknown>() => get<T>("/local-index/folders"),
  registerFolder: async <T = unknown>(record: { path: string; label?: string } & BodyRecord): Promise<T> => {
    const reply = await post<T>("/local-index/folders", record);
    announceFoldersChanged();
    return reply;
  },
  unregisterFolder: async (id: PathArg): Promise<void> => {
    await del(`/local-index/folders/${seg(id)}`);
    announceFoldersChanged();
  },
  listFiles: async <T = unknown>(id: PathArg) => get<T>(`/local-index/folders/${seg(id)}/files`),
  sync: async <T = unknown>(record: BodyRecord) => post<T>("/local-index/sync", record),
  heartbeat: async <T = unknown>() => post<T>("/local-index/heartbeat"),
  syncDelta: async <T = unknown>(
    id: PathArg,
    record: { added: readonly unknown[]; changed: readonly unknown[]; deleted_paths: readonly string[] } & BodyRecord,
  ) => post<T>(`/local-index/folders/${seg(id)}/sync-delta`, record),
};
