// Giving her memory new material: whatever was picked or dropped becomes a flat list of files
// with folder paths (clutter skipped, ZIP archives unpacked), the folders are recreated among the
// knowledge folders, and each file goes up in turn with progress. The batch's outcome stays
// until dismissed, or six seconds after a clean finish.
import { unzipSync } from "fflate";
import { create } from "zustand";
import { files, knowledge } from "../api/catalogue";
import { useSwarmStore } from "./world";

export interface IntakeItem {
  file: File;
  path: string[];
  broken?: boolean;
}

export type BatchPhase = "idle" | "busy" | "done" | "error" | "empty";
export interface Batch {
  phase: BatchPhase;
  total: number;
  done: number;
  failed: number;
}
export const IDLE_BATCH: Batch = { phase: "idle", total: 0, done: 0, failed: 0 };

export type FileKind = "image" | "audio" | "video" | "document" | "file";
export type ArrivalStatus = "queued" | "uploading" | "arrived" | "failed";
export interface ArrivalItem {
  id: string;
  name: string;
  size: number;
  kind: FileKind;
  status: ArrivalStatus;
  progress: number;
  folder?: string;
}

const HIDDEN_NAMES = new Set(["__MACOSX", "Thumbs.db", "desktop.ini"]);
export const isHiddenName = (name: string) => name.startsWith(".") || HIDDEN_NAMES.has(name);
export const isHiddenItem = (item: IntakeItem) => isHiddenName(item.file.name) || item.path.some(isHiddenName);

const ZIP_TYPES = new Set(["application/zip", "application/x-zip-compressed", "application/x-zip"]);
export const isZip = (f: { name: string; type: string }) => f.name.toLowerCase().endsWith(".zip") || ZIP_TYPES.has(f.type);

const KIND_TABLE: Array<[FileKind, (t: string) => boolean, string]> = [
  ["image", (t) => t.startsWith("image/"), "jpg jpeg png gif webp heic heif bmp tif tiff svg avif"],
  ["audio", (t) => t.startsWith("audio/"), "mp3 wav m4a aac flac ogg"],
  ["video", (t) => t.startsWith("video/"), "mp4 mov m4v webm mkv"],
  ["document", (t) => t.startsWith("text/") || t === "application/pdf", "pdf doc docx xls xlsx ppt pptx txt md markdown csv rtf json"],
];

export function fileKindOf(f: { name: string; type?: string }): FileKind {
  const type = (f.type ?? "").toLowerCase();
  const dot = f.name.lastIndexOf(".");
  const ext = dot < 0 ? "" : f.name.slice(dot + 1).toLowerCase();
  for (const [kind, byType, exts] of KIND_TABLE) if (byType(type) || (ext !== "" && exts.split(" ").includes(ext))) return kind;
  return "file";
}

export function intakeFromFileList(list: ArrayLike<File>): IntakeItem[] {
  const out: IntakeItem[] = [];
  for (let i = 0; i < list.length; i++) {
    const file = list[i]!;
    const rel = (file as File & { webkitRelativePath?: string }).webkitRelativePath ?? "";
    const parts = rel.split("/").filter(Boolean);
    out.push({ file, path: parts.slice(0, -1) });
  }
  return out;
}

/** A ZIP entry name that may become a folder path: no absolute names, no "..", no folders. */
export function safeEntryName(name: string): boolean {
  if (name.endsWith("/") || name.startsWith("/") || name.startsWith("\\")) return false;
  if (name.includes("..")) return false;
  if (/^[a-zA-Z]:/.test(name)) return false;
  return true;
}

async function bytesOf(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return new Uint8Array(await file.arrayBuffer());
  return new Promise((ok, fail) => {
    const reader = new FileReader();
    reader.onload = () => ok(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => fail(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

/** The files of an archive with their folder paths; the archive itself, marked broken, when unreadable. */
export async function unpackArchive(archive: File): Promise<{ items: IntakeItem[]; skipped: number }> {
  let entries: Record<string, Uint8Array>;
  try {
    entries = unzipSync(await bytesOf(archive));
  } catch {
    return { items: [{ file: archive, path: [], broken: true }], skipped: 0 };
  }
  const all = Object.keys(entries).filter((n) => !n.endsWith("/"));
  const names = all.filter(safeEntryName);
  const skipped = all.length - names.length;
  const split = names.map((n) => n.split(/[\\/]/).filter(Boolean));
  const first = split[0]?.[0];
  const sharedTop = split.length > 0 && split.every((p) => p.length >= 2 && p[0] === first);
  const base = archive.name.replace(/\.zip$/i, "");
  const wrapper = sharedTop ? [] : [base === "" ? archive.name : base];
  const items: IntakeItem[] = [];
  split.forEach((parts, i) => {
    const name = parts[parts.length - 1]!;
    const data = entries[names[i]!]!;
    const file = new File([data as BlobPart], name, { lastModified: archive.lastModified });
    const item = { file, path: [...wrapper, ...parts.slice(0, -1)] };
    if (!isHiddenItem(item)) items.push(item);
  });
  return { items, skipped };
}

export async function expandIntake(items: readonly IntakeItem[]): Promise<{ items: IntakeItem[]; skipped: number }> {
  const out: IntakeItem[] = [];
  let skipped = 0;
  for (const item of items) {
    if (isHiddenItem(item)) continue;
    if (item.path.length === 0 && !item.broken && isZip(item.file)) {
      const r = await unpackArchive(item.file);
      out.push(...r.items);
      skipped += r.skipped;
    } else out.push(item);
  }
  return { items: out, skipped };
}

// The parts of the File System entry API the walk uses.
interface FsEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  file?: (ok: (f: File) => void, fail: (e: unknown) => void) => void;
  createReader?: () => { readEntries: (ok: (e: FsEntry[]) => void, fail: (e: unknown) => void) => void };
}

export async function readDroppedItems(data: DataTransfer): Promise<IntakeItem[]> {
  const entries: FsEntry[] = [];
  const items = Array.from(data.items ?? []).filter((i) => i.kind === "file");
  let usable = items.length > 0;
  for (const it of items) {
    const e = (it as DataTransferItem & { webkitGetAsEntry?: () => FsEntry | null }).webkitGetAsEntry?.() ?? null;
    if (!e) {
      usable = false;
      break;
    }
    entries.push(e);
  }
  if (!usable) return intakeFromFileList(data.files);
  const out: IntakeItem[] = [];
  const walk = async (e: FsEntry, path: string[]): Promise<void> => {
    if (isHiddenName(e.name)) return;
    if (e.isFile && e.file) {
      const file = await new Promise<File>((ok, fail) => e.file!(ok, fail));
      out.push({ file, path });
    } else if (e.isDirectory && e.createReader) {
      const reader = e.createReader();
      const children: FsEntry[] = [];
      for (;;) {
        const batch = await new Promise<FsEntry[]>((ok, fail) => reader.readEntries(ok, fail));
        if (batch.length === 0) break;
        children.push(...batch);
      }
      for (const c of children) await walk(c, [...path, e.name]);
    }
  };
  for (const e of entries) await walk(e, []);
  return out;
}

export interface FolderRecord {
  id: string;
  name: string;
  parent_folder_id?: string | null;
}

export interface FolderApi {
  list: () => Promise<FolderRecord[]>;
  create: (name: string, parent: string | null) => Promise<string>;
}

/** Finds or creates each folder of a path once per batch; names are matched without case. */
export function folderResolver(destination: string | null, api: FolderApi) {
  let lookup: Map<string, string> | null = null;
  const key = (parent: string | null, name: string) => `${parent ?? ""}\u0000${name.toLowerCase()}`;
  return async (path: readonly string[]): Promise<string | null> => {
    if (path.length === 0) return destination;
    if (!lookup) {
      lookup = new Map();
      try {
        for (const f of await api.list()) lookup.set(key(f.parent_folder_id ?? null, f.name), f.id);
      } catch {
        // Without the list every folder of the paths is made anew.
      }
    }
    let at = destination;
    for (const name of path) {
      const k = key(at, name);
      let id = lookup.get(k);
      if (!id) {
        id = await api.create(name, at);
        lookup.set(k, id);
      }
      at = id;
    }
    return at;
  };
}

export function uploadButtonLabel(b: Batch): string {
  if (b.phase !== "busy") return "Upload files & folders";
  if (b.total === 1) return "Reading it";
  return `Reading ${Math.min(b.done + b.failed + 1, b.total)} of ${b.total}`;
}

export interface Outcome {
  tone: "ok" | "warn";
  retry: boolean;
  text: string;
}

export function uploadOutcome(b: Batch): Outcome | null {
  if (b.phase === "done" && b.failed === 0)
    return {
      tone: "ok",
      retry: false,
      text: b.total === 1 ? "She has it — watch it arrive." : `She has all ${b.total} — watch them arrive.`,
    };
  if (b.phase === "done") return { tone: "warn", retry: true, text: `${b.done} of ${b.total} arrived — ${b.failed} didn't.` };
  if (b.phase === "error")
    return { tone: "warn", retry: true, text: b.total === 1 ? "That didn't upload." : `None of the ${b.total} uploaded.` };
  if (b.phase === "empty") return { tone: "warn", retry: false, text: "Nothing in there she could read." };
  return null;
}

export const ARRIVALS_ROW_CAP = 6;

export interface Folded {
  shown: ArrivalItem[];
  arrived: number;
  waiting: number;
  failed: number;
}

export function foldArrivals(items: readonly ArrivalItem[], cap = ARRIVALS_ROW_CAP): Folded {
  if (items.length <= cap) return { shown: [...items], arrived: 0, waiting: 0, failed: 0 };
  const pick = new Set<ArrivalItem>();
  const take = (list: ArrivalItem[]) => {
    for (const i of list) if (pick.size < cap) pick.add(i);
  };
  take(items.filter((i) => i.status === "failed"));
  take(items.filter((i) => i.status === "uploading"));
  take(items.filter((i) => i.status === "queued"));
  take(items.filter((i) => i.status === "arrived").reverse());
  const rest = items.filter((i) => !pick.has(i));
  return {
    shown: items.filter((i) => pick.has(i)),
    arrived: rest.filter((i) => i.status === "arrived").length,
    waiting: rest.filter((i) => i.status === "queued" || i.status === "uploading").length,
    failed: rest.filter((i) => i.status === "failed").length,
  };
}

export function foldedLine(f: Folded): string {
  const parts: string[] = [];
  if (f.failed) parts.push(`${f.failed} more didn't arrive`);
  if (f.waiting) parts.push(`${f.waiting} waiting`);
  if (f.arrived) parts.push(`${f.arrived} more arrived`);
  return parts.join(" · ");
}

export function arrivalsEyebrow(b: Batch): string | null {
  if (b.phase === "busy") return "Arriving";
  if (b.phase === "done") return b.failed === 0 ? "Arrived" : "Some didn't arrive";
  if (b.phase === "error") return "Didn't arrive";
  return null;
}

export function arrivalsCount(b: Batch): string {
  const n = b.phase === "busy" ? Math.min(b.done + b.failed + 1, b.total) : b.done;
  return `${n} / ${b.total}`;
}

/** The cloud calls one file needs; replaced in tests. */
export interface UploadApi extends FolderApi {
  upload: (file: File, onProgress: (f: number) => void) => Promise<{ id?: unknown } | null | undefined>;
  move: (fileId: string, folderId: string) => Promise<unknown>;
}

const idOf = (reply: unknown): string => {
  const id = reply && typeof reply === "object" ? (reply as { id?: unknown }).id : undefined;
  if (typeof id !== "string" || id === "") throw new Error("The folder reply has no id.");
  return id;
};

export const cloudUploadApi: UploadApi = {
  list: async () => {
    const reply: unknown = await knowledge.listFolders();
    const arr = Array.isArray(reply)
      ? reply
      : reply && typeof reply === "object" && Array.isArray((reply as { folders?: unknown }).folders)
        ? (reply as { folders: unknown[] }).folders
        : [];
    return arr.filter(
      (f): f is FolderRecord =>
        !!f && typeof f === "object" && typeof (f as FolderRecord).id === "string" && typeof (f as FolderRecord).name === "string",
    );
  },
  create: async (name, parent) => idOf(await knowledge.createFolder({ name, parent_folder_id: parent })),
  upload: async (file, onProgress) => (await files.upload(file, undefined, undefined, onProgress)) as { id?: unknown } | null,
  move: (fileId, folderId) => files.moveToFolder(fileId, folderId),
};

let arrivalCounter = 0;
let retryItems: IntakeItem[] = [];
let retryDestination: string | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let api: UploadApi = cloudUploadApi;

/** Swaps the cloud calls (tests). */
export function setUploadApi(next: UploadApi | null): void {
  api = next ?? cloudUploadApi;
}

interface UploadState {
  batch: Batch;
  items: ArrivalItem[];
  visible: boolean;
  /** Entries of the last archive that were refused as unsafe paths. */
  skippedEntries: number;
  uploadFiles: (list: ArrayLike<File>, destination?: string | null) => Promise<void>;
  uploadIntake: (items: readonly IntakeItem[], destination?: string | null) => Promise<void>;
  retryFailed: () => Promise<void>;
  dismiss: () => void;
}

export const useBrainUploadStore = create<UploadState>((set, get) => {
  const patchItem = (id: string, fields: Partial<ArrivalItem>) =>
    set((s) => ({
      items: s.items.map((i) =>
        i.id === id ? { ...i, ...fields, progress: Math.max(i.progress, Math.min(1, fields.progress ?? i.progress)) } : i,
      ),
    }));

  const run = async (input: readonly IntakeItem[], destination: string | null) => {
    if (input.length === 0 || get().batch.phase === "busy") return;
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = null;
    set({ batch: { phase: "busy", total: 1, done: 0, failed: 0 }, items: [], visible: false });
    const expanded = await expandIntake(input);
    const todo = expanded.items;
    // Refused archive entries count as files that did not arrive.
    const total = todo.length + expanded.skipped;
    if (total === 0) {
      set({ batch: { phase: "empty", total: 0, done: 0, failed: 0 }, items: [], visible: false, skippedEntries: 0 });
      return;
    }
    const arrivals: ArrivalItem[] = todo.map((it) => ({
      id: `u${++arrivalCounter}`,
      name: it.file.name,
      size: it.file.size,
      kind: fileKindOf(it.file),
      status: "queued",
      progress: 0,
      ...(it.path.length > 0 ? { folder: it.path.join(" / ") } : {}),
    }));
    let done = 0;
    let failed = expanded.skipped;
    set({ items: arrivals, visible: true, skippedEntries: expanded.skipped, batch: { phase: "busy", total, done, failed } });
    const resolve = folderResolver(destination, api);
    const failedItems: IntakeItem[] = [];
    for (let i = 0; i < todo.length; i++) {
      const item = todo[i]!;
      const arrival = arrivals[i]!;
      patchItem(arrival.id, { status: "uploading", progress: 0 });
      try {
        if (item.broken) throw new Error("That archive can't be read.");
        const folder = await resolve(item.path);
        const reply = await api.upload(item.file, (f) => patchItem(arrival.id, { progress: f }));
        const fileId = reply && typeof reply.id === "string" ? reply.id : null;
        if (folder && fileId) await api.move(fileId, folder);
        done += 1;
        patchItem(arrival.id, { status: "arrived", progress: 1 });
      } catch {
        failed += 1;
        failedItems.push(item);
        patchItem(arrival.id, { status: "failed" });
      }
      set({ batch: { phase: "busy", total, done, failed } });
    }
    const phase: BatchPhase = done === 0 ? "error" : "done";
    set({ batch: { phase, total, done, failed } });
    retryItems = failedItems.filter((i) => !i.broken);
    retryDestination = destination;
    if (done > 0) useSwarmStore.getState().invalidateKnowledgeGraph();
    if (phase === "done" && failed === 0) {
      hideTimer = setTimeout(() => {
        hideTimer = null;
        set({ batch: IDLE_BATCH, items: [], visible: false });
      }, 6000);
    }
  };

  return {
    batch: IDLE_BATCH,
    items: [],
    visible: false,
    skippedEntries: 0,
    uploadFiles: (list, destination = null) => run(intakeFromFileList(list), destination),
    uploadIntake: (items, destination = null) => run(items, destination),
    retryFailed: () => {
      const items = retryItems;
      retryItems = [];
      return run(items, retryDestination);
    },
    dismiss: () => {
      if (hideTimer) clearTimeout(hideTimer);
      hideTimer = null;
      if (get().batch.phase === "busy") set({ visible: false });
      else set({ batch: IDLE_BATCH, items: [], visible: false });
    },
  };
});
