// The knowledge store as the knowledge views and the disk mirror use it: entries, folders, the
// user's uploads, what connected worlds share, and the writes to them. Replies are checked;
// fields the views may miss are optional.
import { activeContext, files, knowledge, portals } from "../api/catalogue";
import { ApiError, apiFetch, apiPath, BASE_URL } from "../api/client";
import { anything, boolean, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";

const optText = optional(nullable(text));
const optNumber = optional(nullable(number));

export const knowledgeEntry = record({
  id: text,
  title: optText,
  content: optText,
  folder_id: optText,
  folder_name: optText,
  tags: optional(nullable(list(text))),
  pinned: optional(nullable(boolean)),
  created_by_agent_name: optText,
  wikilinks: optional(nullable(list(text))),
  entry_type: optText,
  summary: optText,
  word_count: optNumber,
  version: optNumber,
  sort_order: optNumber,
  updated_at: optText,
  created_at: optText,
  slug: optText,
  permission: optText,
});
export const knowledgeFolder = record({
  id: text,
  name: text,
  parent_folder_id: optText,
  sort_order: optNumber,
  color: optText,
  entry_count: optNumber,
});
export const uploadRecord = record({
  id: text,
  name: text,
  mime_type: optText,
  size_bytes: optNumber,
  knowledge_folder_id: optText,
  sort_order: optNumber,
  created_at: optText,
  local_path: optText,
});
const sharedFolderRef = record({ folder_id: text, permission: optText });
const scope = optional(nullable(record({ knowledge: optional(nullable(record({ shared_folders: optional(list(sharedFolderRef)) }))) })));
export const portalRecord = record({
  id: text,
  status: optText,
  is_host: optional(nullable(boolean)),
  partner_user_name: optText,
  host_scope: scope,
  partner_scope: scope,
});
const sharedEntry = record({ id: text, title: optText, permission: optText });
export const sharedKnowledge = record({
  folders: optional(list(record({ id: text, name: optText, permission: optText, entries: optional(list(sharedEntry)) }))),
  entries: optional(list(sharedEntry)),
});

export type KnowledgeEntry = ShapeOf<typeof knowledgeEntry>;
export type KnowledgeFolder = ShapeOf<typeof knowledgeFolder>;
export type Upload = ShapeOf<typeof uploadRecord>;
export type Portal = ShapeOf<typeof portalRecord>;
export type SharedKnowledge = ShapeOf<typeof sharedKnowledge>;
export type SharedEntry = ShapeOf<typeof sharedEntry>;

/** A 404 is "nothing came back", not a failure. */
async function orNothing<T>(read: Promise<T>): Promise<T | null> {
  try {
    return await read;
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return null;
    throw e;
  }
}

const entryOrNull = nullable(knowledgeEntry);

export const knowledgeCloud = {
  list: async (limit: number, offset = 0): Promise<KnowledgeEntry[]> =>
    parse(list(knowledgeEntry), await knowledge.list(offset > 0 ? { limit, offset } : { limit }), "knowledge"),
  get: async (id: string): Promise<KnowledgeEntry | null> =>
    parse(entryOrNull, (await orNothing(knowledge.get<unknown>(id))) ?? null, "knowledge entry"),
  create: async (body: { title: string; content: string } & Record<string, unknown>): Promise<KnowledgeEntry> =>
    parse(knowledgeEntry, await knowledge.create(body), "knowledge entry"),
  update: (id: string, body: Record<string, unknown>) => knowledge.update<unknown>(id, body),
  remove: (id: string) => knowledge.delete<unknown>(id),
  listFolders: async (): Promise<KnowledgeFolder[]> => parse(list(knowledgeFolder), await knowledge.listFolders(), "folders"),
  createFolder: async (name: string, parentFolderId: string | null): Promise<KnowledgeFolder> =>
    parse(knowledgeFolder, await knowledge.createFolder({ name, parent_folder_id: parentFolderId }), "folder"),
  updateFolder: (id: string, body: Record<string, unknown>) => knowledge.updateFolder<unknown>(id, body),
  deleteFolder: (id: string) => knowledge.deleteFolder<unknown>(id),
  reorderFolders: (ids: readonly string[]) => knowledge.reorderFolders<unknown>(ids),
  moveToFolder: (folderId: string, entryIds: readonly string[]) => knowledge.moveToFolder<unknown>(folderId, entryIds),
  reorder: (ids: readonly string[]) => knowledge.reorder<unknown>(ids),
  /** An entry that a connected world shares with the user. */
  getShared: async (portalId: string, entryId: string): Promise<KnowledgeEntry | null> =>
    parse(
      entryOrNull,
      (await orNothing(apiFetch<unknown>(apiPath`/portals/${portalId}/shared/knowledge/${entryId}`))) ?? null,
      "shared entry",
    ),
};

/** Replies of GET /files/{id}/content: a download address, the text itself, or both. */
const fileContentReply = nullable(record({ download_url: optText, content: optText, name: optText, expires_at: optional(anything) }));
export type FileContentReply = NonNullable<ShapeOf<typeof fileContentReply>>;

export const filesCloud = {
  listUploads: async (limit: number): Promise<Upload[]> =>
    parse(list(uploadRecord), await files.list({ source: "uploaded", limit }), "files"),
  upload: (file: Blob) => files.upload<unknown>(file),
  remove: (id: string) => files.remove<unknown>(id),
  update: (id: string, body: Record<string, unknown>) => files.update<unknown>(id, body),
  contentUrl: (id: string) => files.getContentUrl(id),
  content: async (id: string): Promise<FileContentReply | null> =>
    parse(fileContentReply, await apiFetch<unknown>(apiPath`/files/${id}/content`), "file content"),
  moveToFolder: (id: string, folderId: string | null) => files.moveToFolder<unknown>(id, folderId),
  /** The bytes behind a download address the cloud handed out. */
  bytes: async (url: string): Promise<Uint8Array> => {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`Download failed (${res.status}).`);
    return new Uint8Array(await res.arrayBuffer());
  },
};

export const portalsCloud = {
  list: async (): Promise<Portal[]> => {
    const reply = await portals.list<unknown>();
    return parse(list(portalRecord), Array.isArray(reply) ? reply : ((reply as { portals?: unknown } | null)?.portals ?? []), "portals");
  },
  sharedKnowledge: async (id: string): Promise<SharedKnowledge> =>
    parse(sharedKnowledge, await portals.getSharedKnowledge(id), "shared knowledge"),
};

/** Tells the cloud what the user is looking at; callers ignore failures. */
export function reportViewFocus(focus: { focus_type: string; focus_id?: string; focus_path: string }): Promise<unknown> {
  return activeContext.update(focus);
}

/** The failure text of a cloud reply's JSON `detail`, when it has one. */
export function failureDetail(e: unknown): string | null {
  if (e instanceof ApiError && typeof e.detail === "string" && e.detail.trim() !== "") return e.detail;
  return null;
}

export function failureStatus(e: unknown): number | null {
  return e instanceof ApiError ? e.status : null;
}

/** The failure's own text: for a cloud failure its status and body, as the client words it. */
export function failureMessage(e: unknown): string {
  return e instanceof Error ? e.message : "";
}

/** The cloud's own origin (not the page's: inside the desktop app that is the asset origin). */
export const CLOUD_BASE = BASE_URL;
