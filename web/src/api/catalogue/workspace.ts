// The user's workspace: uploaded files, knowledge entries and folders, the library and its
// sharing, dashboards and work reports.
import { del, get, optionalQuery, patch, post, queryFromRecord, seg, upload } from "./request";
import type { BodyRecord, PathArg, QueryRecord } from "./request";

export interface FileContentUrl {
  /** Empty while the file cannot be read yet. */
  url: string;
  expires_at: unknown;
}

export const files = {
  list: async <T = unknown>(query?: QueryRecord) => get<T>(`/files${queryFromRecord(query, { joinLists: true })}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/files/${seg(id)}`),
  upload: async <T = unknown>(file: Blob, regionId?: string, tags?: readonly string[], onProgress?: (fraction: number) => void) => {
    const form = new FormData();
    form.append("file", file);
    if (regionId) form.append("region_id", regionId);
    if (tags && tags.length > 0) form.append("tags", tags.join(","));
    return upload<T>("/files/upload", form, onProgress);
  },
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/files/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/files/${seg(id)}`),
  getContentUrl: async (id: PathArg): Promise<FileContentUrl> => {
    const reply = await get<{ download_url?: unknown; expires_at?: unknown } | null>(`/files/${seg(id)}/content`);
    const url = reply?.download_url;
    return { url: typeof url === "string" ? url : "", expires_at: reply?.expires_at ?? null };
  },
  /** A null folder moves the file out of every folder. */
  moveToFolder: async <T = unknown>(id: PathArg, folderId: string | null) =>
    post<T>(`/files/${seg(id)}/move-to-folder`, { folder_id: folderId }),
  reorder: async <T = unknown>(fileIds: readonly string[]) => post<T>("/files/reorder", { file_ids: fileIds }),
  saveContent: async <T = unknown>(id: PathArg, content: string) => patch<T>(`/files/${seg(id)}/content`, { content }),
  getVersions: async <T = unknown>(id: PathArg) => get<T>(`/files/${seg(id)}/versions`),
  restoreVersion: async <T = unknown>(id: PathArg, versionId: PathArg) => post<T>(`/files/${seg(id)}/versions/${seg(versionId)}/restore`),
  getOpenAction: async <T = unknown>(id: PathArg) => get<T>(`/files/${seg(id)}/open-action`),
  assignAgent: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/files/${seg(id)}/assign-agent`, record),
  removeAssignedAgent: async <T = unknown>(id: PathArg) => del<T>(`/files/${seg(id)}/assigned-agent`),
  getActiveAgents: async <T = unknown>(id: PathArg) => get<T>(`/files/${seg(id)}/active-agents`),
  ping: async <T = unknown>(id: PathArg) => post<T>(`/files/${seg(id)}/ping`),
  storageUsage: async <T = unknown>() => get<T>("/storage/usage"),
  syncLocal: async <T = unknown>(localFileId: string) => post<T>("/files/sync-local", { local_file_id: localFileId }),
  syncLocalComplete: async <T = unknown>(record: BodyRecord) => post<T>("/files/sync-local/complete", record),
  resolve: async <T = unknown>(query?: QueryRecord) => get<T>(`/files/resolve${queryFromRecord(query ?? {})}`),
};

export const uploads = {
  image: async <T = unknown>(image: Blob) => {
    const form = new FormData();
    form.append("image", image);
    return upload<T>("/uploads/image", form);
  },
};

export const knowledge = {
  list: async <T = unknown>(query?: QueryRecord) => get<T>(`/knowledge${queryFromRecord(query)}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/knowledge/${seg(id)}`),
  create: async <T = unknown>(record: { title: string; content: string } & BodyRecord) => post<T>("/knowledge", record),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/knowledge/${seg(id)}`, record),
  delete: async <T = unknown>(id: PathArg) => del<T>(`/knowledge/${seg(id)}`),
  search: async <T = unknown>(text: string) => get<T>(`/knowledge/search?q=${encodeURIComponent(text)}`),
  graph: async <T = unknown>() => get<T>("/knowledge/graph"),
  listFolders: async <T = unknown>() => get<T>("/knowledge/folders"),
  createFolder: async <T = unknown>(record: { name: string; parent_folder_id?: string | null } & BodyRecord) =>
    post<T>("/knowledge/folders", record),
  updateFolder: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/knowledge/folders/${seg(id)}`, record),
  /** The cloud moves the folder's entries to unfiled. */
  deleteFolder: async <T = unknown>(id: PathArg) => del<T>(`/knowledge/folders/${seg(id)}`),
  reorderFolders: async <T = unknown>(folderIds: readonly string[]) => post<T>("/knowledge/folders/reorder", { folder_ids: folderIds }),
  moveToFolder: async <T = unknown>(folderId: PathArg, entryIds: unknown) =>
    post<T>(`/knowledge/folders/${seg(folderId)}/move-entries`, entryIds),
  reorder: async <T = unknown>(entryIds: readonly string[]) => post<T>("/knowledge/reorder", { entry_ids: entryIds }),
};

export const library = {
  overview: async <T = unknown>() => get<T>("/library/overview"),
  reports: async <T = unknown>(query?: QueryRecord) => get<T>(`/library/reports${queryFromRecord(query)}`),
  report: async <T = unknown>(id: PathArg) => get<T>(`/library/reports/${seg(id)}`),
  artifacts: async <T = unknown>(query?: QueryRecord) => get<T>(`/library/artifacts${queryFromRecord(query)}`),
  knowledge: async <T = unknown>(query?: QueryRecord) => get<T>(`/library/knowledge${queryFromRecord(query)}`),
  uploads: async <T = unknown>(query?: QueryRecord) => get<T>(`/library/uploads${queryFromRecord(query)}`),
  graph: async <T = unknown>() => get<T>("/library/graph"),
};

export const artifactSharing = {
  get: async <T = unknown>(id: PathArg) => get<T>(`/library/artifacts/${seg(id)}/sharing`),
  createLink: async <T = unknown>(id: PathArg) => post<T>(`/library/artifacts/${seg(id)}/sharing/link`),
  revokeLink: async <T = unknown>(id: PathArg) => del<T>(`/library/artifacts/${seg(id)}/sharing/link`),
  addPerson: async <T = unknown>(id: PathArg, userId: string) =>
    post<T>(`/library/artifacts/${seg(id)}/sharing/people`, { user_id: userId }),
  removePerson: async <T = unknown>(id: PathArg, userId: PathArg) => del<T>(`/library/artifacts/${seg(id)}/sharing/people/${seg(userId)}`),
};

export const dashboards = {
  list: async <T = unknown>() => get<T>("/dashboards"),
  get: async <T = unknown>(id: PathArg) => get<T>(`/dashboards/${seg(id)}`),
  create: async <T = unknown>(record: BodyRecord) => post<T>("/dashboards", record),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/dashboards/${seg(id)}`, record),
  /** `cards` is the complete list; the cloud replaces what it holds. */
  updateCards: async <T = unknown>(id: PathArg, cards: readonly unknown[]) => patch<T>(`/dashboards/${seg(id)}/cards`, { cards }),
  reorder: async <T = unknown>(dashboardIds: readonly string[]) => post<T>("/dashboards/reorder", { dashboard_ids: dashboardIds }),
  updateCanvas: async <T = unknown>(id: PathArg, canvas: BodyRecord) => patch<T>(`/dashboards/${seg(id)}/canvas`, canvas),
  delete: async <T = unknown>(id: PathArg) => del<T>(`/dashboards/${seg(id)}`),
};

export const workReports = {
  tileSummary: async <T = unknown>(helperId: string, period: string) =>
    get<T>(
      `/work-reports/tile-summary${optionalQuery([
        ["helper_id", helperId],
        ["period", period],
      ])}`,
    ),
};
