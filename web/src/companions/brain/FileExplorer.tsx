// The File Explorer of the Brain HUD: her files and documents in the knowledge folders. Step into
// folders, filter, sort, open, rename, move by menu or by dragging, delete folders, and drop files
// from the desktop onto a folder to upload them there.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { explorerCloud, explorerEntriesQuery, explorerFilesQuery, explorerFoldersQuery, replyDetail } from "../../queries/companionViews";
import { readDroppedItems, useBrainUploadStore } from "../../state/brainUpload";
import { useSwarmStore } from "../../state/world";
import { Glyph } from "../../ui/viewKit";
import { fileColorFor } from "../../ui/fileIcons";
import {
  buildExplorerTree,
  countItems,
  filterLevel,
  isInside,
  middleTruncate,
  pageSizeFor,
  resolvePath,
  tooltipFor,
  type FolderNode,
  type TreeNode,
} from "./explorerModel";

type Menu = { node: TreeNode; x: number; y: number; page: "main" | "move" } | null;

function folderOfNode(n: TreeNode): string | null {
  return n.kind === "folder" ? n.parentId : n.folderId;
}

export function FileExplorer() {
  const version = useSwarmStore((s) => s.knowledgeVersion);
  const opts = { staleTime: 30_000, placeholderData: keepPreviousData } as const;
  const folders = useQuery({ queryKey: explorerFoldersQuery.key(version), queryFn: () => explorerFoldersQuery.fetch(version), ...opts });
  const files = useQuery({ queryKey: explorerFilesQuery.key(version), queryFn: () => explorerFilesQuery.fetch(version), ...opts });
  const entries = useQuery({ queryKey: explorerEntriesQuery.key(version), queryFn: () => explorerEntriesQuery.fetch(version), ...opts });
  const uploadIntake = useBrainUploadStore((s) => s.uploadIntake);

  const [path, setPath] = useState<string[]>([]);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<"newest" | "name">("newest");
  const [page, setPage] = useState(0);
  const [pageSize, setPageSize] = useState(12);
  const [edit, setEdit] = useState<{ id: string; kind: "rename" | "delete" } | null>(null);
  const [editValue, setEditValue] = useState("");
  const [menu, setMenu] = useState<Menu>(null);
  const [drag, setDrag] = useState<{ node: TreeNode; x: number; y: number; target: string | null | undefined } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const block = useRef<HTMLDivElement>(null);
  const swallowClick = useRef(false);

  const tree = useMemo(
    () => buildExplorerTree(folders.data ?? [], files.data ?? [], entries.data ?? [], sort),
    [folders.data, files.data, entries.data, sort],
  );
  const total = countItems(tree);
  const { crumbs, level } = resolvePath(tree, path);
  const rows = filterLevel(level, filter);
  const pages = Math.max(1, Math.ceil(rows.length / pageSize));
  const p = Math.min(page, pages - 1);
  const shown = rows.slice(p * pageSize, p * pageSize + pageSize);
  const here = crumbs[crumbs.length - 1];
  const realFolder = here && !here.category ? here.id : null;
  const allFolders = folders.data ?? [];

  useEffect(() => setPage(0), [path, filter]);
  useLayoutEffect(() => {
    const compute = () => setPageSize(pageSizeFor(window.innerHeight, block.current?.getBoundingClientRect().top ?? 0));
    compute();
    window.addEventListener("resize", compute);
    return () => window.removeEventListener("resize", compute);
  }, [tree]);
  useEffect(() => {
    if (!menu) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setMenu(null);
    const down = (e: PointerEvent) => !(e.target as HTMLElement).closest(".fx-menu") && setMenu(null);
    window.addEventListener("keydown", key);
    window.addEventListener("pointerdown", down);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("pointerdown", down);
    };
  }, [menu]);

  const failed = folders.isError || files.isError || entries.isError;
  const loading = !failed && (!folders.data || !files.data || !entries.data);
  const state = failed ? "error" : loading ? "loading" : total === 0 && tree.length === 0 ? "empty" : "ready";

  const change = async (run: () => Promise<unknown>, sentence: string) => {
    setBusy(true);
    setNotice(null);
    try {
      await run();
      useSwarmStore.getState().invalidateKnowledgeGraph();
      return true;
    } catch (err) {
      setNotice(replyDetail(err) ?? sentence);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const open = (n: TreeNode) => {
    if (n.kind === "folder") setPath([...crumbs.map((c) => c.id), n.id]);
    else window.dispatchEvent(new CustomEvent("corvu-artifact-open", { detail: { artifactId: n.id } }));
  };
  const newFolder = async (parent: string | null) => {
    let made: string | null = null;
    const ok = await change(async () => {
      made = (await explorerCloud.createFolder("New folder", parent)).id;
    }, "Couldn't make the folder.");
    if (ok && made) {
      setEdit({ id: made, kind: "rename" });
      setEditValue("New folder");
    }
  };
  const rename = async (n: TreeNode) => {
    const typed = editValue;
    const name = typed.trim();
    setEdit(null);
    if (!name || name === n.name) return;
    const ok = await change(
      () =>
        n.kind === "folder"
          ? explorerCloud.renameFolder(n.id, name)
          : n.kind === "document"
            ? explorerCloud.renameEntry(n.id, name)
            : explorerCloud.renameFile(n.id, name),
      "Couldn't rename that — the name you typed is still in the field; try again.",
    );
    if (!ok) {
      // The typed name is offered again in its field.
      setEdit({ id: n.id, kind: "rename" });
      setEditValue(typed);
    }
  };
  const move = async (n: TreeNode, dest: string | null) => {
    setMenu(null);
    if (dest === folderOfNode(n)) return;
    if (n.kind === "folder" && isInside(allFolders, n.id, dest)) {
      setNotice("A folder can't go inside itself.");
      return;
    }
    await change(
      () =>
        n.kind === "folder"
          ? explorerCloud.moveFolder(n.id, dest)
          : n.kind === "document"
            ? explorerCloud.moveEntry(n.id, dest)
            : explorerCloud.moveFile(n.id, dest),
      "Couldn't move that.",
    );
  };
  const remove = async (n: FolderNode) => {
    const at = crumbs.findIndex((c) => c.id === n.id);
    if (at >= 0) setPath(crumbs.slice(0, at).map((c) => c.id));
    setEdit(null);
    await change(() => explorerCloud.deleteFolder(n.id), "Couldn't delete the folder.");
  };

  // Dragging a row onto a folder row or a crumb moves it.
  const targetAt = (x: number, y: number, node: TreeNode): string | null | undefined => {
    const el = (document.elementFromPoint(x, y) as HTMLElement | null)?.closest<HTMLElement>("[data-drop-folder]");
    if (!el) return undefined;
    const raw = el.dataset.dropFolder!;
    const id = raw === "" || raw.startsWith("cat:") ? null : raw;
    if (node.kind === "folder" && id !== null && isInside(allFolders, node.id, id)) return undefined;
    return id;
  };
  const armDrag = (e: ReactPointerEvent, n: TreeNode) => {
    if (e.button !== 0 || (n.kind === "folder" && n.category) || edit) return;
    const start = { x: e.clientX, y: e.clientY };
    let on = false;
    const mv = (ev: PointerEvent) => {
      if (!on && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) >= 6) {
        on = true;
        setMenu(null);
        document.body.style.userSelect = "none";
      }
      if (on) setDrag({ node: n, x: ev.clientX, y: ev.clientY, target: targetAt(ev.clientX, ev.clientY, n) });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", mv);
      window.removeEventListener("pointerup", up);
      document.body.style.userSelect = "";
      setDrag(null);
      if (!on) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const t = targetAt(ev.clientX, ev.clientY, n);
      if (t !== undefined) void move(n, t);
    };
    window.addEventListener("pointermove", mv);
    window.addEventListener("pointerup", up);
  };

  const onDrop = async (e: React.DragEvent, dest: string | null) => {
    e.preventDefault();
    e.stopPropagation();
    const items = await readDroppedItems(e.dataTransfer);
    if (items.length === 0) return;
    setNotice(null);
    void uploadIntake(items, dest);
  };

  const focusRow = (i: number) => block.current?.querySelectorAll<HTMLElement>("[role=option]")[i]?.focus();
  const onKey = (e: React.KeyboardEvent, i: number, n: TreeNode) => {
    const map: Record<string, () => void> = {
      ArrowDown: () => focusRow(Math.min(shown.length - 1, i + 1)),
      ArrowUp: () => focusRow(Math.max(0, i - 1)),
      ArrowRight: () => n.kind === "folder" && open(n),
      ArrowLeft: () => setPath(path.slice(0, -1)),
      Backspace: () => setPath(path.slice(0, -1)),
      Enter: () => open(n),
      Home: () => focusRow(0),
      End: () => focusRow(shown.length - 1),
    };
    if (map[e.key]) {
      e.preventDefault();
      map[e.key]!();
    }
  };

  const moveTargets = (n: TreeNode) => {
    const out: Array<{ id: string; name: string; depth: number }> = [];
    const walk = (nodes: readonly TreeNode[], depth: number) => {
      for (const x of nodes) {
        if (x.kind !== "folder" || x.category) continue;
        if (n.kind === "folder" && (x.id === n.id || isInside(allFolders, n.id, x.id))) continue;
        if (x.id !== folderOfNode(n)) out.push({ id: x.id, name: x.name, depth });
        walk(x.children, depth + 1);
      }
    };
    walk(tree, 0);
    return out;
  };

  return (
    <section
      ref={block}
      className="bh-section fx"
      aria-label="File Explorer"
      aria-busy={busy}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => void onDrop(e, realFolder)}
    >
      <div className="fx-head">
        <span className="bh-caption">File Explorer</span>
        {state === "ready" && <span className="bh-n">{total}</span>}
        {state === "ready" && (
          <button
            type="button"
            className="cc-link-btn"
            aria-label={sort === "newest" ? "Sorted newest first — sort by name" : "Sorted by name — sort newest first"}
            title={sort === "newest" ? "Newest first" : "By name"}
            onClick={() => setSort(sort === "newest" ? "name" : "newest")}
          >
            {sort === "newest" ? "Newest" : "A–Z"}
          </button>
        )}
        {(state === "ready" || state === "empty") && (
          <button
            type="button"
            className="cc-icon-btn"
            aria-label={realFolder && here ? `New folder in ${here.name}` : "New folder"}
            title={realFolder && here ? `New folder in ${here.name}` : "New folder"}
            disabled={busy}
            onClick={() => void newFolder(realFolder)}
          >
            <Glyph name="plus" size={13} />
          </button>
        )}
      </div>
      {crumbs.length > 0 && (
        <nav className="fx-crumbs" aria-label="Where you are">
          <button type="button" onClick={() => setPath(path.slice(0, -1))}>
            Back
          </button>
          <button
            type="button"
            data-drop-folder=""
            style={drag && drag.target === null ? { outline: "1px solid #FF8C42" } : undefined}
            onClick={() => setPath([])}
          >
            All
          </button>
          {crumbs.map((c, i) => (
            <button
              key={c.id}
              type="button"
              data-drop-folder={c.id}
              aria-current={i === crumbs.length - 1 ? "location" : undefined}
              style={drag && drag.target === c.id ? { outline: `1px solid ${c.color ?? "#FF8C42"}` } : undefined}
              onClick={() => setPath(crumbs.slice(0, i + 1).map((x) => x.id))}
            >
              {middleTruncate(c.name, i === crumbs.length - 1 ? 22 : 12)}
            </button>
          ))}
        </nav>
      )}
      {total >= 6 && (
        <input
          className="cc-field"
          placeholder="Filter files"
          aria-label="Filter files"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      )}
      {notice && (
        <p className="cc-error" role="alert">
          {notice}
        </p>
      )}
      {state === "error" && (
        <p className="cc-error">
          Couldn't load your files just now.{" "}
          <button
            type="button"
            className="cc-link-btn"
            onClick={() => {
              void folders.refetch();
              void files.refetch();
              void entries.refetch();
            }}
          >
            Try again
          </button>
        </p>
      )}
      {state === "loading" && (
        <div className="fx-loading" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
      )}
      {state === "empty" && <p className="cc-muted">Nothing here yet — give her something.</p>}
      {state === "ready" && (
        <div role="listbox" aria-label="This level" className="fx-rows">
          {shown.length === 0 && <p className="cc-muted">{filter.trim() ? "Nothing matches." : "Nothing in here yet."}</p>}
          {shown.map(({ node: n, trail }, i) => {
            const isCat = n.kind === "folder" && !!n.category;
            const editing = edit?.id === n.id;
            if (editing && edit.kind === "delete" && n.kind === "folder")
              return (
                <div key={n.id} className="fx-confirm" role="alertdialog" aria-label={`Delete ${n.name}`}>
                  <span>Delete this folder? What's inside becomes unfiled.</span>
                  <button type="button" className="cc-link-btn" style={{ color: "#ef4444" }} onClick={() => void remove(n)}>
                    Delete
                  </button>
                  <button type="button" className="cc-link-btn" onClick={() => setEdit(null)}>
                    Keep
                  </button>
                </div>
              );
            const colour =
              n.kind === "folder" ? (n.color ?? "rgba(255,255,255,0.72)") : n.kind === "document" ? "#a3e635" : fileColorFor(n.name);
            return (
              <div
                key={n.id}
                role="option"
                aria-selected={false}
                tabIndex={0}
                className="fx-row"
                title={tooltipFor(n, trail)}
                data-drop-folder={n.kind === "folder" ? n.id : undefined}
                style={{
                  opacity: drag?.node.id === n.id ? 0.45 : 1,
                  outline: drag && n.kind === "folder" && drag.target === (isCat ? null : n.id) ? `1px solid ${colour}` : undefined,
                }}
                onPointerDown={(e) => armDrag(e, n)}
                onClick={() => {
                  if (swallowClick.current || editing) return;
                  open(n);
                }}
                onContextMenu={(e) => {
                  if (isCat) return;
                  e.preventDefault();
                  setMenu({ node: n, x: e.clientX, y: e.clientY, page: "main" });
                }}
                onKeyDown={(e) => !editing && onKey(e, i, n)}
                onDragOver={(e) => n.kind === "folder" && e.preventDefault()}
                onDrop={(e) => n.kind === "folder" && void onDrop(e, isCat ? null : n.id)}
              >
                <span className="fx-glyph" style={{ color: colour }}>
                  {n.kind === "folder" ? (isCat ? "▦" : "▰") : n.kind === "document" ? "≡" : "▤"}
                </span>
                {editing ? (
                  <input
                    autoFocus
                    className="fx-rename"
                    aria-label={`Rename ${n.name}`}
                    value={editValue}
                    onChange={(e) => setEditValue(e.target.value)}
                    onClick={(e) => e.stopPropagation()}
                    onBlur={() => void rename(n)}
                    onKeyDown={(e) => {
                      e.stopPropagation();
                      if (e.key === "Enter") (e.target as HTMLInputElement).blur();
                      if (e.key === "Escape") setEdit(null);
                    }}
                  />
                ) : (
                  <span className="fx-name">
                    {middleTruncate(n.name, trail.length > 0 ? 22 : 30)}
                    {trail.length > 0 && <span className="cc-muted"> {trail[trail.length - 1]}</span>}
                  </span>
                )}
                {n.kind === "folder" && <span className="bh-n">{n.fileCount} ›</span>}
                {!isCat && (
                  <button
                    type="button"
                    className="cc-icon-btn fx-more"
                    aria-label="More"
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
                      setMenu({ node: n, x: r.left - 170, y: r.bottom, page: "main" });
                    }}
                  >
                    ⋯
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      {state === "ready" && pages > 1 && (
        <nav className="fx-pager" aria-label="Pages">
          <button type="button" className="cc-icon-btn" aria-label="Previous page" disabled={p === 0} onClick={() => setPage(p - 1)}>
            ‹
          </button>
          <span className="cc-muted">{`${p * pageSize + 1}–${Math.min(rows.length, (p + 1) * pageSize)} of ${rows.length}`}</span>
          <button type="button" className="cc-icon-btn" aria-label="Next page" disabled={p >= pages - 1} onClick={() => setPage(p + 1)}>
            ›
          </button>
        </nav>
      )}
      {menu && (
        <div
          className="fx-menu"
          role="menu"
          aria-label={`${menu.node.name} actions`}
          style={{
            left: Math.max(8, Math.min(window.innerWidth - 208, menu.x)),
            top: Math.max(8, Math.min(window.innerHeight - 268, menu.y)),
          }}
        >
          {menu.page === "main" ? (
            <>
              <button type="button" role="menuitem" onClick={() => (setMenu(null), open(menu.node))}>
                Open
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => (setMenu(null), setEdit({ id: menu.node.id, kind: "rename" }), setEditValue(menu.node.name))}
              >
                Rename
              </button>
              {menu.node.kind === "folder" && (
                <button type="button" role="menuitem" onClick={() => (setMenu(null), void newFolder(menu.node.id))}>
                  New folder inside
                </button>
              )}
              <button type="button" role="menuitem" onClick={() => setMenu({ ...menu, page: "move" })}>
                Move to…
              </button>
              {menu.node.kind === "folder" && (
                <button
                  type="button"
                  role="menuitem"
                  style={{ color: "#ef4444" }}
                  onClick={() => (setMenu(null), setEdit({ id: menu.node.id, kind: "delete" }))}
                >
                  Delete folder
                </button>
              )}
            </>
          ) : (
            (() => {
              const dests = moveTargets(menu.node);
              const inFolder = folderOfNode(menu.node) !== null;
              return (
                <>
                  <button type="button" role="menuitem" onClick={() => setMenu({ ...menu, page: "main" })}>
                    {`Move ${middleTruncate(menu.node.name, 18)} to`}
                  </button>
                  {inFolder && (
                    <button type="button" role="menuitem" onClick={() => void move(menu.node, null)}>
                      Out of its folder
                    </button>
                  )}
                  {dests.slice(0, 8).map((d) => (
                    <button
                      key={d.id}
                      type="button"
                      role="menuitem"
                      style={{ paddingLeft: 12 + d.depth * 10 }}
                      onClick={() => void move(menu.node, d.id)}
                    >
                      {d.name}
                    </button>
                  ))}
                  {dests.length > 8 && <span className="cc-muted fx-menu-note">{`${dests.length - 8} more — drag it there instead.`}</span>}
                  {dests.length === 0 && !inFolder && <span className="cc-muted fx-menu-note">No other folder yet.</span>}
                </>
              );
            })()
          )}
        </div>
      )}
      {drag && (
        <div className="fx-ghost" style={{ left: drag.x + 12, top: drag.y + 10 }}>
          {middleTruncate(drag.node.name, 26)}
        </div>
      )}
    </section>
  );
}
