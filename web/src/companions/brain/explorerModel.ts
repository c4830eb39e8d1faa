// The File Explorer's tree: her knowledge folders with their files and documents, loose items
// grouped into category folders at the top, filtering, paging and the names shown.
import { fileKindOf, type FileKind } from "../../state/brainUpload";

export interface FolderIn {
  id: string;
  name: string;
  color?: string | null;
  parent_folder_id?: string | null;
  sort_order?: number | null;
}
export interface FileIn {
  id: string;
  name?: string | null;
  mime_type?: string | null;
  size_bytes?: number | null;
  created_at?: string | null;
  source?: string | null;
  knowledge_folder_id?: string | null;
  sort_order?: number | null;
}
export interface EntryIn {
  id: string;
  title?: string | null;
  word_count?: number | null;
  created_at?: string | null;
  updated_at?: string | null;
  folder_id?: string | null;
  entry_type?: string | null;
  archived?: boolean | null;
  sort_order?: number | null;
}

export type Category = "document" | "image" | "audio" | "video" | "file";
export interface FolderNode {
  kind: "folder";
  id: string;
  name: string;
  color: string | null;
  parentId: string | null;
  children: TreeNode[];
  fileCount: number;
  category?: Category;
  sortOrder: number;
}
export interface FileNode {
  kind: "file";
  id: string;
  name: string;
  fileKind: FileKind;
  sizeBytes: number;
  createdAt: string | null;
  source: string;
  folderId: string | null;
  sortOrder: number;
}
export interface DocNode {
  kind: "document";
  id: string;
  name: string;
  words: number | null;
  createdAt: string | null;
  folderId: string | null;
  sortOrder: number;
}
export type ItemNode = FileNode | DocNode;
export type TreeNode = FolderNode | ItemNode;

export const CATEGORY_FOLDERS: Array<[Category, string]> = [
  ["document", "Documents"],
  ["image", "Images"],
  ["audio", "Audio"],
  ["video", "Video"],
  ["file", "Other files"],
];

export const SOURCE_LABELS: Record<string, string> = {
  uploaded: "Uploaded",
  agent_generated: "Made by a companion",
  local_computer: "On this computer",
  github: "GitHub",
  drive: "Google Drive",
  notion: "Notion",
  onedrive: "OneDrive",
  outlook_attachment: "Outlook attachment",
};
export const sourceLabel = (s: string) => SOURCE_LABELS[s] ?? "File";

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
const order = (v: number | null | undefined) => v ?? 9999;

function sortNodes<T extends TreeNode>(list: T[], sort: "newest" | "name"): T[] {
  return [...list].sort((a, b) => {
    if (sort === "name") return byName(a, b);
    if (a.kind === "folder" && b.kind === "folder") return a.sortOrder - b.sortOrder || byName(a, b);
    const d = a.sortOrder - b.sortOrder;
    if (d !== 0) return d;
    const ca = (a as ItemNode).createdAt ?? "";
    const cb = (b as ItemNode).createdAt ?? "";
    return ca < cb ? 1 : ca > cb ? -1 : 0;
  });
}

const categoryOf = (i: ItemNode): Category => (i.kind === "document" ? "document" : i.fileKind);

export function buildExplorerTree(
  folders: readonly FolderIn[],
  files: readonly FileIn[],
  entries: readonly EntryIn[],
  sort: "newest" | "name" = "newest",
): TreeNode[] {
  const known = new Map(folders.map((f) => [f.id, f]));
  const parentOf = (f: FolderIn) => (f.parent_folder_id && known.has(f.parent_folder_id) ? f.parent_folder_id : null);
  const items: ItemNode[] = [
    ...files.map<FileNode>((f) => ({
      kind: "file",
      id: f.id,
      name: f.name ?? "",
      fileKind: fileKindOf({ name: f.name ?? "", type: f.mime_type ?? "" }),
      sizeBytes: f.size_bytes ?? 0,
      createdAt: f.created_at ?? null,
      source: f.source ?? "uploaded",
      folderId: f.knowledge_folder_id ?? null,
      sortOrder: order(f.sort_order),
    })),
    ...entries
      .filter((e) => e.entry_type !== "canvas" && e.archived !== true)
      .map<DocNode>((e) => ({
        kind: "document",
        id: e.id,
        name: e.title || "Untitled",
        words: typeof e.word_count === "number" ? e.word_count : null,
        createdAt: e.created_at ?? e.updated_at ?? null,
        folderId: e.folder_id ?? null,
        sortOrder: order(e.sort_order),
      })),
  ];
  const itemParent = (i: ItemNode) => (i.folderId && known.has(i.folderId) ? i.folderId : null);

  const build = (f: FolderIn, path: Set<string>): FolderNode => {
    const here = new Set(path).add(f.id);
    const subs = folders.filter((c) => parentOf(c) === f.id && !here.has(c.id)).map((c) => build(c, here));
    const own = items.filter((i) => itemParent(i) === f.id);
    const children: TreeNode[] = [...sortNodes(subs, sort), ...sortNodes(own, sort)];
    return {
      kind: "folder",
      id: f.id,
      name: f.name,
      color: f.color ?? null,
      parentId: parentOf(f),
      children,
      fileCount: own.length + subs.reduce((n, s) => n + s.fileCount, 0),
      sortOrder: order(f.sort_order),
    };
  };
  const top = sortNodes(
    folders.filter((f) => parentOf(f) === null).map((f) => build(f, new Set())),
    sort,
  );
  const loose = items.filter((i) => itemParent(i) === null);
  const cats: FolderNode[] = [];
  for (const [cat, name] of CATEGORY_FOLDERS) {
    const list = loose.filter((i) => categoryOf(i) === cat);
    if (list.length === 0) continue;
    cats.push({
      kind: "folder",
      id: `cat:${cat}`,
      name,
      color: null,
      parentId: null,
      children: sortNodes(list, sort),
      fileCount: list.length,
      category: cat,
      sortOrder: 0,
    });
  }
  return [...top, ...cats];
}

export function countItems(nodes: readonly TreeNode[]): number {
  return nodes.reduce((n, x) => n + (x.kind === "folder" ? countItems(x.children) : 1), 0);
}

/** Walks the path from the top; stops at the first id that is not a folder of the level. */
export function resolvePath(tree: readonly TreeNode[], path: readonly string[]): { crumbs: FolderNode[]; level: TreeNode[] } {
  const crumbs: FolderNode[] = [];
  let level: readonly TreeNode[] = tree;
  for (const id of path) {
    const f = level.find((n): n is FolderNode => n.kind === "folder" && n.id === id);
    if (!f) break;
    crumbs.push(f);
    level = f.children;
  }
  return { crumbs, level: [...level] };
}

export interface FilteredRow {
  node: TreeNode;
  trail: string[];
}

export function filterLevel(level: readonly TreeNode[], text: string): FilteredRow[] {
  const q = text.trim().toLowerCase();
  if (!q) return level.map((node) => ({ node, trail: [] }));
  const out: FilteredRow[] = [];
  const walk = (nodes: readonly TreeNode[], trail: string[]) => {
    for (const n of nodes) {
      if (n.kind === "folder") walk(n.children, [...trail, n.name]);
      else if (n.name.toLowerCase().includes(q)) out.push({ node: n, trail });
    }
  };
  walk(level, []);
  return out;
}

export function middleTruncate(name: string, limit: number): string {
  if (name.length <= limit || limit < 8) return name;
  const t = Math.min(12, Math.floor(limit / 2) - 1);
  return `${name.slice(0, limit - t - 1)}…${name.slice(name.length - t)}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function pageSizeFor(windowHeight: number, blockTop: number): number {
  return Math.max(4, Math.floor((windowHeight - blockTop - 210) / 26) - 4);
}

/** True when `dest` is the folder itself or lies below it (following parents, guarding cycles). */
export function isInside(folders: readonly FolderIn[], folderId: string, dest: string | null): boolean {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const seen = new Set<string>();
  let at = dest;
  while (at && !seen.has(at)) {
    if (at === folderId) return true;
    seen.add(at);
    at = byId.get(at)?.parent_folder_id ?? null;
  }
  return false;
}

export function tooltipFor(n: TreeNode, trail: string[] = []): string {
  let t = n.name;
  if (n.kind === "document" && n.words !== null) t += ` · ${n.words.toLocaleString("en-US")} words`;
  if (n.kind === "file") t += ` · ${sourceLabel(n.source)} · ${sizeText(n.sizeBytes)}`;
  if (trail.length > 0) t += ` · in ${trail.join(" › ")}`;
  return t;
}
