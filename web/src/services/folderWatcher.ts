// Keeps the cloud's index of the user's registered folders in step with the disk: every 30 s it
// lists each folder, compares the listing with the last one the cloud accepted, and sends only
// the difference, with the text of new files.
import { localIndex, LOCAL_FOLDERS_CHANGED_EVENT } from "../api/catalogue";
import { AUTH_EXPIRED_EVENT, getStoredJwt, TOKEN_REFRESHED_EVENT } from "../api/client";
import { isDesktopApp, isPathAccessible } from "../native/commands";
import { readDir, readFile, readTextFile, type DirEntry } from "../native/local-fs";
import { useSwarmStore } from "../state/world";
import type { Service } from "./service";

const TAG = "[folder-watcher]";

export const PERIOD_MS = 30_000;
export const FIRST_SWEEP_MS = 5_000;
export const FOLDER_CACHE_MS = 300_000;
export const TEXT_CAP = 100_000;
export const PDF_CAP = 5_000_000;
// A listing walks real folders the user chose: links are not followed and the walk is bounded,
// so a loop or a huge tree can never hold the sweep.
export const MAX_DEPTH = 32;
export const MAX_ENTRIES = 50_000;

export const TEXT_TYPES = new Set([
  "md",
  "txt",
  "csv",
  "json",
  "py",
  "js",
  "ts",
  "tsx",
  "jsx",
  "html",
  "css",
  "xml",
  "yaml",
  "yml",
  "sql",
  "sh",
  "toml",
  "ini",
  "log",
]);
const SKIPPED_NAMES = new Set(["Thumbs.db", "desktop.ini"]);

export interface FileRecord {
  relative_path: string;
  file_name: string;
  file_type: string | null;
  size_bytes: number;
  content_text?: string;
  content_b64?: string | null;
  content_hash?: string;
}

export interface Folder {
  id: string;
  root: string;
  label: string;
}

/** The 32-bit rolling hash of the text's UTF-16 code units, in base 36. */
export function contentHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h.toString(36);
}

export function fileTypeOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : null;
}

function base64(bytes: Uint8Array): string | null {
  try {
    let bin = "";
    for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(bin);
  } catch {
    return null;
  }
}

/** The folders of a reply: a list, or the stand-in's `folders` envelope; anything else is none. */
export function foldersOf(reply: unknown): Folder[] {
  const raw = Array.isArray(reply)
    ? reply
    : reply && typeof reply === "object" && Array.isArray((reply as { folders?: unknown }).folders)
      ? ((reply as { folders: unknown[] }).folders as unknown[])
      : [];
  const out: Folder[] = [];
  for (const f of raw) {
    if (!f || typeof f !== "object") continue;
    const r = f as Record<string, unknown>;
    const path = typeof r.path === "string" && r.path !== "" ? r.path : typeof r.local_path === "string" ? r.local_path : "";
    out.push({ id: String(r.id ?? ""), root: path, label: typeof r.label === "string" ? r.label : "" });
  }
  return out;
}

export interface WatcherDeps {
  readDir: (path: string) => Promise<DirEntry[]>;
  readTextFile: (path: string) => Promise<string>;
  readFile: (path: string) => Promise<Uint8Array>;
  isPathAccessible: (path: string) => Promise<boolean>;
  listFolders: () => Promise<unknown>;
  syncDelta: (id: string, delta: Record<string, unknown>) => Promise<unknown>;
  token: () => string | null;
  invalidate: () => void;
  now: () => number;
}

const defaultDeps = (): WatcherDeps => ({
  readDir,
  readTextFile,
  readFile,
  isPathAccessible,
  listFolders: () => localIndex.listFolders(),
  syncDelta: (id, delta) => localIndex.syncDelta(id, delta as never),
  token: getStoredJwt,
  invalidate: () => useSwarmStore.getState().invalidateKnowledgeGraph(),
  now: () => Date.now(),
});

/**
 * Lists a folder tree: files by relative path, without links, hidden names or the system's own
 * files. `stamps` receives each file's last change where the listing gives one.
 */
export async function listTree(root: string, read: WatcherDeps["readDir"], stamps?: Map<string, number>): Promise<Map<string, FileRecord>> {
  const files = new Map<string, FileRecord>();
  let entries = 0;
  const walk = async (dir: string, prefix: string, depth: number): Promise<void> => {
    let list: DirEntry[];
    try {
      list = await read(dir);
    } catch {
      return;
    }
    for (const e of list) {
      if (entries >= MAX_ENTRIES) return;
      const name = e.name;
      if (!name || name.startsWith(".") || SKIPPED_NAMES.has(name) || e.isSymlink) continue;
      entries++;
      const rel = prefix ? `${prefix}/${name}` : name;
      if (e.isDirectory) {
        if (depth < MAX_DEPTH) await walk(`${dir}/${name}`, rel, depth + 1);
      } else if (e.isFile) {
        files.set(rel, { relative_path: rel, file_name: name, file_type: fileTypeOf(name), size_bytes: e.size ?? 0 });
        if (stamps && e.modifiedMs !== undefined) stamps.set(rel, e.modifiedMs);
      }
    }
  };
  await walk(root.replace(/\/+$/, "") || "/", "", 0);
  return files;
}

export interface Delta {
  added: FileRecord[];
  changed: FileRecord[];
  deleted: string[];
}

/** A folder's listing: its files and, where known, when each last changed. */
export interface Listing {
  files: Map<string, FileRecord>;
  stamps: Map<string, number>;
}

/** A file changed when its size differs, or when both listings know its last change and it moved. */
export function compare(before: Listing, after: Listing): Delta {
  const added: FileRecord[] = [];
  const changed: FileRecord[] = [];
  const deleted: string[] = [];
  for (const [path, rec] of after.files) {
    const old = before.files.get(path);
    const was = before.stamps.get(path);
    const now = after.stamps.get(path);
    if (!old) added.push({ ...rec });
    else if (old.size_bytes !== rec.size_bytes || (was !== undefined && now !== undefined && was !== now)) changed.push({ ...rec });
  }
  for (const path of before.files.keys()) if (!after.files.has(path)) deleted.push(path);
  return { added, changed, deleted };
}

async function withContents(root: string, rec: FileRecord, deps: WatcherDeps): Promise<FileRecord> {
  const full = `${root.replace(/\/+$/, "")}/${rec.relative_path}`;
  try {
    if (rec.file_type && TEXT_TYPES.has(rec.file_type)) {
      const text = await deps.readTextFile(full);
      if (text.length > 0 && text.length <= TEXT_CAP) return { ...rec, content_text: text, content_hash: contentHash(text) };
    } else if (rec.file_type === "pdf") {
      const bytes = await deps.readFile(full);
      if (bytes.length > 0 && bytes.length <= PDF_CAP) {
        return { ...rec, content_b64: base64(bytes), content_hash: contentHash(String(bytes.length)) };
      }
    }
  } catch {
    /* the record goes without contents */
  }
  return rec;
}

export function createFolderWatcher(overrides: Partial<WatcherDeps> = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let running = false;
  let paused = false;
  let cache: { folders: Folder[]; at: number; token: string } | null = null;
  const listings = new Map<string, Listing>();

  const folders = async (token: string): Promise<Folder[]> => {
    if (cache && deps.now() - cache.at < FOLDER_CACHE_MS && cache.token === token) return cache.folders;
    const list = foldersOf(await deps.listFolders());
    cache = { folders: list, at: deps.now(), token };
    return list;
  };

  const sweepFolder = async (f: Folder): Promise<void> => {
    // Only roots the user granted are read (the native reads refuse anything else anyway). A
    // folder the user no longer allows lists as empty, so its files are reported gone and the
    // cloud's index stops holding what the user took back.
    const accessible = await deps.isPathAccessible(f.root);
    const before = listings.get(f.id);
    if (!accessible && !before) return;
    const stamps = new Map<string, number>();
    const listing: Listing = { files: accessible ? await listTree(f.root, deps.readDir, stamps) : new Map(), stamps };
    if (!before) {
      listings.set(f.id, listing);
      return;
    }
    const d = compare(before, listing);
    if (d.added.length === 0 && d.changed.length === 0 && d.deleted.length === 0) {
      listings.set(f.id, listing);
      return;
    }
    console.info(`${TAG} ${f.label || f.root}: +${d.added.length} ~${d.changed.length} -${d.deleted.length}`);
    const added: FileRecord[] = [];
    for (const r of d.added) added.push(await withContents(f.root, r, deps));
    const changed: FileRecord[] = [];
    for (const r of d.changed) changed.push(await withContents(f.root, r, deps));
    await deps.syncDelta(f.id, { added, changed, deleted_paths: d.deleted });
    // Kept only once the cloud has the difference: a failed upload sends it again next time.
    listings.set(f.id, listing);
    deps.invalidate();
  };

  const sweep = async (): Promise<void> => {
    if (running || paused) return;
    const token = deps.token();
    if (!token) return;
    running = true;
    try {
      const list = await folders(token);
      for (const f of list) {
        if (!f.root) continue;
        try {
          await sweepFolder(f);
        } catch (e) {
          cache = null;
          console.debug(`${TAG} Sweep failed for ${f.root}`, e);
        }
      }
    } catch (e) {
      console.debug(`${TAG} Sweep failed:`, e);
    } finally {
      running = false;
    }
  };

  return {
    sweep,
    pause: () => {
      paused = true;
      cache = null;
    },
    resume: () => {
      paused = false;
    },
    dropCache: () => {
      cache = null;
    },
    baseline: (id: string) => listings.get(id)?.files,
  };
}

let running: (() => void) | null = null;

/**
 * The page's watcher of the user's local folders: a first sweep FIRST_SWEEP_MS after start, then one
 * every PERIOD_MS, paused while the sign-in has expired. Outside the desktop app start does nothing.
 */
export const folderWatcher: Service = {
  name: "folder watcher",
  start() {
    if (running || !isDesktopApp()) return;
    console.info(`${TAG} Starting background watcher (30s interval)`);
    const w = createFolderWatcher();
    window.addEventListener(AUTH_EXPIRED_EVENT, w.pause);
    window.addEventListener(TOKEN_REFRESHED_EVENT, w.resume);
    window.addEventListener(LOCAL_FOLDERS_CHANGED_EVENT, w.dropCache);
    const first = setTimeout(() => void w.sweep(), FIRST_SWEEP_MS);
    const timer = setInterval(() => void w.sweep(), PERIOD_MS);
    running = () => {
      clearTimeout(first);
      clearInterval(timer);
      window.removeEventListener(AUTH_EXPIRED_EVENT, w.pause);
      window.removeEventListener(TOKEN_REFRESHED_EVENT, w.resume);
      window.removeEventListener(LOCAL_FOLDERS_CHANGED_EVENT, w.dropCache);
    };
  },
  stop() {
    running?.();
    running = null;
  },
};
