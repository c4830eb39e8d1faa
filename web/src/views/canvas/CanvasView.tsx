// The canvas board: cards joined by arrows over an endless grid. Gestures move the elements
// directly and keep positions in per-node maps; the document changes when a gesture ends.
import {
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { canvasCloud } from "../../queries/canvas";
import { isDesktopApp, listenEvent, openDialog, openFileNatively, readFile, shellOpen } from "../../queries/desktop";
import { openExternalUrl } from "../../ui/safeHref";
import { Spinner } from "../../ui/kit";
import { CanvasDocumentController, type CanvasBackend } from "./canvasDocument";
import {
  anchor,
  autoSides,
  baseName,
  clampZoom,
  DOCUMENT_EXTENSIONS,
  duplicateNodes,
  edgePathBetween,
  edgePoints,
  fileNodeMinHeight,
  hasEdgeBetween,
  IMAGE_EXTENSIONS,
  insertionIndex,
  kindOf,
  makeNode,
  mediaHeightFor,
  mediaModeOf,
  mediaTypeOf,
  moveNode,
  nearestSide,
  newId,
  NODE_KINDS,
  pathOf,
  reorderItems,
  resizeBox,
  VIDEO_EXTENSIONS,
  withoutNodes,
  zoomAbout,
  type Box,
  type CanvasDocument,
  type CanvasItem,
  type CanvasNode,
  type Grip,
  type NodeType,
  type Point,
  type Side,
} from "./canvasModel";
import { ACTIVE_DASHBOARD_KEY } from "../../state/stored";
import { ContentInsetContext } from "../../state/stageArea";
import ContentPicker from "../knowledge/ContentPicker";
import { FileGlyph } from "./FileGlyph";
import "./canvas.css";

const DOT_MARGIN = 30;
const MOVE_THRESHOLD = 3;
const CLICK_SLOP = 4;
const WHEEL_SETTLE_MS = 150;
const POLL_EVERY_MS = 2000;
const POLL_TRIES = 15;
const GRIPS: Grip[] = ["n", "s", "w", "e", "nw", "ne", "sw", "se"];

const cloudBackend: CanvasBackend = { get: canvasCloud.get, save: canvasCloud.save };

function readActiveDashboard(): string | null {
  try {
    return localStorage.getItem(ACTIVE_DASHBOARD_KEY) || null;
  } catch {
    return null;
  }
}

function logUploadFailure(name: string, error: unknown): void {
  console.warn(`[canvas] upload of ${name} failed:`, error instanceof Error ? error.message : String(error));
}

interface FileRecord {
  id: string;
}

/** Asks for a file's content URL every 2 s, up to 15 times; the first non-empty one wins. */
function pollContentUrl(fileId: string, onUrl: (url: string) => void, alive: () => boolean): void {
  let tries = 0;
  const tick = async () => {
    if (!alive()) return;
    tries += 1;
    try {
      const url = await canvasCloud.contentUrl(fileId);
      if (url) return onUrl(url);
    } catch {
      /* the next try asks again */
    }
    if (tries < POLL_TRIES) setTimeout(() => void tick(), POLL_EVERY_MS);
  };
  setTimeout(() => void tick(), POLL_EVERY_MS);
}

function imageAspect(url: string): Promise<number> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0 ? img.naturalWidth / img.naturalHeight : 4 / 3);
    img.onerror = () => resolve(4 / 3);
    img.src = url;
  });
}

type Gesture =
  | { kind: "pan"; start: Point; pan: Point; moved: boolean }
  | { kind: "move"; id: string; start: Point; origin: Point; moved: boolean }
  | { kind: "resize"; id: string; grip: Grip; start: Point; box: Box }
  | { kind: "connect"; id: string; side: Side }
  | { kind: "reorder"; nodeId: string; from: number; start: Point; active: boolean; insertAt: number };

interface Chooser {
  screen: Point;
  canvas: Point;
  source: string;
}

export default function CanvasView() {
  const [dashboardId] = useState(readActiveDashboard);
  const controller = useMemo(() => new CanvasDocumentController(dashboardId, cloudBackend), [dashboardId]);
  useEffect(() => {
    void controller.load().then(() => {
      const snap = controller.getSnapshot();
      if (snap.load.phase === "ready" && dashboardId) {
        void canvasCloud.reportFocus(dashboardId, snap.name);
      }
    });
    return () => controller.dispose();
  }, [controller, dashboardId]);
  return <CanvasBoard controller={controller} picker={CanvasPicker} />;
}

/** What the content picker hands back: a knowledge entry or an uploaded file. */
export interface PickedContent {
  knowledge_entry_id?: string;
  file_id?: string;
  name: string;
  mime_type?: string;
  source?: string;
  provider?: string;
  local_path?: string;
  file_path?: string;
}

export type ContentPickerComponent = (props: { open: boolean; onClose: () => void; onSelect: (item: PickedContent) => void }) => ReactNode;

/** The shared content picker, its picks in the board's terms. */
const CanvasPicker: ContentPickerComponent = ({ open, onClose, onSelect }) => (
  <ContentPicker
    open={open}
    onClose={onClose}
    onSelect={(item) => onSelect({ ...item, mime_type: "mime_type" in item ? (item.mime_type ?? undefined) : undefined })}
  />
);

export function CanvasBoard({ controller, picker: Picker }: { controller: CanvasDocumentController; picker?: ContentPickerComponent }) {
  const snap = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const { doc, load } = snap;
  const boardRef = useRef<HTMLDivElement>(null);
  const worldRef = useRef<HTMLDivElement>(null);
  const nodeEls = useRef(new Map<string, HTMLDivElement>());
  const edgeEls = useRef(new Map<string, SVGPathElement>());
  const liveBoxes = useRef(new Map<string, Box>());
  const previewRef = useRef<SVGPathElement>(null);
  const [pan, setPan] = useState<Point>({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  const view = useRef({ pan, zoom });
  view.current = { pan, zoom };
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [editing, setEditing] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [chooser, setChooser] = useState<Chooser | null>(null);
  const [connecting, setConnecting] = useState<{ id: string; side: Side } | null>(null);
  const [hoverDot, setHoverDot] = useState<{ id: string; side: Side } | null>(null);
  const [hoverEdge, setHoverEdge] = useState<string | null>(null);
  const [fileDrag, setFileDrag] = useState<{ id: string; index: number } | null>(null);
  const [pickerFor, setPickerFor] = useState<string | null>(null);
  const [reorderLine, setReorderLine] = useState<{ id: string; index: number } | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const edgeHoverTimers = useRef<{ show?: ReturnType<typeof setTimeout>; hide?: ReturnType<typeof setTimeout> }>({});
  const alive = useRef(true);
  const centred = useRef(false);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const nodesById = useMemo(() => new Map(doc.nodes.map((n) => [n.id, n])), [doc.nodes]);
  const boxOf = useCallback((id: string): Box | undefined => liveBoxes.current.get(id) ?? nodesById.get(id), [nodesById]);

  // Once loading ends, the canvas origin sits a little up and left of the board's centre.
  useLayoutEffect(() => {
    if (centred.current || load.phase === "loading") return;
    const el = boardRef.current;
    centred.current = true;
    const w = el?.clientWidth ?? 0;
    const h = el?.clientHeight ?? 0;
    setPan({ x: w / 2 - 200, y: h / 2 - 150 });
  }, [load.phase]);

  const boardOrigin = (): Point => {
    const r = boardRef.current?.getBoundingClientRect();
    return { x: r?.left ?? 0, y: r?.top ?? 0 };
  };
  const toCanvasPoint = (clientX: number, clientY: number): Point => {
    const o = boardOrigin();
    const { pan: p, zoom: z } = view.current;
    return { x: (clientX - o.x - p.x) / z, y: (clientY - o.y - p.y) / z };
  };

  // ---------------------------------------------------------- direct drawing during gestures

  const applyWorldTransform = (p: Point, z: number) => {
    if (worldRef.current) worldRef.current.style.transform = `translate(${p.x}px, ${p.y}px) scale(${z})`;
    if (boardRef.current) {
      boardRef.current.style.backgroundSize = `${40 * z}px ${40 * z}px`;
      boardRef.current.style.backgroundPosition = `${p.x}px ${p.y}px`;
    }
  };

  const redrawEdgesOf = (id: string) => {
    for (const e of controller.current.edges) {
      if (e.fromNode !== id && e.toNode !== id) continue;
      const a = boxOf(e.fromNode);
      const b = boxOf(e.toNode);
      const el = edgeEls.current.get(e.id);
      if (a && b && el) el.setAttribute("d", edgePathBetween(a, b).d);
    }
  };

  const placeLive = (id: string, box: Box) => {
    liveBoxes.current.set(id, box);
    const el = nodeEls.current.get(id);
    if (el) {
      el.style.left = `${box.x}px`;
      el.style.top = `${box.y}px`;
      el.style.width = `${box.width}px`;
      el.style.height = `${box.height}px`;
    }
    redrawEdgesOf(id);
  };

  // ---------------------------------------------------------- changes

  const commit = (next: CanvasDocument) => controller.commit(next);

  const addNode = (node: CanvasNode) => commit({ ...controller.current, nodes: [...controller.current.nodes, node] });

  const addEdge = (from: string, to: string, sides?: { fromSide: Side; toSide: Side }) => {
    const d = controller.current;
    if (from === to || hasEdgeBetween(d, from, to)) return;
    const a = d.nodes.find((n) => n.id === from);
    const b = d.nodes.find((n) => n.id === to);
    if (!a || !b) return;
    const s = sides ?? autoSides(a, b);
    commit({ ...d, edges: [...d.edges, { id: newId("edge"), fromNode: from, toNode: to, ...s }] });
  };

  const changeNode = (id: string, change: (n: CanvasNode) => CanvasNode | null) =>
    controller.update((d) => {
      const n = d.nodes.find((x) => x.id === id);
      const next = n ? change(n) : null;
      return next ? { ...d, nodes: d.nodes.map((x) => (x.id === id ? next : x)) } : null;
    });

  const removeNodes = (ids: ReadonlySet<string>) => {
    if (ids.size === 0) return;
    commit(withoutNodes(controller.current, ids));
    setSelection(new Set());
  };

  const topLeftPlus200 = (): Point => {
    const { pan: p, zoom: z } = view.current;
    return { x: -p.x / z + 200, y: -p.y / z + 200 };
  };

  // ---------------------------------------------------------- media and files

  const addMediaFromBytes = async (name: string, bytes: Blob, at: Point, upload: () => Promise<FileRecord>) => {
    const mode = mediaModeOf(name);
    if (!mode) return;
    let record: FileRecord;
    try {
      record = await upload();
    } catch (e) {
      logUploadFailure(name, e);
      return;
    }
    const type = mediaTypeOf(name, true) ?? "application/octet-stream";
    const objectUrl = URL.createObjectURL(new Blob([bytes], { type }));
    const aspectRatio = mode === "image" ? await imageAspect(objectUrl) : 4 / 3;
    if (!alive.current) return URL.revokeObjectURL(objectUrl);
    const node = makeNode("media", at.x, at.y, {
      title: name,
      url: objectUrl,
      mediaMode: mode,
      aspectRatio,
      width: 400,
      height: mediaHeightFor(400, aspectRatio),
    });
    controller.update((d) => ({ ...d, nodes: [...d.nodes, node] }));
    pollContentUrl(
      record.id,
      (url) => {
        changeNode(node.id, (n) => (n.url?.startsWith("blob:") ? { ...n, url } : null));
        URL.revokeObjectURL(objectUrl);
      },
      () => alive.current,
    );
  };

  const uploadLocal = (path: string, name: string, bytes: Uint8Array) => canvasCloud.uploadLocalFile(path, name, bytes);

  const addMediaFromPath = async (path: string, at: Point) => {
    const name = baseName(path, "media");
    if (!mediaModeOf(name)) return;
    let bytes: Uint8Array;
    try {
      bytes = await readFile(path);
    } catch (e) {
      logUploadFailure(name, e);
      return;
    }
    await addMediaFromBytes(name, new Blob([bytes as BlobPart]), at, () => uploadLocal(path, name, bytes));
  };

  const pickMedia = async () => {
    setMenuOpen(false);
    const at = topLeftPlus200();
    const chosen = await openDialog({
      multiple: false,
      filters: [
        { name: "Images", extensions: [...IMAGE_EXTENSIONS] },
        { name: "Videos", extensions: [...VIDEO_EXTENSIONS] },
      ],
    }).catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await addMediaFromPath(path, at);
  };

  const growForItems = (n: CanvasNode, items: CanvasItem[]): CanvasNode => ({
    ...n,
    items,
    height: Math.max(n.height, fileNodeMinHeight(items.length)),
  });

  const uploadIntoFileNode = async (nodeId: string) => {
    const chosen = await openDialog({
      multiple: true,
      filters: [
        { name: "Images", extensions: [...IMAGE_EXTENSIONS] },
        { name: "Videos", extensions: [...VIDEO_EXTENSIONS] },
        { name: "Documents", extensions: [...DOCUMENT_EXTENSIONS] },
        { name: "All Files", extensions: ["*"] },
      ],
    }).catch(() => null);
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    for (const path of paths) {
      const name = baseName(path, "file");
      try {
        const bytes = await readFile(path);
        await uploadLocal(path, name, bytes);
      } catch (e) {
        logUploadFailure(name, e);
        continue;
      }
      const mime = mediaTypeOf(name, false);
      const item: CanvasItem = { id: newId("item"), source: "upload", name, file_path: path, ...(mime ? { mime_type: mime } : {}) };
      changeNode(nodeId, (n) => growForItems(n, [...(n.items ?? []), item]));
    }
  };

  const insertPicked = (nodeId: string, picked: PickedContent) => {
    const source: CanvasItem["source"] = picked.knowledge_entry_id
      ? "knowledge"
      : picked.source === "integration"
        ? "integration"
        : "upload";
    const path = picked.local_path ?? picked.file_path;
    const item: CanvasItem = {
      id: newId("item"),
      source,
      name: picked.name,
      ...(path ? { file_path: path } : {}),
      ...(picked.knowledge_entry_id ? { knowledge_entry_id: picked.knowledge_entry_id } : {}),
      ...(source === "integration" && picked.provider ? { provider: picked.provider } : {}),
      ...(picked.mime_type ? { mime_type: picked.mime_type } : {}),
    };
    changeNode(nodeId, (n) => growForItems(n, [...(n.items ?? []), item]));
  };

  const dropPageFilesOnBoard = async (files: File[], at: Point) => {
    for (const [i, file] of files.entries()) {
      const p = { x: at.x + 20 * i, y: at.y + 20 * i };
      if (mediaModeOf(file.name)) {
        await addMediaFromBytes(file.name, file, p, () => canvasCloud.uploadPageFile(file));
        continue;
      }
      try {
        await canvasCloud.uploadPageFile(file);
      } catch (e) {
        logUploadFailure(file.name, e);
        continue;
      }
      const item: CanvasItem = { id: newId("item"), source: "upload", name: file.name, ...(file.type ? { mime_type: file.type } : {}) };
      const node = makeNode("file", p.x, p.y, { title: file.name, items: [item] });
      controller.update((d) => ({ ...d, nodes: [...d.nodes, node] }));
    }
  };

  const dropPathsOnBoard = async (paths: string[], at: Point) => {
    for (const [i, path] of paths.entries()) {
      const p = { x: at.x + 20 * i, y: at.y + 20 * i };
      const name = baseName(path, path);
      if (mediaModeOf(name)) {
        await addMediaFromPath(path, p);
        continue;
      }
      try {
        const bytes = await readFile(path);
        await uploadLocal(path, name, bytes);
      } catch (e) {
        logUploadFailure(name, e);
        continue;
      }
      const node = makeNode("file", p.x, p.y, {
        title: name,
        file_path: path,
        items: [{ id: newId("item"), source: "upload", name, file_path: path }],
      });
      controller.update((d) => ({ ...d, nodes: [...d.nodes, node] }));
    }
  };

  const dropPageFilesOnNode = async (nodeId: string, files: File[], index: number) => {
    for (const [k, file] of files.entries()) {
      let url = "";
      try {
        const record = await canvasCloud.uploadPageFile(file);
        url = await canvasCloud.contentUrl(record.id);
      } catch (e) {
        logUploadFailure(file.name, e);
        continue;
      }
      const item: CanvasItem = {
        id: newId("item"),
        source: "upload",
        name: file.name,
        ...(file.type ? { mime_type: file.type } : {}),
        ...(url ? { url } : {}),
      };
      changeNode(nodeId, (n) => {
        const items = [...(n.items ?? [])];
        const at = index + k;
        items.splice(at >= 0 && at <= items.length ? at : items.length, 0, item);
        return growForItems(n, items);
      });
    }
  };

  // Files dropped from the desktop come as the web view's own drop event, with paths.
  useEffect(() => {
    if (!isDesktopApp()) return;
    let off: (() => void) | undefined;
    let gone = false;
    void listenEvent<{ paths?: unknown; position?: { x?: unknown; y?: unknown } }>("drag-drop", (payload) => {
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];
      if (!paths.length || !controller.editable) return;
      const x = typeof payload.position?.x === "number" ? payload.position.x : null;
      const y = typeof payload.position?.y === "number" ? payload.position.y : null;
      const at = x !== null && y !== null ? toCanvasPoint(x, y) : { x: 200, y: 200 };
      void dropPathsOnBoard(paths, at);
    }).then((u) => (gone ? u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, [controller]);

  // ---------------------------------------------------------- keyboard

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (editing || (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable))) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === "Delete" || e.key === "Backspace") {
        if (selection.size) {
          e.preventDefault();
          removeNodes(selection);
        }
      } else if (mod && !e.shiftKey && e.key.toLowerCase() === "z") {
        e.preventDefault();
        controller.undo();
      } else if (mod && e.key.toLowerCase() === "d") {
        e.preventDefault();
        if (selection.size) commit(duplicateNodes(controller.current, selection));
      } else if (e.key === "Escape") {
        setSelection(new Set());
        setMenuOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // ---------------------------------------------------------- pointer gestures

  const onBoardPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    if (chooser) {
      setChooser(null);
      return;
    }
    setSelection(new Set());
    gesture.current = { kind: "pan", start: { x: e.clientX, y: e.clientY }, pan: view.current.pan, moved: false };
    // While panning the board moves as one layer instead of repainting every card each frame.
    if (worldRef.current) worldRef.current.style.willChange = "transform";
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };

  const onNodePointerDown = (e: ReactPointerEvent<HTMLDivElement>, node: CanvasNode) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement;
    if (t.closest("textarea, video, button, .canvas-items, .canvas-grip, .canvas-dot")) return;
    e.stopPropagation();
    if (e.shiftKey) {
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(node.id)) next.delete(node.id);
        else next.add(node.id);
        return next;
      });
      return;
    }
    if (!selection.has(node.id)) setSelection(new Set());
    gesture.current = {
      kind: "move",
      id: node.id,
      start: toCanvasPoint(e.clientX, e.clientY),
      origin: { x: node.x, y: node.y },
      moved: false,
    };
    boardRef.current?.setPointerCapture?.(e.pointerId);
  };

  const onGripDown = (e: ReactPointerEvent, node: CanvasNode, grip: Grip) => {
    e.stopPropagation();
    e.preventDefault();
    gesture.current = {
      kind: "resize",
      id: node.id,
      grip,
      start: { x: e.clientX, y: e.clientY },
      box: { x: node.x, y: node.y, width: node.width, height: node.height },
    };
    boardRef.current?.setPointerCapture?.(e.pointerId);
  };

  const onDotDown = (e: ReactPointerEvent, node: CanvasNode, side: Side) => {
    e.stopPropagation();
    e.preventDefault();
    gesture.current = { kind: "connect", id: node.id, side };
    setConnecting({ id: node.id, side });
    boardRef.current?.setPointerCapture?.(e.pointerId);
  };

  const onItemDown = (e: ReactPointerEvent, nodeId: string, index: number) => {
    e.stopPropagation();
    gesture.current = { kind: "reorder", nodeId, from: index, start: { x: e.clientX, y: e.clientY }, active: false, insertAt: index };
    boardRef.current?.setPointerCapture?.(e.pointerId);
  };

  const nodeUnderPointer = (p: Point, margin = 0): CanvasNode | undefined => {
    const list = controller.current.nodes;
    for (let i = list.length - 1; i >= 0; i--) {
      const n = list[i]!;
      const b = boxOf(n.id) ?? n;
      if (p.x >= b.x - margin && p.x <= b.x + b.width + margin && p.y >= b.y - margin && p.y <= b.y + b.height + margin) return n;
    }
    return undefined;
  };

  const itemMiddles = (nodeId: string): number[] => {
    const el = nodeEls.current.get(nodeId);
    const rows = el ? Array.from(el.querySelectorAll<HTMLElement>(".canvas-item")) : [];
    return rows.map((r) => {
      const rect = r.getBoundingClientRect();
      return rect.top + rect.height / 2;
    });
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    const pointer = toCanvasPoint(e.clientX, e.clientY);
    if (!g) {
      const over = nodeUnderPointer(pointer, DOT_MARGIN);
      if (over) {
        const side = nearestSide(boxOf(over.id) ?? over, pointer);
        if (hoverDot?.id !== over.id || hoverDot.side !== side) setHoverDot({ id: over.id, side });
      } else if (hoverDot) setHoverDot(null);
      return;
    }
    if (g.kind === "pan") {
      const dx = e.clientX - g.start.x;
      const dy = e.clientY - g.start.y;
      if (Math.abs(dx) >= CLICK_SLOP || Math.abs(dy) >= CLICK_SLOP) g.moved = true;
      const p = { x: g.pan.x + dx, y: g.pan.y + dy };
      view.current = { ...view.current, pan: p };
      applyWorldTransform(p, view.current.zoom);
    } else if (g.kind === "move") {
      const dx = pointer.x - g.start.x;
      const dy = pointer.y - g.start.y;
      if (!g.moved && Math.abs(dx) <= MOVE_THRESHOLD && Math.abs(dy) <= MOVE_THRESHOLD) return;
      g.moved = true;
      const n = nodesById.get(g.id);
      if (n) placeLive(g.id, { x: g.origin.x + dx, y: g.origin.y + dy, width: n.width, height: n.height });
    } else if (g.kind === "resize") {
      const n = nodesById.get(g.id);
      if (n) placeLive(g.id, resizeBox({ ...n, ...g.box }, g.grip, e.clientX - g.start.x, e.clientY - g.start.y, view.current.zoom));
    } else if (g.kind === "connect") {
      const src = boxOf(g.id);
      if (src && previewRef.current) {
        const p1 = anchor(src, g.side);
        previewRef.current.setAttribute("d", pathOf(edgePoints(p1, g.side, pointer, "left")));
      }
    } else if (g.kind === "reorder") {
      if (!g.active && Math.abs(e.clientX - g.start.x) + Math.abs(e.clientY - g.start.y) <= 6) return;
      g.active = true;
      g.insertAt = insertionIndex(itemMiddles(g.nodeId), e.clientY);
      setReorderLine({ id: g.nodeId, index: g.insertAt });
    }
  };

  const endGesture = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    gesture.current = null;
    if (!g) return;
    if (g.kind === "pan") {
      if (worldRef.current) worldRef.current.style.willChange = "";
      if (!g.moved) {
        view.current = { ...view.current, pan: g.pan };
        applyWorldTransform(g.pan, view.current.zoom);
        setMenuOpen(false);
      } else setPan(view.current.pan);
    } else if (g.kind === "move") {
      const box = liveBoxes.current.get(g.id);
      liveBoxes.current.delete(g.id);
      if (g.moved && box) commit(moveNode(controller.current, g.id, box.x, box.y));
    } else if (g.kind === "resize") {
      const box = liveBoxes.current.get(g.id);
      liveBoxes.current.delete(g.id);
      if (box) changeNode(g.id, (n) => ({ ...n, ...box }));
    } else if (g.kind === "connect") {
      setConnecting(null);
      previewRef.current?.setAttribute("d", "");
      finishConnection(g.id, g.side, e);
    } else if (g.kind === "reorder") {
      setReorderLine(null);
      if (!g.active) {
        const item = nodesById.get(g.nodeId)?.items?.[g.from];
        if (item) openItem(item);
        return;
      }
      changeNode(g.nodeId, (n) => {
        const items = reorderItems(n.items ?? [], g.from, g.insertAt);
        return items ? { ...n, items } : null;
      });
    }
  };

  const finishConnection = (sourceId: string, sourceSide: Side, e: ReactPointerEvent) => {
    const el = document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null;
    const dot = el?.closest<HTMLElement>(".canvas-dot");
    const card = el?.closest<HTMLElement>(".canvas-node");
    const targetId = (dot ?? card)?.dataset.nodeId;
    if (dot && targetId === sourceId) return;
    if (targetId && targetId !== sourceId) {
      const src = controller.current.nodes.find((n) => n.id === sourceId);
      const dst = controller.current.nodes.find((n) => n.id === targetId);
      if (!src || !dst) return;
      const toSide = dot ? (dot.dataset.side as Side) : autoSides(src, dst).toSide;
      addEdge(sourceId, targetId, { fromSide: sourceSide, toSide });
      return;
    }
    const o = boardOrigin();
    setChooser({ screen: { x: e.clientX - o.x, y: e.clientY - o.y }, canvas: toCanvasPoint(e.clientX, e.clientY), source: sourceId });
  };

  const chooseConnected = (type: NodeType) => {
    if (!chooser) return;
    const k = kindOf(type);
    const node = makeNode(type, chooser.canvas.x - k.width / 2, chooser.canvas.y - k.height / 2);
    const d = controller.current;
    const src = d.nodes.find((n) => n.id === chooser.source);
    const edges = src ? [...d.edges, { id: newId("edge"), fromNode: src.id, toNode: node.id, ...autoSides(src, node) }] : d.edges;
    commit({ nodes: [...d.nodes, node], edges });
    setChooser(null);
  };

  const onWheel = (e: React.WheelEvent<HTMLDivElement>) => {
    const list = (e.target as HTMLElement).closest<HTMLElement>(".canvas-items");
    if (list && list.scrollHeight > list.clientHeight) return;
    const o = boardOrigin();
    const { pan: p, zoom: z } = view.current;
    const next = zoomAbout(p, z, z * (e.deltaY > 0 ? 0.97 : 1.03), { x: e.clientX - o.x, y: e.clientY - o.y });
    view.current = next;
    applyWorldTransform(next.pan, next.zoom);
    if (wheelTimer.current) clearTimeout(wheelTimer.current);
    wheelTimer.current = setTimeout(() => {
      setPan(view.current.pan);
      setZoom(view.current.zoom);
    }, WHEEL_SETTLE_MS);
  };
  useEffect(() => () => void (wheelTimer.current && clearTimeout(wheelTimer.current)), []);

  const zoomBy = (f: number) => setZoom((z) => clampZoom(z * f));

  const openItem = (item: CanvasItem) => {
    if (item.source === "knowledge" && item.knowledge_entry_id) {
      window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: `knowledge:${item.knowledge_entry_id}` } }));
    } else if (item.file_path) {
      void openFileNatively(item.file_path).catch((err: unknown) => console.warn("[canvas] open failed:", err));
    } else if (item.url) {
      // Addresses on the board come from uploads and pickers; only web addresses leave the page.
      void openExternalUrl(item.url).catch(() => {
        if (/^https?:/i.test(item.url ?? "")) void shellOpen(item.url!).catch(() => undefined);
      });
    }
  };

  const onEdgeEnter = (id: string) => {
    clearTimeout(edgeHoverTimers.current.hide);
    edgeHoverTimers.current.show = setTimeout(() => setHoverEdge(id), 150);
  };
  const onEdgeLeave = () => {
    clearTimeout(edgeHoverTimers.current.show);
    edgeHoverTimers.current.hide = setTimeout(() => setHoverEdge(null), 80);
  };

  // ---------------------------------------------------------- drawing

  const dropOnBoard = (e: React.DragEvent<HTMLDivElement>) => {
    setFileDrag(null);
    if (!e.dataTransfer.files.length || !controller.editable) return;
    e.preventDefault();
    const files = Array.from(e.dataTransfer.files);
    const el = boardRef.current;
    const at = el && el.clientWidth > 0 ? toCanvasPoint(e.clientX, e.clientY) : { x: 200, y: 200 };
    void dropPageFilesOnBoard(files, at);
  };

  const readOnly = !controller.editable;
  const contentInset = useContext(ContentInsetContext);
  const gridStyle = { backgroundSize: `${40 * zoom}px ${40 * zoom}px`, backgroundPosition: `${pan.x}px ${pan.y}px` };
  const hoveredEdge = hoverEdge ? doc.edges.find((x) => x.id === hoverEdge) : undefined;

  return (
    <section className="canvas-view" style={{ right: contentInset }} aria-label="Canvas" data-testid="canvas-view">
      <div
        ref={boardRef}
        className={`canvas-board${readOnly ? " is-readonly" : ""}`}
        style={gridStyle}
        onPointerDown={readOnly ? undefined : onBoardPointerDown}
        onPointerMove={readOnly ? undefined : onPointerMove}
        onPointerUp={readOnly ? undefined : endGesture}
        onPointerCancel={() => (gesture.current = null)}
        onPointerLeave={() => setHoverDot(null)}
        onWheel={onWheel}
        onDragOver={(e) => {
          if (!readOnly && e.dataTransfer.types.includes("Files")) e.preventDefault();
        }}
        onDragLeave={(e) => {
          if (e.target === e.currentTarget) setFileDrag(null);
        }}
        onDrop={dropOnBoard}
        data-testid="canvas-board"
      >
        <div ref={worldRef} className="canvas-world" style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}>
          <svg className="canvas-edges" width="1" height="1" aria-hidden="true">
            {doc.edges.map((edge) => {
              const a = boxOf(edge.fromNode);
              const b = boxOf(edge.toNode);
              if (!a || !b) return null;
              const { d } = edgePathBetween(a, b);
              return (
                <g key={edge.id} onPointerEnter={() => onEdgeEnter(edge.id)} onPointerLeave={onEdgeLeave}>
                  <path className="canvas-edge-hit" d={d} />
                  <path
                    ref={(el) => {
                      if (el) edgeEls.current.set(edge.id, el);
                      else edgeEls.current.delete(edge.id);
                    }}
                    className="canvas-edge"
                    d={d}
                    data-testid="canvas-edge"
                    data-from={edge.fromNode}
                    data-to={edge.toNode}
                  />
                </g>
              );
            })}
            <path ref={previewRef} className="canvas-edge is-preview" d="" />
          </svg>
          {hoveredEdge &&
            (() => {
              const a = boxOf(hoveredEdge.fromNode);
              const b = boxOf(hoveredEdge.toNode);
              if (!a || !b) return null;
              const { mid } = edgePathBetween(a, b);
              return (
                <button
                  type="button"
                  className="canvas-edge-remove"
                  style={{ left: mid.x, top: mid.y }}
                  aria-label="Remove edge"
                  title="Remove edge"
                  onPointerEnter={() => clearTimeout(edgeHoverTimers.current.hide)}
                  onPointerLeave={onEdgeLeave}
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={() => {
                    setHoverEdge(null);
                    commit({ ...controller.current, edges: controller.current.edges.filter((x) => x.id !== hoveredEdge.id) });
                  }}
                >
                  ×
                </button>
              );
            })()}
          {doc.nodes.map((node) => (
            <NodeCard
              key={node.id}
              node={node}
              selected={selection.has(node.id)}
              editing={editing === node.id}
              dot={
                connecting
                  ? connecting.id === node.id
                    ? null
                    : hoverDot?.id === node.id
                      ? hoverDot.side
                      : null
                  : hoverDot?.id === node.id
                    ? hoverDot.side
                    : null
              }
              showAllDots={!!connecting && connecting.id !== node.id}
              fileDragIndex={fileDrag?.id === node.id ? fileDrag.index : null}
              reorderIndex={reorderLine?.id === node.id ? reorderLine.index : null}
              readOnly={readOnly}
              refEl={(el) => {
                if (el) nodeEls.current.set(node.id, el);
                else nodeEls.current.delete(node.id);
              }}
              onPointerDown={(e) => onNodePointerDown(e, node)}
              onGripDown={(e, g) => onGripDown(e, node, g)}
              onDotDown={(e, s) => onDotDown(e, node, s)}
              onItemDown={(e, i) => onItemDown(e, node.id, i)}
              onClose={() => removeNodes(new Set([node.id]))}
              onEditStart={() => setEditing(node.id)}
              onType={(content) =>
                controller.preview({
                  ...controller.current,
                  nodes: controller.current.nodes.map((n) => (n.id === node.id ? { ...n, content } : n)),
                })
              }
              onEditEnd={(before) => {
                setEditing(null);
                const now = controller.current;
                if (now.nodes.find((n) => n.id === node.id)?.content !== before.nodes.find((n) => n.id === node.id)?.content)
                  controller.commit(now, before);
              }}
              beforeEdit={() => controller.current}
              onRemoveItem={(id) => changeNode(node.id, (n) => ({ ...n, items: (n.items ?? []).filter((i) => i.id !== id) }))}
              onUpload={() => void uploadIntoFileNode(node.id)}
              onInsert={Picker ? () => setPickerFor(node.id) : undefined}
              onFileDragOver={(e) => {
                if (readOnly || !e.dataTransfer.types.includes("Files")) return;
                e.preventDefault();
                e.stopPropagation();
                setFileDrag({ id: node.id, index: insertionIndex(itemMiddles(node.id), e.clientY) });
              }}
              onFileDragLeave={() => setFileDrag(null)}
              onFileDrop={(e) => {
                if (!e.dataTransfer.files.length) return;
                e.preventDefault();
                e.stopPropagation();
                const index = fileDrag?.id === node.id ? fileDrag.index : (node.items?.length ?? 0);
                setFileDrag(null);
                void dropPageFilesOnNode(node.id, Array.from(e.dataTransfer.files), index);
              }}
            />
          ))}
        </div>
        {load.phase === "loading" && (
          <div className="canvas-centre" data-testid="canvas-loading">
            <Spinner size={18} />
          </div>
        )}
        {load.phase === "failed" && (
          <div className="canvas-centre canvas-notice" role="alert">
            <div className="canvas-notice-title">Couldn't open this canvas</div>
            <div className="canvas-notice-line">Nothing was changed. Check your connection and try again.</div>
            <button type="button" className="canvas-button" onClick={() => void controller.load()}>
              Retry
            </button>
          </div>
        )}
        {snap.unsaved && (
          <div className="canvas-banner canvas-unsaved" role="alert">
            Not saved — the last change didn't reach the cloud. Everything is still on the board.
            <button type="button" className="canvas-button" onClick={() => controller.retrySave()}>
              Save again
            </button>
          </div>
        )}
        {load.phase === "unreadable" && (
          <div className="canvas-banner" role="status">
            {load.reason} It is shown read-only so nothing is saved over it.
          </div>
        )}
        {(load.phase === "ready" || load.phase === "unsaved") && doc.nodes.length === 0 && (
          <div className="canvas-centre canvas-empty" aria-hidden="true">
            <div className="canvas-notice-title">Empty canvas</div>
            <div className="canvas-notice-line">Click + to add nodes</div>
          </div>
        )}
        {chooser && (
          <div
            className="canvas-menu canvas-chooser"
            style={{ left: chooser.screen.x, top: chooser.screen.y }}
            role="menu"
            onPointerDown={(e) => e.stopPropagation()}
          >
            {NODE_KINDS.map((k) => (
              <button key={k.type} type="button" role="menuitem" onClick={() => chooseConnected(k.type)}>
                {k.label}
              </button>
            ))}
          </div>
        )}
      </div>
      {!readOnly && (
        <div className="canvas-add" onPointerDown={(e) => e.stopPropagation()}>
          {menuOpen && (
            <div className="canvas-menu canvas-add-menu" role="menu">
              {NODE_KINDS.map((k) => (
                <button
                  key={k.type}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    if (k.type === "media") return void pickMedia();
                    const p = topLeftPlus200();
                    addNode(makeNode(k.type, p.x, p.y));
                    setMenuOpen(false);
                  }}
                >
                  {k.label}
                </button>
              ))}
            </div>
          )}
          <button
            type="button"
            className="canvas-plus"
            aria-label="Add node"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            +
          </button>
        </div>
      )}
      {Picker && (
        <Picker
          open={pickerFor !== null}
          onClose={() => setPickerFor(null)}
          onSelect={(picked) => {
            if (pickerFor) insertPicked(pickerFor, picked);
            setPickerFor(null);
          }}
        />
      )}
      <div className="canvas-zoom" onPointerDown={(e) => e.stopPropagation()}>
        <button type="button" aria-label="Zoom out" onClick={() => zoomBy(0.85)}>
          −
        </button>
        <span data-testid="canvas-zoom">{Math.round(zoom * 100)}%</span>
        <button type="button" aria-label="Zoom in" onClick={() => zoomBy(1.15)}>
          +
        </button>
      </div>
    </section>
  );
}

interface NodeCardProps {
  node: CanvasNode;
  selected: boolean;
  editing: boolean;
  dot: Side | null;
  showAllDots: boolean;
  fileDragIndex: number | null;
  reorderIndex: number | null;
  readOnly: boolean;
  refEl: (el: HTMLDivElement | null) => void;
  onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onGripDown: (e: ReactPointerEvent, grip: Grip) => void;
  onDotDown: (e: ReactPointerEvent, side: Side) => void;
  onItemDown: (e: ReactPointerEvent, index: number) => void;
  onClose: () => void;
  onEditStart: () => void;
  onType: (content: string) => void;
  onEditEnd: (before: CanvasDocument) => void;
  beforeEdit: () => CanvasDocument;
  onRemoveItem: (id: string) => void;
  onUpload: () => void;
  onInsert?: () => void;
  onFileDragOver: (e: React.DragEvent<HTMLDivElement>) => void;
  onFileDragLeave: () => void;
  onFileDrop: (e: React.DragEvent<HTMLDivElement>) => void;
}

const SIDE_LIST: Side[] = ["top", "right", "bottom", "left"];

function NodeCard(p: NodeCardProps) {
  const { node } = p;
  const before = useRef<CanvasDocument | null>(null);
  const items = node.items ?? [];
  return (
    <div
      ref={p.refEl}
      className={`canvas-node is-${node.type}${p.selected ? " is-selected" : ""}${p.fileDragIndex !== null ? " is-drop-target" : ""}`}
      style={{ left: node.x, top: node.y, width: node.width, height: node.height }}
      data-node-id={node.id}
      data-testid="canvas-node"
      onPointerDown={p.readOnly ? undefined : p.onPointerDown}
      onDragOver={node.type === "file" ? p.onFileDragOver : undefined}
      onDragLeave={node.type === "file" ? p.onFileDragLeave : undefined}
      onDrop={node.type === "file" ? p.onFileDrop : undefined}
    >
      <header className="canvas-node-header">
        <span className="canvas-node-type">{node.type}</span>
        {node.title && <span className="canvas-node-title">{node.title}</span>}
        {!p.readOnly && (
          <button type="button" className="canvas-node-close" aria-label="Delete node" onClick={p.onClose}>
            ×
          </button>
        )}
      </header>
      <div className="canvas-node-body">
        {node.type === "text" && (
          <textarea
            className="canvas-text"
            value={node.content}
            placeholder="Type your notes here..."
            readOnly={p.readOnly}
            onFocus={() => {
              before.current = p.beforeEdit();
              p.onEditStart();
            }}
            onChange={(e) => p.onType(e.target.value)}
            onBlur={() => p.onEditEnd(before.current ?? p.beforeEdit())}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Escape") (e.target as HTMLTextAreaElement).blur();
            }}
          />
        )}
        {node.type === "media" &&
          (node.url ? (
            node.mediaMode === "video" ? (
              <video className="canvas-media" src={node.url} controls />
            ) : (
              <img className="canvas-media" src={node.url} alt={node.title ?? "Image"} draggable={false} />
            )
          ) : (
            <div className="canvas-media-empty">{node.title ?? (node.mediaMode === "video" ? "Video" : "Image")}</div>
          ))}
        {node.type === "file" && (
          <>
            <div className="canvas-items">
              {items.length === 0 && p.fileDragIndex !== null && <div className="canvas-drop-hint">Drop file here</div>}
              {items.map((item, i) => (
                <div key={item.id}>
                  {(p.fileDragIndex === i || p.reorderIndex === i) && <div className="canvas-insert-line" />}
                  <div className="canvas-item" role="button" tabIndex={0} onPointerDown={(e) => p.onItemDown(e, i)}>
                    <FileGlyph item={item} />
                    <span className="canvas-item-name">{item.name}</span>
                    {!p.readOnly && (
                      <button
                        type="button"
                        className="canvas-item-remove"
                        aria-label="Remove"
                        onPointerDown={(e) => e.stopPropagation()}
                        onClick={() => p.onRemoveItem(item.id)}
                      >
                        ×
                      </button>
                    )}
                  </div>
                </div>
              ))}
              {items.length > 0 && (p.fileDragIndex === items.length || p.reorderIndex === items.length) && (
                <div className="canvas-insert-line" />
              )}
            </div>
            {!p.readOnly && (
              <div className="canvas-file-actions">
                <button type="button" className="canvas-button" onClick={p.onUpload} disabled={!isDesktopApp()}>
                  Upload
                </button>
                {p.onInsert && (
                  <button type="button" className="canvas-button" onClick={p.onInsert}>
                    Insert
                  </button>
                )}
              </div>
            )}
          </>
        )}
      </div>
      {!p.readOnly &&
        GRIPS.map((g) => <div key={g} className={`canvas-grip grip-${g}`} onPointerDown={(e) => p.onGripDown(e, g)} aria-hidden="true" />)}
      {!p.readOnly &&
        SIDE_LIST.filter((s) => p.showAllDots || p.dot === s).map((s) => (
          <div
            key={s}
            className={`canvas-dot dot-${s}`}
            data-node-id={node.id}
            data-side={s}
            data-testid="canvas-dot"
            onPointerDown={(e) => p.onDotDown(e, s)}
          />
        ))}
    </div>
  );
}
