import { extensionOf } from "../../ui/fileIcons";

// The canvas document and the geometry the board draws from it. Pure: the view keeps the
// gestures, this module decides sizes, sides, paths and what a stored document means.

export type NodeType = "text" | "file" | "media";
export type Side = "top" | "right" | "bottom" | "left";

export interface CanvasItem {
  id: string;
  source: "upload" | "knowledge" | "integration";
  name: string;
  file_path?: string;
  knowledge_entry_id?: string;
  provider?: string;
  mime_type?: string;
  url?: string;
}

export interface CanvasNode {
  id: string;
  type: NodeType;
  content: string;
  title?: string;
  x: number;
  y: number;
  width: number;
  height: number;
  items?: CanvasItem[];
  url?: string;
  aspectRatio?: number;
  mediaMode?: "image" | "video";
  file_path?: string;
}

export interface CanvasEdge {
  id: string;
  fromNode: string;
  toNode: string;
  fromSide: Side;
  toSide: Side;
}

export interface CanvasDocument {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

export const EMPTY_DOCUMENT: CanvasDocument = { nodes: [], edges: [] };

export const NODE_KINDS: ReadonlyArray<{ type: NodeType; label: string; width: number; height: number }> = [
  { type: "text", label: "Text", width: 300, height: 200 },
  { type: "file", label: "File", width: 300, height: 180 },
  { type: "media", label: "Media", width: 400, height: 300 },
];

export const HISTORY_LIMIT = 30;
export const SAVE_DELAY_MS = 500;
export const ZOOM_MIN = 0.08;
export const ZOOM_MAX = 2.5;
export const MIN_WIDTH = 150;
export const MIN_HEIGHT = 80;
/** Header height of a card: a media node's body keeps its ratio below it. */
export const HEADER_HEIGHT = 32;

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "svg"] as const;
export const VIDEO_EXTENSIONS = ["mp4", "webm", "mov"] as const;
export const DOCUMENT_EXTENSIONS = ["pdf", "doc", "docx", "txt", "md", "csv", "xlsx"] as const;

function randomSuffix(random: () => number = Math.random): string {
  let out = "";
  for (let i = 0; i < 4; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

/** "node-", "item-" or "edge-" + milliseconds + "-" + four base-36 characters. */
export function newId(prefix: "node" | "item" | "edge", now: number = Date.now(), random?: () => number): string {
  return `${prefix}-${now}-${randomSuffix(random)}`;
}

export function kindOf(type: NodeType) {
  return NODE_KINDS.find((k) => k.type === type)!;
}

export function makeNode(type: NodeType, x: number, y: number, extra: Partial<CanvasNode> = {}): CanvasNode {
  const k = kindOf(type);
  return {
    id: newId("node"),
    type,
    content: "",
    x,
    y,
    width: k.width,
    height: k.height,
    ...(type === "file" ? { items: [] } : {}),
    ...extra,
  };
}

// ---------------------------------------------------------------- reading a stored canvas

const SIDES: ReadonlySet<string> = new Set(["top", "right", "bottom", "left"]);
const TYPES: ReadonlySet<string> = new Set(["text", "file", "media"]);

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

function str(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

function readItem(v: unknown): CanvasItem | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const id = str(r.id);
  const name = str(r.name);
  if (!id || name === undefined) return null;
  const source = r.source === "knowledge" || r.source === "integration" ? r.source : "upload";
  const item: CanvasItem = { id, source, name };
  for (const key of ["file_path", "knowledge_entry_id", "provider", "mime_type", "url"] as const) {
    const s = str(r[key]);
    if (s !== undefined) item[key] = s;
  }
  return item;
}

function readNode(v: unknown): CanvasNode | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const id = str(r.id);
  const type = str(r.type);
  if (!id || !type || !TYPES.has(type)) return null;
  const k = kindOf(type as NodeType);
  const node: CanvasNode = {
    id,
    type: type as NodeType,
    content: str(r.content) ?? "",
    x: num(r.x, 0),
    y: num(r.y, 0),
    width: Math.max(MIN_WIDTH, num(r.width, k.width)),
    height: Math.max(MIN_HEIGHT, num(r.height, k.height)),
  };
  const title = str(r.title);
  if (title !== undefined) node.title = title;
  if (type === "file") node.items = Array.isArray(r.items) ? r.items.map(readItem).filter((i): i is CanvasItem => i !== null) : [];
  const url = str(r.url);
  if (url !== undefined) node.url = url;
  if (typeof r.aspectRatio === "number" && r.aspectRatio > 0 && Number.isFinite(r.aspectRatio)) node.aspectRatio = r.aspectRatio;
  if (r.mediaMode === "image" || r.mediaMode === "video") node.mediaMode = r.mediaMode;
  const fp = str(r.file_path);
  if (fp !== undefined) node.file_path = fp;
  return node;
}

function readEdge(v: unknown, ids: ReadonlySet<string>): CanvasEdge | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const id = str(r.id);
  const fromNode = str(r.fromNode);
  const toNode = str(r.toNode);
  if (!id || !fromNode || !toNode || !ids.has(fromNode) || !ids.has(toNode)) return null;
  const fromSide = SIDES.has(String(r.fromSide)) ? (r.fromSide as Side) : "right";
  const toSide = SIDES.has(String(r.toSide)) ? (r.toSide as Side) : "left";
  return { id, fromNode, toNode, fromSide, toSide };
}

export type StoredCanvas =
  | { kind: "canvas"; document: CanvasDocument }
  /** `cards` holds no canvas yet (an ordinary dashboard's card list, or nothing): start empty. */
  | { kind: "empty" }
  /** `cards` holds something this version cannot read: show it read-only, never save over it. */
  | { kind: "unreadable"; reason: string };

/** What a dashboard record's `cards` holds, read leniently: broken nodes and dangling edges are dropped. */
export function readStoredCanvas(cards: unknown): StoredCanvas {
  if (cards === null || cards === undefined || Array.isArray(cards)) return { kind: "empty" };
  if (typeof cards !== "object") return { kind: "unreadable", reason: "The stored canvas is not a document." };
  const r = cards as Record<string, unknown>;
  if ("version" in r && r.version !== 1) {
    return { kind: "unreadable", reason: `This canvas was saved by a newer version (format ${String(r.version)}).` };
  }
  if ((r.nodes !== undefined && !Array.isArray(r.nodes)) || (r.edges !== undefined && !Array.isArray(r.edges))) {
    return { kind: "unreadable", reason: "The stored canvas is damaged." };
  }
  const nodes = ((r.nodes as unknown[] | undefined) ?? []).map(readNode).filter((n): n is CanvasNode => n !== null);
  const ids = new Set(nodes.map((n) => n.id));
  const edges = ((r.edges as unknown[] | undefined) ?? []).map((e) => readEdge(e, ids)).filter((e): e is CanvasEdge => e !== null);
  return { kind: "canvas", document: { nodes, edges } };
}

// ---------------------------------------------------------------- geometry

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export const OPPOSITE: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** Sides for an edge from box a to box b: horizontal when the centres differ more across. */
export function autoSides(a: Box, b: Box): { fromSide: Side; toSide: Side } {
  const dx = b.x + b.width / 2 - (a.x + a.width / 2);
  const dy = b.y + b.height / 2 - (a.y + a.height / 2);
  const fromSide: Side = Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? "right" : "left") : dy > 0 ? "bottom" : "top";
  return { fromSide, toSide: OPPOSITE[fromSide] };
}

export function anchor(box: Box, side: Side): Point {
  switch (side) {
    case "top":
      return { x: box.x + box.width / 2, y: box.y };
    case "bottom":
      return { x: box.x + box.width / 2, y: box.y + box.height };
    case "left":
      return { x: box.x, y: box.y + box.height / 2 };
    case "right":
      return { x: box.x + box.width, y: box.y + box.height / 2 };
  }
}

const isVertical = (s: Side) => s === "top" || s === "bottom";

/** Three straight segments between two anchors; vertical only when both sides are. */
export function edgePoints(p1: Point, s1: Side, p2: Point, s2: Side): Point[] {
  if (isVertical(s1) && isVertical(s2)) {
    const m = (p1.y + p2.y) / 2;
    return [p1, { x: p1.x, y: m }, { x: p2.x, y: m }, p2];
  }
  const m = (p1.x + p2.x) / 2;
  return [p1, { x: m, y: p1.y }, { x: m, y: p2.y }, p2];
}

export function pathOf(points: readonly Point[]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x} ${p.y}`).join(" ");
}

/** The path of an edge between two boxes, sides recomputed from where they are now. */
export function edgePathBetween(a: Box, b: Box): { d: string; mid: Point } {
  const { fromSide, toSide } = autoSides(a, b);
  const p1 = anchor(a, fromSide);
  const p2 = anchor(b, toSide);
  return { d: pathOf(edgePoints(p1, fromSide, p2, toSide)), mid: { x: (p1.x + p2.x) / 2, y: (p1.y + p2.y) / 2 } };
}

const DOTS: ReadonlyArray<{ side: Side; x: number; y: number }> = [
  { side: "top", x: 0.5, y: 0 },
  { side: "right", x: 1, y: 0.5 },
  { side: "bottom", x: 0.5, y: 1 },
  { side: "left", x: 0, y: 0.5 },
];

/** The connection dot nearest a point, by the point's position normalised to the box. */
export function nearestSide(box: Box, p: Point): Side {
  const nx = (p.x - box.x) / box.width;
  const ny = (p.y - box.y) / box.height;
  let best = DOTS[0]!;
  let bestD = Infinity;
  for (const d of DOTS) {
    const dist = (d.x - nx) ** 2 + (d.y - ny) ** 2;
    if (dist < bestD) {
      best = d;
      bestD = dist;
    }
  }
  return best.side;
}

export function fileNodeMinHeight(items: number): number {
  return Math.max(100, HEADER_HEIGHT + 33 * items + 12 + 44);
}

export type Grip = "n" | "s" | "w" | "e" | "nw" | "ne" | "sw" | "se";

/** The box after dragging a grip by (dx, dy) screen pixels at a zoom, with the limits applied. */
export function resizeBox(
  node: Pick<CanvasNode, "type" | "items" | "aspectRatio"> & Box,
  grip: Grip,
  dx: number,
  dy: number,
  zoom: number,
): Box {
  const ddx = dx / zoom;
  const ddy = dy / zoom;
  let width = node.width;
  let height = node.height;
  if (grip.includes("e")) width += ddx;
  if (grip.includes("w")) width -= ddx;
  if (grip.includes("s")) height += ddy;
  if (grip.includes("n")) height -= ddy;
  width = Math.max(MIN_WIDTH, width);
  height = Math.max(node.type === "file" ? fileNodeMinHeight(node.items?.length ?? 0) : MIN_HEIGHT, height);
  if (node.type === "media" && node.aspectRatio) {
    height = Math.round(width / node.aspectRatio) + HEADER_HEIGHT;
    if (height < MIN_HEIGHT + HEADER_HEIGHT) {
      height = MIN_HEIGHT + HEADER_HEIGHT;
      width = Math.round(MIN_HEIGHT * node.aspectRatio);
    }
  }
  // West and north grips keep the opposite edge where it was.
  const x = grip.includes("w") ? node.x + node.width - width : node.x;
  const y = grip.includes("n") ? node.y + node.height - height : node.y;
  return { x, y, width, height };
}

export function clampZoom(z: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
}

/** Zooms about a screen point so the canvas point under it stays put. */
export function zoomAbout(pan: Point, zoom: number, next: number, at: Point): { pan: Point; zoom: number } {
  const z = clampZoom(next);
  const cx = (at.x - pan.x) / zoom;
  const cy = (at.y - pan.y) / zoom;
  return { zoom: z, pan: { x: at.x - cx * z, y: at.y - cy * z } };
}

export function toCanvas(screen: Point, origin: Point, pan: Point, zoom: number): Point {
  return { x: (screen.x - origin.x - pan.x) / zoom, y: (screen.y - origin.y - pan.y) / zoom };
}

/** The first row whose vertical middle lies below the pointer, else the end of the list. */
export function insertionIndex(rowMiddles: readonly number[], pointerY: number): number {
  const i = rowMiddles.findIndex((m) => m > pointerY);
  return i === -1 ? rowMiddles.length : i;
}

/** Moves one item to an insertion point taken before it left its place; null when nothing moves. */
export function reorderItems<T>(items: readonly T[], from: number, insertAt: number): T[] | null {
  const to = insertAt > from ? insertAt - 1 : insertAt;
  if (to === from || from < 0 || from >= items.length) return null;
  const out = items.slice();
  const [moved] = out.splice(from, 1);
  out.splice(Math.min(to, out.length), 0, moved!);
  return out;
}

export function hasEdgeBetween(doc: CanvasDocument, a: string, b: string): boolean {
  return doc.edges.some((e) => (e.fromNode === a && e.toNode === b) || (e.fromNode === b && e.toNode === a));
}

/** Removes the nodes and every edge touching them. */
export function withoutNodes(doc: CanvasDocument, ids: ReadonlySet<string>): CanvasDocument {
  return {
    nodes: doc.nodes.filter((n) => !ids.has(n.id)),
    edges: doc.edges.filter((e) => !ids.has(e.fromNode) && !ids.has(e.toNode)),
  };
}

/** Copies of the selected nodes offset by (30, 30), with new ids and no edges. */
export function duplicateNodes(doc: CanvasDocument, ids: ReadonlySet<string>, now: number = Date.now()): CanvasDocument {
  const copies = doc.nodes
    .filter((n) => ids.has(n.id))
    .map((n) => ({ ...n, id: newId("node", now), x: n.x + 30, y: n.y + 30, items: n.items?.map((i) => ({ ...i })) }));
  return copies.length ? { ...doc, nodes: [...doc.nodes, ...copies] } : doc;
}

/** After a move: the node's new corner and every touching edge's sides recomputed. */
export function moveNode(doc: CanvasDocument, id: string, x: number, y: number): CanvasDocument {
  const nodes = doc.nodes.map((n) => (n.id === id ? { ...n, x, y } : n));
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const edges = doc.edges.map((e) => {
    if (e.fromNode !== id && e.toNode !== id) return e;
    const a = byId.get(e.fromNode);
    const b = byId.get(e.toNode);
    return a && b ? { ...e, ...autoSides(a, b) } : e;
  });
  return { nodes, edges };
}

export { extensionOf };

/** The text after the last "/" (the whole path without one), or the fallback when empty. */
export function baseName(path: string, fallback: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name || fallback;
}

export function mediaModeOf(name: string): "image" | "video" | null {
  const ext = extensionOf(name);
  if ((IMAGE_EXTENSIONS as readonly string[]).includes(ext)) return "image";
  if ((VIDEO_EXTENSIONS as readonly string[]).includes(ext)) return "video";
  return null;
}

/** The media type of a media file by its extension; jpg is named jpeg for the object URL. */
export function mediaTypeOf(name: string, normaliseJpeg: boolean): string | undefined {
  const mode = mediaModeOf(name);
  if (!mode) return undefined;
  const ext = extensionOf(name);
  if (ext === "svg") return "image/svg+xml";
  return `${mode}/${normaliseJpeg && ext === "jpg" ? "jpeg" : ext}`;
}

export function mediaHeightFor(width: number, aspectRatio: number): number {
  return Math.round(width / aspectRatio) + HEADER_HEIGHT;
}

// ---------------------------------------------------------------- history

/** The undo history: the 30 newest earlier documents, newest last. */
export function pushHistory(history: readonly CanvasDocument[], doc: CanvasDocument): CanvasDocument[] {
  const next = [...history, doc];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}
