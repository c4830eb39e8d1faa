// The document tree: folders, entries and uploads, searched, created, renamed, recoloured, moved,
// reordered, deleted, uploaded and exported; what connected worlds share; and the disk reconcile
// once per mount in the desktop app.
import {
  memo,
  startTransition,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { isDesktopApp, openDialog, openFileNatively, readFile } from "../../queries/desktop";
import {
  failureDetail,
  failureStatus,
  filesCloud,
  knowledgeCloud,
  portalsCloud,
  type KnowledgeEntry,
  type KnowledgeFolder,
  type SharedEntry,
  type SharedKnowledge,
  type Upload,
} from "../../queries/knowledge";
import { useKnowledgeHoverStore } from "../../state/knowledgeHover";
import { useSwarmStore } from "../../state/world";
import { toSafeHref } from "../../ui/safeHref";
import { Spinner } from "../../ui/kit";
import { fonts, palette } from "../../ui/tokens";
import { reconcileKnowledgeDisk } from "../../services/knowledgeMirror";
import { exportEntryById, exportFolder } from "./exporting";
import { fileColorFor, fileIconFor } from "../../ui/fileIcons";
import { FileGlyph, Glyph } from "./glyphs";
import { announceTitle, pushFailure, TITLE_CHANGED } from "./notices";
import {
  clampWidth,
  DEFAULT_FOLDER_COLOR,
  entryMatches,
  folderZone,
  insertAround,
  isDragStart,
  isWithin,
  mergedContents,
  portalColor,
  searchNeedle,
  SIDEBAR_MIN,
  SIDEBAR_WIDTH_KEY,
  sortEntries,
  sortFolders,
  sortUploads,
  storedWidth,
  uploadMatches,
  type FolderZone,
} from "./tree";
import { KNOWLEDGE_CSS } from "./styles";

export interface KnowledgeSidebarProps {
  selectedId?: string | null;
  onSelect: (id: string) => void;
  onSelectShared?: (entryId: string, portalId: string) => void;
  overlay?: boolean;
}

const SWATCHES = ["#FF6D00", "#FF6D00", "#ef4444", "#f59e0b", "#10b981", "#3b82f6", "#8b5cf6", "#ec4899", "#6366f1", "#14b8a6"];
const AGENT = "Knowledge";
const MOVE_ITEM_FAILED = "Couldn't move that item. It's still where it was — try again.";
const MOVE_FILE_FAILED = "Couldn't move that file. It's still where it was — try again.";
const ORDER_FAILED = "Couldn't save the new order. It may reset next time — try again.";
const OWN_SUBFOLDER = "Can't move a folder into its own subfolder.";

type Section = "folders" | "unfiled" | "uploads" | "shared";
type DragKind = "folder" | "entry" | "upload";
interface Drag {
  kind: DragKind;
  id: string;
  label: string;
  x: number;
  y: number;
  folderTarget: string | null;
  zone: FolderZone | null;
  rowTarget: { kind: "entry" | "upload"; id: string; folderId: string | null; after: boolean } | null;
}
interface Press {
  kind: DragKind;
  id: string;
  label: string;
  x: number;
  y: number;
  t: number;
}
interface Menu {
  kind: "folder" | "entry";
  id: string;
  x: number;
  y: number;
  colors?: boolean;
}
interface Confirm {
  id: string;
  label: string;
  type: "entry" | "file" | "folder";
}
interface SharedWorld {
  portalId: string;
  partner: string;
  folders: NonNullable<SharedKnowledge["folders"]>;
  entries: SharedEntry[];
}

/** What an entry row does; read through a ref so that rows redraw only when what they show changes. */
interface EntryRowActions {
  pointerDown: (ev: ReactPointerEvent, id: string, label: string) => void;
  select: (id: string) => void;
  open: (id: string) => void;
  menu: (ev: React.MouseEvent, id: string) => void;
  hover: (id: string | null) => void;
  askDelete: (id: string, label: string) => void;
}

const EntryRow = memo(function EntryRow({
  entry: e,
  depth,
  folderId,
  color,
  selected,
  dragging,
  dropLine,
  actions,
}: {
  entry: KnowledgeEntry;
  depth: number;
  folderId: string | null;
  color: string;
  selected: boolean;
  dragging: boolean;
  dropLine: "before" | "after" | null;
  actions: RefObject<EntryRowActions | null>;
}) {
  const act = () => actions.current!;
  return (
    <div
      role="button"
      tabIndex={0}
      data-row-kind="entry"
      data-row-id={e.id}
      data-folder-id={folderId ?? ""}
      className={`ks-row ks-entry${selected ? " ks-selected" : ""}${dragging ? " ks-dragging" : ""}${dropLine ? ` ks-line-${dropLine}` : ""}`}
      style={{ paddingLeft: 10 + depth * 14 }}
      onPointerDown={(ev) => act().pointerDown(ev, e.id, e.title || "Untitled")}
      onClick={() => act().select(e.id)}
      onKeyDown={(ev) => ev.key === "Enter" && act().open(e.id)}
      onContextMenu={(ev) => act().menu(ev, e.id)}
      onMouseEnter={() => act().hover(e.id)}
      onMouseLeave={() => act().hover(null)}
    >
      <Glyph name="document" color={color} />
      <span className="ks-name">{e.title || "Untitled"}</span>
      <button
        type="button"
        className="ks-hover-btn"
        aria-label="Delete entry"
        title="Delete entry"
        onPointerDown={(ev) => ev.stopPropagation()}
        onClick={(ev) => {
          ev.stopPropagation();
          act().askDelete(e.id, e.title || "Untitled");
        }}
      >
        <Glyph name="trash" size={12} />
      </button>
    </div>
  );
});

/**
 * The search box keeps its own text so a keystroke redraws only the box; the tree follows as a
 * transition, which the next keystroke may interrupt, so typing stays quick over a long tree.
 */
function SearchField({ onSearch }: { onSearch: (text: string) => void }) {
  const [text, setText] = useState("");
  return (
    <input
      value={text}
      onChange={(e) => {
        const v = e.currentTarget.value;
        setText(v);
        startTransition(() => onSearch(v));
      }}
      placeholder="Search entries and files..."
      aria-label="Search entries and files"
    />
  );
}

/** How many rows of one list are drawn at first; scrolling near the end draws the next page. */
const ROW_PAGE = 300;
const ROW_HEIGHT = 28;

/** Stands for the rows of a list not drawn yet, so the scroll bar shows the whole list. */
function HiddenRows({ count }: { count: number }) {
  return count > 0 ? <div aria-hidden="true" data-hidden-rows={count} style={{ height: count * ROW_HEIGHT }} /> : null;
}

function readWidth(): number {
  try {
    return storedWidth(localStorage.getItem(SIDEBAR_WIDTH_KEY));
  } catch {
    return storedWidth(null);
  }
}

export default function KnowledgeSidebar({ selectedId, onSelect, onSelectShared, overlay = false }: KnowledgeSidebarProps) {
  const knowledgeVersion = useSwarmStore((s) => s.knowledgeVersion);
  const bump = () => useSwarmStore.getState().invalidateKnowledgeGraph();
  const hover = useKnowledgeHoverStore.getState;

  const [entries, setEntries] = useState<KnowledgeEntry[]>([]);
  const [folders, setFolders] = useState<KnowledgeFolder[]>([]);
  const [uploads, setUploads] = useState<Upload[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState("");
  const [sections, setSections] = useState<Set<Section>>(() => new Set<Section>(["folders", "unfiled", "uploads"]));
  const [openFolders, setOpenFolders] = useState<Set<string>>(() => new Set());
  const [openShared, setOpenShared] = useState<Set<string>>(() => new Set());
  const [renamingFolder, setRenamingFolder] = useState<{ id: string; draft: string } | null>(null);
  const [renamingEntry, setRenamingEntry] = useState<string | null>(null);
  // A rename the cloud refused: its typed text, offered again in the reopened field.
  const [keptRename, setKeptRename] = useState<{ id: string; text: string } | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [uploading, setUploading] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [shareMap, setShareMap] = useState<Map<string, Array<{ partner: string; portalId: string }>>>(() => new Map());
  const [sharedWithMe, setSharedWithMe] = useState<SharedWorld[]>([]);
  const [width, setWidth] = useState(readWidth);
  // Rows drawn per list, grown as the tree is scrolled; a new search starts from one page again.
  const [budget, setBudget] = useState({ needle: "", rows: ROW_PAGE });
  const reconciled = useRef(false);
  const folderRenameBusy = useRef(false);
  const press = useRef<Press | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const endedDrag = useRef(false);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const live = useRef(true);

  // ---------------------------------------------------------------- loading

  const reloadEntries = useCallback(() => {
    knowledgeCloud.list(1000).then(
      (list) => live.current && setEntries(list),
      () => undefined,
    );
  }, []);
  const reloadUploads = useCallback(() => {
    filesCloud.listUploads(200).then(
      (list) => live.current && setUploads(list),
      () => undefined,
    );
  }, []);

  useEffect(() => {
    live.current = true;
    let current = true;
    Promise.all([knowledgeCloud.list(1000), knowledgeCloud.listFolders()])
      .then(([e, f]) => {
        if (!current) return;
        if (e) setEntries(e);
        if (f) setFolders(f);
      })
      .catch(() => undefined)
      .finally(() => current && setLoading(false));
    filesCloud.listUploads(200).then(
      (u) => current && setUploads(u),
      () => undefined,
    );
    void (async () => {
      try {
        const worlds = (await portalsCloud.list()).filter((p) => p.status === "synced");
        const map = new Map<string, Array<{ partner: string; portalId: string }>>();
        for (const p of worlds) {
          const scope = p.is_host ? p.host_scope : p.partner_scope;
          for (const ref of scope?.knowledge?.shared_folders ?? []) {
            const list = map.get(ref.folder_id) ?? [];
            list.push({ partner: p.partner_user_name || "Unknown", portalId: p.id });
            map.set(ref.folder_id, list);
          }
        }
        if (current) setShareMap(map);
        const shared: SharedWorld[] = [];
        for (const p of worlds) {
          try {
            const k = await portalsCloud.sharedKnowledge(p.id);
            const fs = k.folders ?? [];
            const es = k.entries ?? [];
            if (fs.length + es.length > 0)
              shared.push({ portalId: p.id, partner: p.partner_user_name || "Unknown", folders: fs, entries: es });
          } catch {
            /* a failing world is skipped */
          }
        }
        if (current) setSharedWithMe(shared);
      } catch {
        /* no worlds */
      }
    })();
    if (!reconciled.current && isDesktopApp()) {
      reconciled.current = true;
      void reconcileKnowledgeDisk();
    }
    return () => {
      current = false;
    };
  }, [knowledgeVersion]);

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    const onTitle = (e: Event) => {
      const d = (e as CustomEvent<{ id?: unknown; title?: unknown }>).detail;
      if (!d || typeof d.id !== "string" || typeof d.title !== "string") return;
      setEntries((list) => list.map((x) => (x.id === d.id ? { ...x, title: d.title as string } : x)));
    };
    window.addEventListener(TITLE_CHANGED, onTitle);
    return () => window.removeEventListener(TITLE_CHANGED, onTitle);
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if ((e.target as Element | null)?.closest?.("[data-ks-menu]")) return;
      setMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  // ---------------------------------------------------------------- derived

  const needle = searchNeedle(search);
  const rowsShown = budget.needle === needle ? budget.rows : ROW_PAGE;
  const folderIds = useMemo(() => new Set(folders.map((f) => f.id)), [folders]);
  const colorOf = useCallback(
    (id: string | null | undefined) => folders.find((f) => f.id === id)?.color || DEFAULT_FOLDER_COLOR,
    [folders],
  );
  const shownEntries = useMemo(() => entries.filter((e) => entryMatches(e, needle)), [entries, needle]);
  const shownUploads = useMemo(() => uploads.filter((u) => uploadMatches(u, needle)), [uploads, needle]);
  const unfiled = useMemo(
    () => sortEntries(shownEntries.filter((e) => !e.folder_id || !folderIds.has(e.folder_id))),
    [shownEntries, folderIds],
  );
  const looseUploads = useMemo(
    () => sortUploads(shownUploads.filter((u) => !u.knowledge_folder_id || !folderIds.has(u.knowledge_folder_id))),
    [shownUploads, folderIds],
  );
  const childrenOf = useCallback(
    (parent: string | null) => sortFolders(folders.filter((f) => (f.parent_folder_id ?? null) === parent)),
    [folders],
  );
  const entriesIn = useCallback((id: string) => shownEntries.filter((e) => e.folder_id === id), [shownEntries]);
  const uploadsIn = useCallback((id: string) => shownUploads.filter((u) => u.knowledge_folder_id === id), [shownUploads]);
  const countOf = (id: string) => entriesIn(id).length + uploadsIn(id).length + folders.filter((f) => f.parent_folder_id === id).length;

  // ---------------------------------------------------------------- changes

  const toggle = <T,>(set: Set<T>, v: T) => {
    const next = new Set(set);
    if (next.has(v)) next.delete(v);
    else next.add(v);
    return next;
  };
  const expand = (id: string) => setOpenFolders((s) => new Set(s).add(id));

  const newDocument = async () => {
    try {
      const e = await knowledgeCloud.create({ title: "Untitled", content: "", entry_type: "note" });
      setEntries((list) => [e, ...list]);
      onSelect(e.id);
      setRenamingEntry(e.id);
      bump();
    } catch {
      /* nothing made */
    }
  };

  const newFolder = async () => {
    try {
      const f = await knowledgeCloud.createFolder("New Folder", null);
      setFolders((list) => [...list, f]);
      expand(f.id);
      folderRenameBusy.current = false;
      setRenamingFolder({ id: f.id, draft: f.name });
    } catch {
      /* nothing made */
    }
  };

  const submitEntryTitle = async (e: KnowledgeEntry, draft: string) => {
    setRenamingEntry(null);
    setKeptRename(null);
    const title = draft.trim();
    if (!title || title === (e.title ?? "")) return;
    try {
      await knowledgeCloud.update(e.id, { title });
      setEntries((list) => list.map((x) => (x.id === e.id ? { ...x, title } : x)));
      announceTitle(e.id, title);
      bump();
    } catch {
      // The old title stays; the typed one comes back in the field.
      setKeptRename({ id: e.id, text: draft });
      setRenamingEntry(e.id);
    }
  };

  const submitFolderName = async () => {
    if (!renamingFolder || folderRenameBusy.current) return;
    const { id, draft } = renamingFolder;
    const name = draft.trim();
    if (!name) {
      setRenamingFolder(null);
      return;
    }
    folderRenameBusy.current = true;
    try {
      await knowledgeCloud.updateFolder(id, { name });
      setFolders((list) => list.map((f) => (f.id === id ? { ...f, name } : f)));
      setRenamingFolder(null);
      setKeptRename(null);
    } catch (e) {
      const summary = failureStatus(e) === 409 ? (failureDetail(e) ?? "Couldn't rename folder.") : "Couldn't rename folder.";
      pushFailure(AGENT, `folder-rename-${id}`, summary);
      // The field stays open with the typed name, to be changed or sent again.
      setKeptRename({ id, text: draft });
    } finally {
      folderRenameBusy.current = false;
    }
  };

  const setColor = async (id: string, color: string) => {
    setMenu(null);
    try {
      await knowledgeCloud.updateFolder(id, { color });
      setFolders((list) => list.map((f) => (f.id === id ? { ...f, color } : f)));
    } catch {
      /* colour stays */
    }
  };

  const confirmDelete = async () => {
    const c = confirm;
    setConfirm(null);
    if (!c) return;
    try {
      if (c.type === "entry") {
        await knowledgeCloud.remove(c.id);
        setEntries((list) => list.filter((e) => e.id !== c.id));
        bump();
      } else if (c.type === "file") {
        await filesCloud.remove(c.id);
        setUploads((list) => list.filter((u) => u.id !== c.id));
        bump();
      } else {
        await knowledgeCloud.deleteFolder(c.id);
        setFolders((list) => list.filter((f) => f.id !== c.id));
        reloadEntries();
      }
    } catch {
      /* nothing removed */
    }
  };

  const openUpload = async (u: Upload) => {
    if (u.local_path && isDesktopApp()) {
      await openFileNatively(u.local_path);
      return;
    }
    try {
      const { url } = await filesCloud.contentUrl(u.id);
      const safe = toSafeHref(url);
      if (safe) {
        window.open(safe, "_blank", "noopener,noreferrer");
        return;
      }
    } catch {
      /* fall through */
    }
    window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: `knowledge:${u.id}` } }));
  };

  const afterUploads = () => {
    reloadUploads();
    bump();
  };

  const uploadFiles = async () => {
    if (!isDesktopApp()) {
      fileInput.current?.click();
      return;
    }
    setUploading(true);
    try {
      const picked = await openDialog({ multiple: true, title: "Select files to upload" });
      const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
      for (const path of paths) {
        try {
          const bytes = await readFile(path);
          const name = path.split(/[/\\]/).pop() || "file";
          await filesCloud.upload(new File([bytes as BlobPart], name));
        } catch {
          /* a failing file is skipped */
        }
      }
      afterUploads();
    } catch (e) {
      console.error("Upload failed:", e);
    } finally {
      setUploading(false);
    }
  };

  const uploadChosen = async (list: FileList | null) => {
    if (!list || list.length === 0) return;
    setUploading(true);
    for (const f of Array.from(list)) await filesCloud.upload(f).catch(() => undefined);
    if (fileInput.current) fileInput.current.value = "";
    setUploading(false);
    afterUploads();
  };

  // ---------------------------------------------------------------- dragging

  const failNotice = (kind: DragKind, id: string, e: unknown, fixed: string) =>
    pushFailure(AGENT, `${kind === "folder" ? "folder-move" : "knowledge-move"}-${id}`, failureDetail(e) ?? fixed);

  const dropFolder = async (d: Drag) => {
    const f = folders.find((x) => x.id === d.id);
    if (!f) return;
    const parent = f.parent_folder_id ?? null;
    if (!d.folderTarget || !d.zone) {
      if (parent === null) return;
      try {
        await knowledgeCloud.updateFolder(f.id, { parent_folder_id: null });
        setFolders((list) => list.map((x) => (x.id === f.id ? { ...x, parent_folder_id: null } : x)));
      } catch (e) {
        failNotice("folder", f.id, e, "Couldn't move folder.");
      }
      return;
    }
    const target = folders.find((x) => x.id === d.folderTarget);
    if (!target || target.id === f.id) {
      if (target && d.zone === "nest") pushFailure(AGENT, `folder-move-${f.id}`, OWN_SUBFOLDER);
      return;
    }
    if (d.zone === "nest") {
      if (parent === target.id) return;
      if (isWithin(folders, target.id, f.id)) {
        pushFailure(AGENT, `folder-move-${f.id}`, OWN_SUBFOLDER);
        return;
      }
      try {
        await knowledgeCloud.updateFolder(f.id, { parent_folder_id: target.id });
        setFolders((list) => list.map((x) => (x.id === f.id ? { ...x, parent_folder_id: target.id } : x)));
        expand(target.id);
      } catch (e) {
        failNotice("folder", f.id, e, "Couldn't move folder.");
      }
      return;
    }
    const newParent = target.parent_folder_id ?? null;
    if (newParent !== parent && newParent !== null && isWithin(folders, newParent, f.id)) {
      pushFailure(AGENT, `folder-move-${f.id}`, OWN_SUBFOLDER);
      return;
    }
    const siblings = sortFolders(folders.filter((x) => (x.parent_folder_id ?? null) === newParent && x.id !== f.id));
    const orderList = insertAround(siblings, { ...f, parent_folder_id: newParent }, target.id, d.zone === "after");
    try {
      if (newParent !== parent) await knowledgeCloud.updateFolder(f.id, { parent_folder_id: newParent });
      await knowledgeCloud.reorderFolders(orderList.map((x) => x.id));
      const pos = new Map(orderList.map((x, i) => [x.id, i]));
      setFolders((list) =>
        list.map((x) =>
          pos.has(x.id) ? { ...x, sort_order: pos.get(x.id)!, parent_folder_id: x.id === f.id ? newParent : x.parent_folder_id } : x,
        ),
      );
    } catch (e) {
      failNotice("folder", f.id, e, "Couldn't reorder folder.");
    }
  };

  const moveItem = async (kind: "entry" | "upload", id: string, dest: string | null): Promise<boolean> => {
    try {
      if (kind === "entry") {
        if (dest) await knowledgeCloud.moveToFolder(dest, [id]);
        else await knowledgeCloud.update(id, { folder_id: null });
        setEntries((list) => list.map((e) => (e.id === id ? { ...e, folder_id: dest } : e)));
      } else {
        await filesCloud.moveToFolder(id, dest);
        setUploads((list) => list.map((u) => (u.id === id ? { ...u, knowledge_folder_id: dest } : u)));
      }
      return true;
    } catch (e) {
      failNotice(kind, id, e, kind === "entry" ? MOVE_ITEM_FAILED : MOVE_FILE_FAILED);
      return false;
    }
  };

  const dropItem = async (d: Drag) => {
    const kind = d.kind as "entry" | "upload";
    const cur =
      kind === "entry"
        ? (entries.find((e) => e.id === d.id)?.folder_id ?? null)
        : (uploads.find((u) => u.id === d.id)?.knowledge_folder_id ?? null);
    const currentFolder = cur && folderIds.has(cur) ? cur : null;
    if (d.rowTarget) {
      const dest = d.rowTarget.folderId;
      if (dest !== currentFolder && !(await moveItem(kind, d.id, dest))) return;
      const inDest = (fid: string | null | undefined) => (dest === null ? !fid || !folderIds.has(fid) : fid === dest);
      const destEntries = entries.filter((e) => inDest(e.folder_id) || (kind === "entry" && e.id === d.id));
      const destUploads = uploads.filter((u) => inDest(u.knowledge_folder_id) || (kind === "upload" && u.id === d.id));
      const merged = mergedContents(destEntries, destUploads).map((x) => ({ id: `${x.kind}:${x.item.id}`, x }));
      const dragged = merged.find((m) => m.id === `${kind}:${d.id}`)!;
      const next = insertAround(merged, dragged, `${d.rowTarget.kind}:${d.rowTarget.id}`, d.rowTarget.after);
      try {
        const entryIds = next.filter((m) => m.x.kind === "entry").map((m) => m.x.item.id);
        if (entryIds.length > 0) await knowledgeCloud.reorder(entryIds);
        await Promise.all(next.flatMap((m, i) => (m.x.kind === "upload" ? [filesCloud.update(m.x.item.id, { sort_order: i })] : [])));
      } catch (e) {
        pushFailure(AGENT, `knowledge-move-${d.id}`, failureDetail(e) ?? ORDER_FAILED);
      }
      const pos = new Map(next.map((m, i) => [m.id, i]));
      setEntries((list) =>
        list.map((e) =>
          pos.has(`entry:${e.id}`)
            ? { ...e, sort_order: pos.get(`entry:${e.id}`)!, folder_id: e.id === d.id && kind === "entry" ? dest : e.folder_id }
            : e,
        ),
      );
      setUploads((list) =>
        list.map((u) =>
          pos.has(`upload:${u.id}`)
            ? {
                ...u,
                sort_order: pos.get(`upload:${u.id}`)!,
                knowledge_folder_id: u.id === d.id && kind === "upload" ? dest : u.knowledge_folder_id,
              }
            : u,
        ),
      );
      if (dest) expand(dest);
      return;
    }
    if (d.folderTarget) {
      if (await moveItem(kind, d.id, d.folderTarget)) expand(d.folderTarget);
      return;
    }
    if (kind === "upload" && currentFolder) {
      try {
        await filesCloud.moveToFolder(d.id, null);
        setUploads((list) => list.map((u) => (u.id === d.id ? { ...u, knowledge_folder_id: null } : u)));
      } catch (e) {
        pushFailure(AGENT, `knowledge-move-${d.id}`, failureDetail(e) ?? "Couldn't move that file. It's still in its folder — try again.");
      }
    }
  };

  const onRowPointerDown = (e: ReactPointerEvent, kind: DragKind, id: string, label: string) => {
    if (e.button !== 0) return;
    press.current = { kind, id, label, x: e.clientX, y: e.clientY, t: performance.now() };
  };

  useEffect(() => {
    const locate = (x: number, y: number, kind: DragKind): Pick<Drag, "folderTarget" | "zone" | "rowTarget"> => {
      const el = document.elementFromPoint(x, y) as Element | null;
      const none = { folderTarget: null, zone: null, rowTarget: null };
      if (!el) return none;
      if (kind !== "folder") {
        const row = el.closest<HTMLElement>("[data-row-kind='entry'],[data-row-kind='upload']");
        if (row && row.dataset.rowId) {
          const r = row.getBoundingClientRect();
          return {
            folderTarget: null,
            zone: null,
            rowTarget: {
              kind: row.dataset.rowKind as "entry" | "upload",
              id: row.dataset.rowId,
              folderId: row.dataset.folderId || null,
              after: y > r.top + r.height / 2,
            },
          };
        }
        const f = el.closest<HTMLElement>("[data-row-kind='folder'],[data-row-kind='folder-empty']");
        return f?.dataset.rowId ? { folderTarget: f.dataset.rowId, zone: "nest", rowTarget: null } : none;
      }
      const f = el.closest<HTMLElement>("[data-row-kind='folder']");
      if (!f?.dataset.rowId) return none;
      const r = f.getBoundingClientRect();
      return { folderTarget: f.dataset.rowId, zone: folderZone(y - r.top, r.height), rowTarget: null };
    };
    const onMove = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      let d = dragRef.current;
      if (!d) {
        if (!isDragStart(e.clientX - p.x, e.clientY - p.y, performance.now() - p.t)) return;
        d = { kind: p.kind, id: p.id, label: p.label, x: e.clientX, y: e.clientY, folderTarget: null, zone: null, rowTarget: null };
        document.body.style.userSelect = "none";
      }
      d = { ...d, x: e.clientX, y: e.clientY, ...locate(e.clientX, e.clientY, d.kind) };
      dragRef.current = d;
      setDrag(d);
    };
    const onUp = () => {
      const d = dragRef.current;
      press.current = null;
      dragRef.current = null;
      document.body.style.userSelect = "";
      if (!d) return;
      endedDrag.current = true;
      setTimeout(() => (endedDrag.current = false), 0);
      setDrag(null);
      void (d.kind === "folder" ? dropFolder(d) : dropItem(d));
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
  });

  // A drag in progress ends with the sidebar.
  useEffect(
    () => () => {
      document.body.style.userSelect = "";
      press.current = null;
      dragRef.current = null;
    },
    [],
  );

  const clickable = () => !endedDrag.current;

  // ---------------------------------------------------------------- width

  const setStoredWidth = (w: number) => {
    const v = clampWidth(w);
    setWidth(v);
    try {
      localStorage.setItem(SIDEBAR_WIDTH_KEY, String(v));
    } catch {
      /* kept for this session only */
    }
  };
  const onResizeDown = (e: ReactPointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = width;
    const move = (ev: PointerEvent) => setStoredWidth(startW + ev.clientX - startX);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // ---------------------------------------------------------------- rows

  const openMenu = (e: React.MouseEvent, kind: "folder" | "entry", id: string) => {
    e.preventDefault();
    const x = Math.min(e.clientX, window.innerWidth - 200);
    const y = Math.min(e.clientY, window.innerHeight - (kind === "folder" ? 260 : 120));
    setMenu({ kind, id, x, y });
  };

  const entryActions = useRef<EntryRowActions | null>(null);
  entryActions.current = {
    pointerDown: (ev, id, label) => onRowPointerDown(ev, "entry", id, label),
    select: (id) => clickable() && onSelect(id),
    open: (id) => onSelect(id),
    menu: (ev, id) => openMenu(ev, "entry", id),
    hover: (id) => hover().setKnowledgeHoverTarget(id),
    askDelete: (id, label) => setConfirm({ id, label, type: "entry" }),
  };

  const entryRow = (e: KnowledgeEntry, depth: number, folderId: string | null) => {
    const dropLine = drag?.rowTarget?.kind === "entry" && drag.rowTarget.id === e.id ? (drag.rowTarget.after ? "after" : "before") : null;
    if (renamingEntry === e.id) {
      return (
        <div key={`e-${e.id}`}>
          <div className="ks-row" style={{ paddingLeft: 10 + depth * 14 }}>
            <Glyph name="document" color={colorOf(folderId)} />
            <input
              className="ks-input"
              aria-label="Document title"
              defaultValue={keptRename?.id === e.id ? keptRename.text : (e.title ?? "")}
              autoFocus
              onFocus={(ev) => ev.currentTarget.select()}
              onBlur={(ev) => void submitEntryTitle(e, ev.currentTarget.value)}
              onKeyDown={(ev) => {
                if (ev.key === "Enter") ev.currentTarget.blur();
                if (ev.key === "Escape") {
                  ev.currentTarget.value = e.title ?? "";
                  setKeptRename(null);
                  setRenamingEntry(null);
                }
              }}
            />
          </div>
          {keptRename?.id === e.id && (
            <div className="ks-unsaved" role="alert" style={{ paddingLeft: 28 + depth * 14 }}>
              The new title didn&apos;t save. Your text is still here; try again.
            </div>
          )}
        </div>
      );
    }
    return (
      <EntryRow
        key={`e-${e.id}`}
        entry={e}
        depth={depth}
        folderId={folderId}
        color={folderId ? colorOf(folderId) : DEFAULT_FOLDER_COLOR}
        selected={selectedId === e.id}
        dragging={drag?.id === e.id}
        dropLine={dropLine}
        actions={entryActions}
      />
    );
  };

  const uploadRow = (u: Upload, depth: number, folderId: string | null) => {
    const dropLine = drag?.rowTarget?.kind === "upload" && drag.rowTarget.id === u.id ? (drag.rowTarget.after ? "after" : "before") : null;
    return (
      <div
        key={`u-${u.id}`}
        role="button"
        tabIndex={0}
        data-row-kind="upload"
        data-row-id={u.id}
        data-folder-id={folderId ?? ""}
        className={`ks-row${drag?.id === u.id ? " ks-dragging" : ""}${dropLine ? ` ks-line-${dropLine}` : ""}`}
        style={{ paddingLeft: 10 + depth * 14 }}
        onPointerDown={(ev) => onRowPointerDown(ev, "upload", u.id, u.name)}
        onClick={() => clickable() && void openUpload(u)}
        onKeyDown={(ev) => ev.key === "Enter" && void openUpload(u)}
        onMouseEnter={() => hover().setKnowledgeHoverTarget(u.id)}
        onMouseLeave={() => hover().setKnowledgeHoverTarget(null)}
      >
        <FileGlyph kind={fileIconFor(u.name)} color={fileColorFor(u.name)} />
        <span className="ks-name">{u.name}</span>
        <button
          type="button"
          className="ks-hover-btn"
          aria-label="Remove upload"
          title="Remove upload"
          onPointerDown={(ev) => ev.stopPropagation()}
          onClick={(ev) => {
            ev.stopPropagation();
            setConfirm({ id: u.id, label: u.name, type: "file" });
          }}
        >
          <Glyph name="trash" size={12} />
        </button>
      </div>
    );
  };

  const folderRow = (f: KnowledgeFolder, depth: number) => {
    const open = openFolders.has(f.id);
    const color = f.color || DEFAULT_FOLDER_COLOR;
    const target = drag?.folderTarget === f.id ? drag.zone : null;
    const shares = shareMap.get(f.id) ?? [];
    const subfolders = childrenOf(f.id);
    const allContents = mergedContents(entriesIn(f.id), uploadsIn(f.id));
    const contents = allContents.slice(0, rowsShown);
    return (
      <div key={`f-${f.id}`}>
        {renamingFolder?.id === f.id ? (
          <div className="ks-row" style={{ paddingLeft: 6 + depth * 14 }}>
            <Glyph name="folderOpen" color={color} />
            <input
              className="ks-input"
              aria-label="Folder name"
              value={renamingFolder.draft}
              autoFocus
              onFocus={(ev) => ev.currentTarget.select()}
              onChange={(ev) => setRenamingFolder({ id: f.id, draft: ev.currentTarget.value })}
              onBlur={() => void submitFolderName()}
              onKeyDown={(ev) => {
                if (ev.key === "Enter") void submitFolderName();
                if (ev.key === "Escape") setRenamingFolder(null);
              }}
            />
          </div>
        ) : (
          <div
            role="button"
            tabIndex={0}
            aria-expanded={open}
            data-row-kind="folder"
            data-row-id={f.id}
            className={`ks-row ks-folder${drag?.id === f.id ? " ks-dragging" : ""}${target === "before" ? " ks-line-before" : target === "after" ? " ks-line-after" : ""}`}
            style={{
              paddingLeft: 6 + depth * 14,
              ...(target === "nest" ? { background: `${color}26`, boxShadow: `inset 0 0 0 1px ${color}80` } : {}),
            }}
            onPointerDown={(ev) => onRowPointerDown(ev, "folder", f.id, f.name)}
            onClick={() => clickable() && setOpenFolders((s) => toggle(s, f.id))}
            onKeyDown={(ev) => ev.key === "Enter" && setOpenFolders((s) => toggle(s, f.id))}
            onContextMenu={(ev) => openMenu(ev, "folder", f.id)}
            onMouseEnter={() => hover().setKnowledgeHoverFolder(f.id)}
            onMouseLeave={() => hover().setKnowledgeHoverFolder(null)}
          >
            <Glyph
              name="chevron"
              size={10}
              style={{ transform: open ? "rotate(90deg)" : undefined, transition: "transform 0.15s", opacity: 0.6 }}
            />
            <Glyph name={open ? "folderOpen" : "folder"} color={color} />
            <span className="ks-name">{f.name}</span>
            {shares.length > 0 && (
              <span className="ks-shares" title={`Shared with ${shares.map((s) => s.partner).join(", ")}`}>
                {shares.map((s) => (
                  <span key={s.portalId} className="ks-dot" style={{ background: portalColor(s.portalId) }} />
                ))}
              </span>
            )}
            <span className="ks-count">{countOf(f.id)}</span>
            <button
              type="button"
              className="ks-hover-btn"
              aria-label="Delete folder"
              title="Delete folder"
              onPointerDown={(ev) => ev.stopPropagation()}
              onClick={(ev) => {
                ev.stopPropagation();
                setConfirm({ id: f.id, label: f.name, type: "folder" });
              }}
            >
              <Glyph name="trash" size={12} />
            </button>
          </div>
        )}
        {open && (
          <div>
            {subfolders.map((s) => folderRow(s, depth + 1))}
            {contents.map((c) => (c.kind === "entry" ? entryRow(c.item, depth + 1, f.id) : uploadRow(c.item, depth + 1, f.id)))}
            <HiddenRows count={allContents.length - contents.length} />
            {subfolders.length === 0 && contents.length === 0 && (
              <div
                data-row-kind="folder-empty"
                data-row-id={f.id}
                className="ks-empty ks-drop-here"
                style={{ paddingLeft: 30 + depth * 14, ...(drag?.folderTarget === f.id ? { color } : {}) }}
              >
                Empty — drag items here
              </div>
            )}
          </div>
        )}
      </div>
    );
  };

  const sectionHeader = (id: Section, label: string, count: number) => (
    <button type="button" className="ks-section" aria-expanded={sections.has(id)} onClick={() => setSections((s) => toggle(s, id))}>
      <Glyph
        name="chevron"
        size={10}
        style={{ transform: sections.has(id) ? "rotate(90deg)" : undefined, transition: "transform 0.15s" }}
      />
      <span>{label}</span>
      <span className="ks-count">{count}</span>
    </button>
  );

  const chooseShared = (entryId: string, portalId: string) => (onSelectShared ? onSelectShared(entryId, portalId) : onSelect(entryId));
  const menuFolder = menu?.kind === "folder" ? folders.find((f) => f.id === menu.id) : undefined;
  const menuEntry = menu?.kind === "entry" ? entries.find((e) => e.id === menu.id) : undefined;
  const nothing = entries.length === 0 && uploads.length === 0;
  const nothingShown = shownEntries.length === 0 && shownUploads.length === 0;

  const frame: CSSProperties = overlay
    ? { position: "absolute", left: 0, top: 0, bottom: 0, width, zIndex: 20, animation: "ks-slide 0.3s ease-out" }
    : { position: "relative", width, flexShrink: 0, height: "100%" };

  return (
    <aside className="ks-root" style={frame} aria-label="Documents" data-testid="knowledge-sidebar">
      <style>{KNOWLEDGE_CSS}</style>
      <div className="ks-header">
        <span className="ks-title">Documents</span>
        <span style={{ flex: 1 }} />
        <button type="button" className="ks-icon-btn" aria-label="New document" title="New document" onClick={() => void newDocument()}>
          <Glyph name="plus" />
        </button>
        <button type="button" className="ks-icon-btn" aria-label="New folder" title="New folder" onClick={() => void newFolder()}>
          <Glyph name="folder" />
        </button>
      </div>
      <label className="ks-search">
        <Glyph name="search" size={12} color={palette.muted} />
        <SearchField onSearch={setSearch} />
      </label>
      <div
        className="ks-scroll"
        onScroll={(ev) => {
          // Rows not drawn yet that come near the view are drawn, with a page more below them.
          const el = ev.currentTarget;
          const reach = el.getBoundingClientRect().bottom + 600;
          let need = 0;
          for (const spacer of el.querySelectorAll<HTMLElement>("[data-hidden-rows]")) {
            const top = spacer.getBoundingClientRect().top;
            if (top < reach) need = Math.max(need, Math.ceil((reach - top) / ROW_HEIGHT));
          }
          if (need > 0) setBudget({ needle, rows: rowsShown + need + ROW_PAGE });
        }}
      >
        {loading ? (
          <div className="ks-empty" style={{ display: "flex", justifyContent: "center", padding: 24 }}>
            <Spinner size={16} />
          </div>
        ) : (
          <>
            {sectionHeader("folders", "Folders", folders.length)}
            {sections.has("folders") &&
              (folders.length === 0 ? <div className="ks-empty">No folders yet</div> : childrenOf(null).map((f) => folderRow(f, 0)))}
            {sectionHeader("unfiled", "Unfiled", unfiled.length)}
            {sections.has("unfiled") &&
              (unfiled.length === 0 ? (
                <div className="ks-empty">No entries yet</div>
              ) : (
                <>
                  {unfiled.slice(0, rowsShown).map((e) => entryRow(e, 0, null))}
                  <HiddenRows count={unfiled.length - rowsShown} />
                </>
              ))}
            {sectionHeader("uploads", "Uploads", looseUploads.length)}
            {sections.has("uploads") &&
              (looseUploads.length === 0 ? (
                <div className="ks-empty">No uploads yet</div>
              ) : (
                <>
                  {looseUploads.slice(0, rowsShown).map((u) => uploadRow(u, 0, null))}
                  <HiddenRows count={looseUploads.length - rowsShown} />
                </>
              ))}
            {sharedWithMe.length > 0 && (
              <>
                {sectionHeader("shared", "Shared With Me", sharedWithMe.length)}
                {sections.has("shared") &&
                  sharedWithMe.map((w) => (
                    <div key={w.portalId} className="ks-world">
                      <div className="ks-world-name">
                        <span className="ks-dot" style={{ background: portalColor(w.portalId) }} />
                        {w.partner}
                      </div>
                      {w.folders.map((f) => {
                        const key = `${w.portalId}:${f.id}`;
                        const open = openShared.has(key);
                        return (
                          <div key={key}>
                            <button
                              type="button"
                              className="ks-row ks-plain"
                              style={{ paddingLeft: 18 }}
                              onClick={() => setOpenShared((s) => toggle(s, key))}
                            >
                              <Glyph name={open ? "folderOpen" : "folder"} color={portalColor(w.portalId)} />
                              <span className="ks-name">{f.name ?? "Folder"}</span>
                              <span className="ks-count">{(f.entries ?? []).length}</span>
                              <Glyph name={f.permission === "edit" ? "pencil" : "lock"} size={11} color={palette.muted} />
                            </button>
                            {open &&
                              ((f.entries ?? []).length === 0 ? (
                                <div className="ks-empty" style={{ paddingLeft: 40 }}>
                                  Empty folder
                                </div>
                              ) : (
                                (f.entries ?? []).map((e) => (
                                  <button
                                    key={e.id}
                                    type="button"
                                    className="ks-row ks-plain"
                                    style={{ paddingLeft: 34 }}
                                    onClick={() => chooseShared(e.id, w.portalId)}
                                  >
                                    <Glyph name="document" color={portalColor(w.portalId)} />
                                    <span className="ks-name">{e.title || "Untitled"}</span>
                                  </button>
                                ))
                              ))}
                          </div>
                        );
                      })}
                      {w.entries.map((e) => (
                        <button
                          key={e.id}
                          type="button"
                          className="ks-row ks-plain"
                          style={{ paddingLeft: 18 }}
                          onClick={() => chooseShared(e.id, w.portalId)}
                        >
                          <Glyph name="document" color={portalColor(w.portalId)} />
                          <span className="ks-name">{e.title || "Untitled"}</span>
                          <Glyph name={e.permission === "edit" ? "pencil" : "eye"} size={11} color={palette.muted} />
                        </button>
                      ))}
                    </div>
                  ))}
              </>
            )}
            {(nothing || nothingShown) && <div className="ks-empty ks-center">{needle ? "No matches" : "No entries yet"}</div>}
          </>
        )}
      </div>
      <div className="ks-footer">
        <button type="button" className="ks-upload" disabled={uploading} onClick={() => void uploadFiles()}>
          <Glyph name="upload" size={12} />
          {uploading ? "Uploading..." : "Upload Files"}
        </button>
        <span className="ks-total">{entries.length}</span>
        <input ref={fileInput} type="file" multiple hidden onChange={(e) => void uploadChosen(e.currentTarget.files)} />
      </div>
      <div
        className="ks-resize"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize documents"
        onPointerDown={onResizeDown}
        onDoubleClick={() => setStoredWidth(SIDEBAR_MIN)}
      />

      {menu &&
        createPortal(
          <div data-ks-menu className="ks-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
            {menuFolder && (
              <>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(null);
                    folderRenameBusy.current = false;
                    setRenamingFolder({ id: menuFolder.id, draft: menuFolder.name });
                  }}
                >
                  Rename
                </button>
                <button type="button" role="menuitem" onClick={() => setMenu({ ...menu, colors: !menu.colors })}>
                  Color
                </button>
                {menu.colors && (
                  <div className="ks-swatches">
                    {SWATCHES.map((c, i) => (
                      <button
                        key={`${c}-${i}`}
                        type="button"
                        aria-label={`Color ${c}`}
                        className="ks-swatch"
                        style={{ background: c }}
                        onClick={() => void setColor(menuFolder.id, c)}
                      />
                    ))}
                  </div>
                )}
                {isDesktopApp() && (
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      void exportFolder(menuFolder, entries, uploadsIn(menuFolder.id)).catch(() => undefined);
                    }}
                  >
                    Download Folder
                  </button>
                )}
                <button
                  type="button"
                  role="menuitem"
                  className="ks-danger"
                  onClick={() => {
                    setMenu(null);
                    setConfirm({ id: menuFolder.id, label: menuFolder.name, type: "folder" });
                  }}
                >
                  Delete folder
                </button>
              </>
            )}
            {menuEntry && (
              <>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(null);
                    setRenamingEntry(menuEntry.id);
                  }}
                >
                  Rename
                </button>
                {isDesktopApp() && (
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      void exportEntryById(menuEntry.id).catch(() => undefined);
                    }}
                  >
                    Download
                  </button>
                )}
                <button
                  type="button"
                  role="menuitem"
                  className="ks-danger"
                  onClick={() => {
                    setMenu(null);
                    setConfirm({ id: menuEntry.id, label: menuEntry.title || "Untitled", type: "entry" });
                  }}
                >
                  Delete
                </button>
              </>
            )}
          </div>,
          document.body,
        )}

      {confirm &&
        createPortal(
          <div className="ks-backdrop ks-portal" onMouseDown={(e) => e.target === e.currentTarget && setConfirm(null)}>
            <style>{KNOWLEDGE_CSS}</style>
            <div className="ks-dialog" role="alertdialog" aria-label={CONFIRM_TITLE[confirm.type]}>
              <h3>{CONFIRM_TITLE[confirm.type]}</h3>
              <p>
                {confirm.type === "folder" ? (
                  <>
                    All entries in <strong>{confirm.label}</strong> will be moved to Unfiled. The folder itself will be deleted.
                  </>
                ) : (
                  <>
                    <strong>{confirm.label}</strong>
                    {confirm.type === "entry"
                      ? " will be permanently deleted. This cannot be undone."
                      : " will be removed. This cannot be undone."}
                  </>
                )}
              </p>
              <div className="ks-dialog-actions">
                <button type="button" className="ks-btn" onClick={() => setConfirm(null)}>
                  Cancel
                </button>
                <button type="button" className="ks-btn ks-btn-danger" onClick={() => void confirmDelete()}>
                  Delete
                </button>
              </div>
            </div>
          </div>,
          document.body,
        )}

      {drag &&
        createPortal(
          <div className="ks-drag-label" style={{ left: drag.x + 12, top: drag.y - 8, fontFamily: fonts.sans }}>
            {drag.label}
          </div>,
          document.body,
        )}
    </aside>
  );
}

const CONFIRM_TITLE = { entry: "Delete this document?", file: "Remove this upload?", folder: "Delete this folder?" } as const;
