// The document tree's rules without the view: grouping, ordering, search, counts, the colours of
// connected worlds and where a dragged row lands.
import type { KnowledgeEntry, KnowledgeFolder, Upload } from "../../queries/knowledge";

export const DEFAULT_FOLDER_COLOR = "#FF6D00";
export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 500;
export const SIDEBAR_DEFAULT = 260;
export const SIDEBAR_WIDTH_KEY = "corvu_knowledge_sidebar_width";

const order = (v: number | null | undefined) => (typeof v === "number" ? v : 9999);
const time = (v: string | null | undefined) => {
  const t = v ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : 0;
};

export const sortFolders = (list: readonly KnowledgeFolder[]) => [...list].sort((a, b) => order(a.sort_order) - order(b.sort_order));
export const sortEntries = (list: readonly KnowledgeEntry[]) =>
  [...list].sort((a, b) => order(a.sort_order) - order(b.sort_order) || time(b.updated_at) - time(a.updated_at));
export const sortUploads = (list: readonly Upload[]) =>
  [...list].sort((a, b) => order(a.sort_order) - order(b.sort_order) || time(b.created_at) - time(a.created_at));

export type TreeItem = { kind: "entry"; item: KnowledgeEntry } | { kind: "upload"; item: Upload };

/** An open folder's entries and uploads in one list by `sort_order`; entries first at equal values. */
export function mergedContents(entries: readonly KnowledgeEntry[], uploads: readonly Upload[]): TreeItem[] {
  const all: TreeItem[] = [
    ...sortEntries(entries).map((item) => ({ kind: "entry" as const, item })),
    ...sortUploads(uploads).map((item) => ({ kind: "upload" as const, item })),
  ];
  return all
    .map((x, i) => ({ x, i }))
    .sort(
      (a, b) =>
        order(a.x.item.sort_order) - order(b.x.item.sort_order) || (a.x.kind === b.x.kind ? a.i - b.i : a.x.kind === "entry" ? -1 : 1),
    )
    .map((p) => p.x);
}

export function searchNeedle(text: string): string {
  return text.trim().toLowerCase();
}

export function entryMatches(e: KnowledgeEntry, needle: string): boolean {
  if (!needle) return true;
  return (e.title ?? "").toLowerCase().includes(needle) || (e.tags ?? []).some((t) => t.toLowerCase().includes(needle));
}

export function uploadMatches(u: Upload, needle: string): boolean {
  return !needle || u.name.toLowerCase().includes(needle);
}

/** Clamped stored width; 260 when nothing usable is stored. */
export function storedWidth(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw);
  if (!Number.isFinite(n)) return SIDEBAR_DEFAULT;
  return clampWidth(n);
}

export const clampWidth = (n: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(n)));

const WORLD_COLORS = ["#e06c75", "#61afef", "#c678dd", "#56b6c2", "#e5c07b", "#98c379", "#d19a66", "#be5046", "#7ec8e3", "#c3a6ff"];

/** The same world id always gets the same colour. */
export function portalColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return WORLD_COLORS[Math.abs(h) % 10]!;
}

/** True when `target` is `folderId` or lies below it. */
export function isWithin(folders: readonly KnowledgeFolder[], target: string | null, folderId: string): boolean {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const seen = new Set<string>();
  for (let at: string | null | undefined = target; at && !seen.has(at); at = byId.get(at)?.parent_folder_id) {
    if (at === folderId) return true;
    seen.add(at);
  }
  return false;
}

export type FolderZone = "before" | "after" | "nest";

/** Top 28 % of a folder row is "before", bottom 28 % "after", the rest "nest". */
export function folderZone(offsetY: number, height: number): FolderZone {
  if (height <= 0) return "nest";
  const f = offsetY / height;
  return f < 0.28 ? "before" : f > 0.72 ? "after" : "nest";
}

/** A press becomes a drag only past 8 px (x plus y) and 150 ms. */
export function isDragStart(dx: number, dy: number, elapsedMs: number): boolean {
  return Math.abs(dx) + Math.abs(dy) > 8 && elapsedMs > 150;
}

/** Sibling order after dropping `dragged` before or after `target` (at the end when it is absent). */
export function insertAround<T extends { id: string }>(siblings: readonly T[], dragged: T, targetId: string, after: boolean): T[] {
  const rest = siblings.filter((s) => s.id !== dragged.id);
  const at = rest.findIndex((s) => s.id === targetId);
  if (at < 0) return [...rest, dragged];
  rest.splice(after ? at + 1 : at, 0, dragged);
  return rest;
}
