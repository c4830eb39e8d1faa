// The two-way mirror between the cloud's knowledge entries and the markdown files of the
// workspace's knowledge folder, and the one-way copy of skill packs into skill folders.
//
// The cloud is the source of truth. The native side writes, reads, indexes and watches the files
// and breaks loops between the two directions (its own writes are not reported back); this module
// decides what to write and when. Every flow swallows its failures: a change that does not travel
// is repaired by a later event or the next reconcile.
//
// Its moments are the conversation runtime's and the sidebar's, not the starter's: the disk listener
// starts (once per page) and the skill folders are rewritten at every opening of the tenant stream
// (onStreamOpenedMirrors in conversation/workspaceEvents.ts), a cloud event is copied to disk as it
// arrives, and the knowledge sidebar asks for one reconcile per mount. Importing it starts nothing.
import {
  isDesktopApp,
  knowledgeDisk,
  listenForKnowledgeFiles,
  skillDisk,
  type KeDiskEntry,
  type KeDiskState,
  type KeDiskWrite,
  type KeFileChange,
  type KeFrontMatter,
  type SkillDiskRecord,
} from "../queries/desktop";
import { knowledgeCloud, type KnowledgeEntry, type KnowledgeFolder } from "../queries/knowledge";
import { SAFE_SLUG, skillsCloud, type SkillPack } from "../queries/skills";

/** The most entries one list call returns; a page this long may have more after it. */
export const RECONCILE_LIST_LIMIT = 1000;
/** Pages the reconcile reads at most (a million entries): a cloud that never ends its list stops here. */
const RECONCILE_MAX_PAGES = 1000;
const FETCH_BATCH = 10;
/**
 * How long a removed file's entry is kept before it counts as deleted. A rename arrives as
 * "removed" and "created" in either order, each after the watcher's 500 ms quiet period.
 */
export const REMOVAL_GRACE_MS = 1500;

export interface MirrorCloud {
  list(limit: number, offset?: number): Promise<KnowledgeEntry[]>;
  get(id: string): Promise<KnowledgeEntry | null>;
  listFolders(): Promise<KnowledgeFolder[]>;
  createFolder(name: string, parentFolderId: string | null): Promise<KnowledgeFolder>;
  create(body: { title: string; content: string } & Record<string, unknown>): Promise<KnowledgeEntry>;
  update(id: string, body: Record<string, unknown>): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  listSkills(): Promise<SkillPack[]>;
  getSkill(id: string): Promise<SkillPack | null>;
}

export type MirrorDisk = typeof knowledgeDisk;
export type MirrorSkills = typeof skillDisk;

export interface MirrorDeps {
  cloud: MirrorCloud;
  disk: MirrorDisk;
  skills: MirrorSkills;
  listen: (handler: (change: KeFileChange) => void) => Promise<() => void>;
  isDesktop: () => boolean;
  wait: (ms: number) => Promise<void>;
  log: (...args: unknown[]) => void;
}

export interface KnowledgeChangedPayload {
  action?: unknown;
  entry_id?: unknown;
  entry_ids?: unknown;
  folder_id?: unknown;
  folder_name?: unknown;
  old_name?: unknown;
}

export interface SkillPacksChangedPayload {
  action?: unknown;
  slug?: unknown;
  skill_pack_id?: unknown;
  pack_id?: unknown;
}

const str = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** The names of a folder and its ancestors, top level first, joined with "/". */
export function folderPathOf(folders: readonly KnowledgeFolder[], folderId: string | null | undefined): string {
  if (!folderId) return "";
  const byId = new Map(folders.map((f) => [f.id, f]));
  const names: string[] = [];
  const seen = new Set<string>();
  let at: string | null | undefined = folderId;
  while (at && !seen.has(at)) {
    seen.add(at);
    const f = byId.get(at);
    if (!f) break;
    names.unshift(f.name);
    at = f.parent_folder_id;
  }
  return names.join("/");
}

/** The file name the native writer gives a title, without ".md". */
export function noteFileName(title: string): string {
  const name = title
    .replace(/[/\\:*?<>|"]/g, "-")
    .trim()
    .replace(/^-+|-+$/g, "");
  return name === "" ? "Untitled" : name;
}

/** Where the reconcile expects an entry's file, relative to the knowledge folder, with "/". */
export function expectedFilePath(title: string, folderPath: string): string {
  const file = `${noteFileName(title)}.md`;
  return folderPath === "" ? file : `${folderPath}/${file}`;
}

const slashes = (p: string) => p.replace(/\\/g, "/");

/**
 * True when a file read without front matter still opens with a front-matter line: the reader
 * takes a header only in its exact form, so this is one it could not read (CRLF lines, a byte
 * order mark, no closing line).
 */
export function unreadFrontMatter(content: string): boolean {
  const first = content.split("\n", 1)[0] ?? "";
  return first.replace(/^\uFEFF/, "").trimEnd() === "---";
}

export function frontMatterOf(e: KnowledgeEntry): KeFrontMatter {
  return {
    id: e.id,
    tags: e.tags ?? [],
    pinned: e.pinned ?? false,
    created_by: e.created_by_agent_name || "User",
    wikilinks: e.wikilinks ?? [],
  };
}

function diskWriteOf(e: KnowledgeEntry, folders: readonly KnowledgeFolder[]): KeDiskWrite {
  return {
    id: e.id,
    title: e.title ?? "",
    content: e.content ?? "",
    folder_path: folderPathOf(folders, e.folder_id),
    tags: e.tags ?? [],
    pinned: e.pinned ?? false,
    created_by: e.created_by_agent_name || "User",
    wikilinks: e.wikilinks ?? [],
  };
}

export function skillRecordOf(p: SkillPack): SkillDiskRecord {
  return {
    slug: p.slug ?? "",
    name: p.name ?? "",
    description: p.description ?? "",
    instructions: p.instructions ?? "",
    documents: (p.documents ?? []).map((d) => ({
      title: d.title ?? "",
      content: d.content ?? "",
      is_endpoint_doc: d.is_endpoint_doc ?? false,
    })),
    tools: (p.tools ?? []).map((t) => ({
      name: t.name ?? "",
      description: t.description ?? "",
      http_method: t.http_method || "GET",
      url_template: t.url_template ?? "",
    })),
  };
}

const updatedSeconds = (e: KnowledgeEntry): number | null => {
  if (!e.updated_at) return null;
  const ms = Date.parse(e.updated_at);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
};

export interface KnowledgeMirror {
  syncKnowledgeEventToDisk(payload: KnowledgeChangedPayload | null | undefined): Promise<void>;
  listenForKnowledgeFileChanges(): Promise<void>;
  syncDiskChangeToCloud(payload: KeFileChange): Promise<void>;
  reconcileKnowledgeDisk(): Promise<void>;
  syncAllSkillsToDisk(): Promise<void>;
  syncSkillPackEventToDisk(payload: SkillPacksChangedPayload | null | undefined): Promise<void>;
  ensureFolderPath(path: string): Promise<string | null>;
}

export function createKnowledgeMirror(deps: MirrorDeps): KnowledgeMirror {
  const { cloud, disk, skills } = deps;
  let listening = false;
  // Last folder list seen, so a deleted folder's place can still be named.
  let lastFolders: KnowledgeFolder[] = [];
  // Every path an id was seen at: the native index forgets a path once it rescans.
  const idAtPath = new Map<string, string>();
  // Events of one path are handled one after another, so a new file is created in the cloud once.
  const perPath = new Map<string, Promise<void>>();

  const folders = async () => {
    lastFolders = await cloud.listFolders();
    return lastFolders;
  };
  const remember = (state: KeDiskState) => {
    for (const [id, rec] of Object.entries(state)) idAtPath.set(rec.path, id);
  };

  const writeEntry = async (e: KnowledgeEntry, list: readonly KnowledgeFolder[]) => {
    await disk.write(e.title ?? "", e.content ?? "", folderPathOf(list, e.folder_id), frontMatterOf(e));
  };

  /** A folder's path from its id when the list knows it, else the name the event carries. */
  const folderEventPath = (list: readonly KnowledgeFolder[], p: KnowledgeChangedPayload, name: string): string => {
    const id = str(p.folder_id);
    const f = id ? list.find((x) => x.id === id) : undefined;
    if (!f) return name;
    const parent = folderPathOf(list, f.parent_folder_id);
    return parent === "" ? name : `${parent}/${name}`;
  };

  async function syncKnowledgeEventToDisk(payload: KnowledgeChangedPayload | null | undefined): Promise<void> {
    if (!deps.isDesktop() || !payload) return;
    const action = str(payload.action);
    if (!action) return;
    try {
      switch (action) {
        case "created":
        case "updated": {
          const id = str(payload.entry_id);
          if (!id) return;
          const e = await cloud.get(id);
          if (!e) return;
          await writeEntry(e, await folders());
          return;
        }
        case "deleted": {
          const id = str(payload.entry_id);
          if (id) await disk.deleteById(id);
          return;
        }
        case "folder_created": {
          const name = str(payload.folder_name);
          if (!name) return;
          const list = str(payload.folder_id) ? await folders() : lastFolders;
          await disk.ensureFolder(folderPathOf(list, str(payload.folder_id)) || name);
          return;
        }
        case "folder_renamed": {
          const oldName = str(payload.old_name);
          const name = str(payload.folder_name);
          if (!oldName || !name) return;
          const list = str(payload.folder_id) ? await folders() : lastFolders;
          await disk.renameFolder(folderEventPath(list, payload, oldName), folderEventPath(list, payload, name));
          return;
        }
        case "folder_deleted": {
          const name = str(payload.folder_name);
          if (!name) return;
          // The folder is gone from the cloud: its place comes from the list seen before.
          await disk.deleteFolder(folderEventPath(lastFolders, payload, name));
          return;
        }
        case "entries_moved":
        case "entry_moved": {
          const ids = Array.isArray(payload.entry_ids)
            ? payload.entry_ids.filter((x): x is string => typeof x === "string")
            : str(payload.entry_id)
              ? [payload.entry_id as string]
              : [];
          if (ids.length === 0) return;
          const list = await folders();
          for (const id of ids) {
            const e = await cloud.get(id).catch(() => null);
            if (e) await writeEntry(e, list);
          }
          return;
        }
        default:
          return;
      }
    } catch {
      /* repaired by a later event or the next reconcile */
    }
  }

  async function listenForKnowledgeFileChanges(): Promise<void> {
    if (listening || !deps.isDesktop()) return;
    listening = true;
    await deps.listen((change) => void syncDiskChangeToCloud(change));
  }

  async function ensureFolderPath(path: string): Promise<string | null> {
    const segments = slashes(path)
      .split("/")
      .filter((s) => s !== "");
    if (segments.length === 0) return null;
    const list = [...(await folders())];
    let parent: string | null = null;
    for (const name of segments) {
      const found = list.find((f) => f.name === name && (f.parent_folder_id ?? null) === parent);
      if (found) {
        parent = found.id;
        continue;
      }
      const made = await cloud.createFolder(name, parent);
      list.push(made);
      parent = made.id;
    }
    return parent;
  }

  async function createFromFile(absPath: string, file: KeDiskEntry): Promise<void> {
    try {
      const folderId = await ensureFolderPath(file.folder_path);
      const made = await cloud.create({ title: file.title, content: file.content, tags: file.tags ?? [], folder_id: folderId });
      if (!made.id) return;
      // The file may have changed while the entry was made: stamp what is there now, never the
      // older read, and leave a file that gained an id meanwhile alone.
      const now = await disk.read(absPath).catch(() => null);
      if (!now || now.id) return;
      if (now.content_hash !== file.content_hash || now.title !== file.title) {
        await cloud.update(made.id, { content: now.content, title: now.title }).catch(() => undefined);
      }
      idAtPath.set(absPath, made.id);
      await disk.write(now.title, now.content, now.folder_path, {
        id: made.id,
        tags: now.tags ?? [],
        pinned: now.pinned ?? false,
        created_by: now.created_by || "User",
        wikilinks: made.wikilinks ?? [],
      });
    } catch (e) {
      deps.log("[disk→app] Failed to create KE from file:", e);
    }
  }

  /** A removal is a deletion only when its id is on disk nowhere else once the grace has passed. */
  async function settleRemoval(absPath: string): Promise<void> {
    let id: string | null = null;
    try {
      id = (await disk.idByPath(absPath)) ?? null;
    } catch {
      id = null;
    }
    id = id ?? idAtPath.get(absPath) ?? null;
    if (!id) return;
    await deps.wait(REMOVAL_GRACE_MS);
    let state: KeDiskState;
    try {
      state = await disk.state();
    } catch {
      return; // cannot tell a move from a deletion: keep the entry
    }
    remember(state);
    const now = state[id];
    if (!now) {
      idAtPath.delete(absPath);
      await cloud.remove(id).catch(() => undefined);
      return;
    }
    // Moved or renamed: the entry follows the file's new name and folder.
    try {
      const file = await disk.read(now.path);
      if (!file || file.id !== id) return;
      const folderId = await ensureFolderPath(file.folder_path);
      await cloud.update(id, { title: file.title, content: file.content, folder_id: folderId });
    } catch {
      /* the next event or reconcile repairs it */
    }
  }

  async function handleDiskChange(payload: KeFileChange): Promise<void> {
    if (!payload.path.endsWith(".md")) return;
    const abs = payload.abs_path;
    if (payload.action === "created" || payload.action === "modified") {
      let file: KeDiskEntry | null;
      try {
        file = await disk.read(abs);
      } catch {
        // A change reported for a file that is gone is a file moved away (some watchers report a
        // rename's old path so): settled like a removal, so a move keeps its entry.
        await settleRemoval(abs);
        return;
      }
      if (!file) return;
      if (file.id) {
        idAtPath.set(abs, file.id);
        try {
          // A file that appears with an id was renamed or moved: the entry takes its new folder.
          // An edit changes only what the user can see of the entry, its title and text.
          const body: Record<string, unknown> = { content: file.content, title: file.title };
          if (payload.action === "created") body.folder_id = await ensureFolderPath(file.folder_path);
          await cloud.update(file.id, body);
        } catch {
          /* repaired by the next edit or reconcile */
        }
        return;
      }
      if (unreadFrontMatter(file.content)) {
        // Stamping would rewrite a header the user wrote (perhaps holding an id the reader could
        // not take) and making an entry would duplicate one: the file stays as it is.
        deps.log("[disk→app] Left a file whose front matter could not be read:", payload.path);
        return;
      }
      await createFromFile(abs, file);
      return;
    }
    if (payload.action === "removed") await settleRemoval(abs);
  }

  function syncDiskChangeToCloud(payload: KeFileChange): Promise<void> {
    if (!deps.isDesktop()) return Promise.resolve();
    const key = payload.abs_path;
    // Removals wait out their grace outside the queue, so a rename's "created" is not held up.
    if (payload.action === "removed") return handleDiskChange(payload).catch(() => undefined);
    const prev = perPath.get(key) ?? Promise.resolve();
    const next = prev.then(() => handleDiskChange(payload)).catch(() => undefined);
    perPath.set(key, next);
    void next.then(() => {
      if (perPath.get(key) === next) perPath.delete(key);
    });
    return next;
  }

  /**
   * Every cloud entry, page after page. `complete` is false when the walk could not tell it saw the
   * whole list (a cloud that ignores the offset, or more pages than the bound): nothing may be
   * deleted on disk then, since a file unknown to the pages read may belong to one beyond them.
   */
  async function listAllEntries(): Promise<{ entries: KnowledgeEntry[]; complete: boolean }> {
    const entries: KnowledgeEntry[] = [];
    const seen = new Set<string>();
    for (let page = 0; page < RECONCILE_MAX_PAGES; page++) {
      const got = await cloud.list(RECONCILE_LIST_LIMIT, page * RECONCILE_LIST_LIMIT);
      let fresh = 0;
      for (const e of got) {
        if (seen.has(e.id)) continue;
        seen.add(e.id);
        entries.push(e);
        fresh++;
      }
      if (got.length < RECONCILE_LIST_LIMIT) return { entries, complete: true };
      if (fresh === 0) return { entries, complete: false };
    }
    return { entries, complete: false };
  }

  async function reconcileKnowledgeDisk(): Promise<void> {
    if (!deps.isDesktop()) return;
    try {
      const state = await disk.state();
      remember(state);
      const [{ entries, complete }, list] = await Promise.all([listAllEntries(), folders()]);
      if (entries.length === 0) return;
      const onDisk = new Set(Object.keys(state));
      const toWrite: string[] = [];
      for (const e of entries) {
        const rec = state[e.id];
        if (!rec) {
          toWrite.push(e.id);
          continue;
        }
        onDisk.delete(e.id);
        const updated = updatedSeconds(e);
        if (updated !== null && updated > rec.mtime) toWrite.push(e.id);
        else if (slashes(rec.rel_path) !== expectedFilePath(e.title ?? "", folderPathOf(list, e.folder_id))) toWrite.push(e.id);
      }
      if (complete) {
        for (const id of onDisk) {
          const rec = state[id];
          if (!rec?.path) continue;
          await disk.deleteRel(rec.rel_path).catch(() => undefined);
        }
      }
      if (toWrite.length === 0) return;
      const records: KeDiskWrite[] = [];
      for (let i = 0; i < toWrite.length; i += FETCH_BATCH) {
        const batch = await Promise.all(toWrite.slice(i, i + FETCH_BATCH).map((id) => cloud.get(id).catch(() => null)));
        for (const e of batch) if (e) records.push(diskWriteOf(e, list));
      }
      if (records.length > 0) await disk.syncAll(records);
    } catch {
      /* the next reconcile tries again */
    }
  }

  async function syncAllSkillsToDisk(): Promise<void> {
    if (!deps.isDesktop()) return;
    try {
      const packs = await cloud.listSkills();
      const records = (packs ?? []).filter((p) => p.slug && SAFE_SLUG.test(p.slug)).map(skillRecordOf);
      if (records.length === 0) return;
      await skills.syncAll(records);
    } catch {
      /* skill folders stay as they are */
    }
  }

  async function syncSkillPackEventToDisk(payload: SkillPacksChangedPayload | null | undefined): Promise<void> {
    if (!deps.isDesktop() || !payload) return;
    try {
      if (payload.action === "deleted" && str(payload.slug)) {
        const slug = payload.slug as string;
        if (SAFE_SLUG.test(slug)) await skills.remove(slug);
        return;
      }
      const id = str(payload.skill_pack_id) ?? str(payload.pack_id);
      if (!id) return;
      const pack = await cloud.getSkill(id);
      if (!pack || !pack.slug || !SAFE_SLUG.test(pack.slug)) return;
      await skills.sync(skillRecordOf(pack));
    } catch {
      /* the next opening of the stream rewrites every skill */
    }
  }

  return {
    syncKnowledgeEventToDisk,
    listenForKnowledgeFileChanges,
    syncDiskChangeToCloud,
    reconcileKnowledgeDisk,
    syncAllSkillsToDisk,
    syncSkillPackEventToDisk,
    ensureFolderPath,
  };
}

const liveCloud: MirrorCloud = {
  list: knowledgeCloud.list,
  get: knowledgeCloud.get,
  listFolders: knowledgeCloud.listFolders,
  createFolder: knowledgeCloud.createFolder,
  create: knowledgeCloud.create,
  update: knowledgeCloud.update,
  remove: knowledgeCloud.remove,
  listSkills: skillsCloud.list,
  getSkill: skillsCloud.get,
};

const mirror = createKnowledgeMirror({
  cloud: liveCloud,
  disk: knowledgeDisk,
  skills: skillDisk,
  listen: listenForKnowledgeFiles,
  isDesktop: isDesktopApp,
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  log: (...args) => console.error(...args),
});

// The entry points the conversation runtime and the knowledge sidebar call.
export const syncKnowledgeEventToDisk = mirror.syncKnowledgeEventToDisk;
export const listenForKnowledgeFileChanges = mirror.listenForKnowledgeFileChanges;
export const syncDiskChangeToCloud = mirror.syncDiskChangeToCloud;
export const reconcileKnowledgeDisk = mirror.reconcileKnowledgeDisk;
export const syncAllSkillsToDisk = mirror.syncAllSkillsToDisk;
export const syncSkillPackEventToDisk = mirror.syncSkillPackEventToDisk;
export const ensureFolderPath = mirror.ensureFolderPath;
