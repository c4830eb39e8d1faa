// Companions and their memory, goals, tasks, search, machine access, focus and the world.
import { del, get, optionalQuery, patch, post, put, queryFromRecord, seg } from "./request";
import type { BodyRecord, PathArg, QueryRecord } from "./request";

const helperSkills = {
  list: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}/skills`),
  create: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/helpers/${seg(id)}/skills`, record),
  update: async <T = unknown>(id: PathArg, skillId: PathArg, record: BodyRecord) =>
    patch<T>(`/helpers/${seg(id)}/skills/${seg(skillId)}`, record),
  delete: async <T = unknown>(id: PathArg, skillId: PathArg) => del<T>(`/helpers/${seg(id)}/skills/${seg(skillId)}`),
};

export const helpers = {
  /** `{ archived: true }` lists the archived ones. */
  list: async <T = unknown>(query?: QueryRecord) => get<T>(`/helpers${queryFromRecord(query)}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}`),
  getCustomConfig: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}/custom-config`),
  updateCustomConfig: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/helpers/${seg(id)}/custom-config`, record),
  add: async <T = unknown>(record: BodyRecord) => post<T>("/helpers", record),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/helpers/${seg(id)}`, record),
  /** Archives; `permanentDelete` removes for good. */
  remove: async <T = unknown>(id: PathArg) => del<T>(`/helpers/${seg(id)}`),
  restore: async <T = unknown>(id: PathArg) => post<T>(`/helpers/${seg(id)}/restore`),
  reassignBot: async <T = unknown>(id: PathArg, parentCompanionId: string) =>
    patch<T>(`/helpers/${seg(id)}/reassign`, { parent_companion_id: parentCompanionId }),
  permanentDelete: async <T = unknown>(id: PathArg) => del<T>(`/helpers/${seg(id)}/permanent`),
  getPromptStates: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}/prompt`),
  updateCustomInstructions: async <T = unknown>(id: PathArg, fields: { custom_instructions?: string; style_overrides?: string }) =>
    patch<T>(
      `/helpers/${seg(id)}/prompt/customized` +
        optionalQuery([
          ["custom_instructions", fields.custom_instructions],
          ["style_overrides", fields.style_overrides],
        ]),
    ),
  switchPromptState: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/helpers/${seg(id)}/prompt-state/switch`, record),
  saveUserRewrittenPrompt: async <T = unknown>(id: PathArg, record: BodyRecord) => put<T>(`/helpers/${seg(id)}/prompt/rewrite`, record),
  discardUserRewrittenPrompt: async <T = unknown>(id: PathArg) => del<T>(`/helpers/${seg(id)}/prompt-state/user-rewritten`),
  getCapabilities: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}/capabilities`),
  updateCapabilities: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/helpers/${seg(id)}/capabilities`, record),
  getMemoryAccess: async <T = unknown>(id: PathArg) => get<T>(`/helpers/${seg(id)}/memory-access`),
  updateMemoryAccess: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/helpers/${seg(id)}/memory-access`, record),
  skills: helperSkills,
};

export interface NewMemory {
  helper_id: string;
  helper_name: string;
  content: string;
  memory_type?: string;
}

export const memory = {
  list: async <T = unknown>() => get<T>("/memory"),
  /** Something the user told a companion to remember. */
  add: async <T = unknown>(m: NewMemory) => {
    const query = new URLSearchParams({
      helper_id: m.helper_id,
      helper_name: m.helper_name,
      memory_type: m.memory_type ?? "fact",
      content: m.content,
      source: "explicit_told",
    });
    return post<T>(`/memory?${query.toString()}`);
  },
  forget: async <T = unknown>(id: PathArg) => del<T>(`/memory/${seg(id)}`),
  bulkForget: async <T = unknown>(record: BodyRecord) => post<T>("/memory/forget", record),
  resetAll: async <T = unknown>() => del<T>("/memory/all"),
};

export interface GraphWindow {
  level?: string | number;
  bbox?: readonly number[];
  limit?: number;
}

export const memoryGraph = {
  snapshot: async <T = unknown>(w: GraphWindow = {}) =>
    get<T>(
      "/memory-graph" +
        optionalQuery([
          ["level", w.level === undefined ? undefined : String(w.level)],
          ["bbox", w.bbox === undefined ? undefined : w.bbox.join(",")],
          ["limit", w.limit === undefined || w.limit === 0 ? undefined : String(w.limit)],
        ]),
    ),
  node: async <T = unknown>(id: PathArg) => get<T>(`/memory-graph/nodes/${seg(id)}`),
};

export const goals = {
  list: async <T = unknown>() => get<T>("/goals"),
  create: async <T = unknown>(title: string) => post<T>("/goals", { title }),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/goals/${seg(id)}`, record),
  suggestAgain: async <T = unknown>(id: PathArg) => post<T>(`/goals/${seg(id)}/suggest`),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/goals/${seg(id)}`),
};

export const tasks = {
  list: async <T = unknown>(status?: string) => get<T>(`/tasks${optionalQuery([["status", status || undefined]])}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/tasks/${seg(id)}`),
};

export const search = {
  query: async <T = unknown>(q: string, types?: readonly string[], limit?: number) =>
    get<T>(
      "/search" +
        optionalQuery([
          ["q", q],
          ["types", types && types.length > 0 ? types.join(",") : undefined],
          ["limit", limit === undefined ? undefined : String(limit)],
        ]),
    ),
};

export const localMachine = {
  getAccess: async <T = unknown>() => get<T>("/local-actions/access"),
  setAccess: async <T = unknown>(enabled: boolean) => post<T>("/local-actions/access", { enabled }),
  listCompanions: async <T = unknown>() => get<T>("/local-actions/companions"),
  setCompanionAccess: async <T = unknown>(id: PathArg, enabled: boolean) =>
    post<T>(`/local-actions/companions/${seg(id)}/access`, { enabled }),
};

export const activeContext = {
  update: async <T = unknown>(record: { focus_type: string; focus_path?: string; focus_id?: string } & BodyRecord) =>
    post<T>("/active-context/update", record),
  get: async <T = unknown>() => get<T>("/active-context"),
  clear: async <T = unknown>() => post<T>("/active-context/clear"),
  getRecent: async <T = unknown>() => get<T>("/active-context/recent"),
  updateVisibility: async <T = unknown>(record: BodyRecord) => patch<T>("/active-context/visibility", record),
};

export const permissions = {
  list: async <T = unknown>() => get<T>("/permissions"),
  grant: async <T = unknown>(record: BodyRecord) => post<T>("/permissions/grant", record),
  revoke: async <T = unknown>(id: PathArg) => del<T>(`/permissions/${seg(id)}`),
  audit: async <T = unknown>() => get<T>("/permissions/audit"),
};

export const world = {
  listRegions: async <T = unknown>() => get<T>("/world/regions"),
  getRegion: async <T = unknown>(id: PathArg) => get<T>(`/world/regions/${seg(id)}`),
  createRegion: async <T = unknown>(record: BodyRecord) => post<T>("/world/regions", record),
  updateRegion: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/world/regions/${seg(id)}`, record),
  deleteRegion: async <T = unknown>(id: PathArg) => del<T>(`/world/regions/${seg(id)}`),
  getSnapshot: async <T = unknown>() => get<T>("/world/snapshot"),
};

export const worldSync = {
  connectGithub: async <T = unknown>(record: BodyRecord) => post<T>("/world/sync/github", record),
  listGithubRepos: async <T = unknown>() => get<T>("/world/sync/github/repos"),
  syncGithubRepo: async <T = unknown>(record: BodyRecord) => post<T>("/world/sync/github/sync", record),
  disconnectGithubRepo: async <T = unknown>(id: PathArg) => del<T>(`/world/sync/github/repos/${seg(id)}`),
};
