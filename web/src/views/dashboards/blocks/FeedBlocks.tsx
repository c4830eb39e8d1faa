// Blocks of live workspace lists: active conversations, a personal shelf of documents, which
// companions are busy, and recent failures grouped by companion.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useQuery } from "@tanstack/react-query";
import {
  activeConversations,
  companionActivity,
  listTasks,
  recentKnowledge,
  uploadShelfFile,
  type HelperFeedRow,
} from "../../../queries/dashboards";
import { isDesktopApp, openDialog, openFileNatively, readFile } from "../../../queries/desktop";
import { useAuthStore } from "../../../state/auth";
import { useChatStore } from "../../../state/chat";
import { getThemeForAgent } from "../../../state/orbTheme";
import { useSwarmStore } from "../../../state/world";
import { Glyph, tones } from "../../../ui/viewKit";
import ContentPicker, { type PickedItem } from "../../knowledge/ContentPicker";
import { fileColorFor, fileIconFor, sourceColors } from "../../../ui/fileIcons";
import { Glyph as DocGlyph, FileGlyph } from "../../knowledge/glyphs";
import {
  activityRows,
  fileNameOf,
  putOnTop,
  SHELF_FILTERS,
  shelfItemFromPick,
  shelfKey,
  shelfOpen,
  type ActivityAck,
  type ActivityRow,
  type ShelfItem,
} from "./shelf";
import { agoB } from "../widgets/WidgetCard";
import { paletteOf } from "./palette";
import type { BlockProps } from "./types";

const maxOf = (v: unknown, d: number) => (typeof v === "number" && v > 0 ? v : d);
const rowsPlaceholder = (
  <div aria-busy="true">
    {[0, 1, 2, 3].map((i) => (
      <div key={i} className="wv-skeleton" style={{ height: 12, margin: "7px 0" }} />
    ))}
  </div>
);

export function ConversationListBlock({ block }: BlockProps) {
  const [state, setState] = useState<{ loading: boolean; rows: Array<{ id: string; title: string; count: number; at: string | null }> }>({
    loading: true,
    rows: [],
  });
  useEffect(() => {
    let live = true;
    activeConversations(20).then(
      (list) =>
        live &&
        setState({
          loading: false,
          rows: list.map((c) => ({
            id: c.id,
            title: c.title || "Untitled",
            count: c.message_count ?? 0,
            at: c.last_message_at ?? c.updated_at ?? null,
          })),
        }),
      () => live && setState({ loading: false, rows: [] }),
    );
    return () => {
      live = false;
    };
  }, []);
  if (state.loading) return rowsPlaceholder;
  if (state.rows.length === 0) return <div className="wv-muted">No active conversations</div>;
  const accent = paletteOf(block.color ?? block._widgetPalette).accent;
  return (
    <div>
      {state.rows.slice(0, maxOf(block.maxItems, 8)).map((c) => (
        <div key={c.id} className="wg-line">
          <Glyph name="send" size={12} color={accent} />
          <span style={{ flex: 1, color: tones.heading }}>{c.title}</span>
          <span className="wv-mono wv-muted">{c.count} msg</span>
          <span className="wv-mono wv-muted">{agoB(c.at)}</span>
        </div>
      ))}
    </div>
  );
}

function readList<T>(key: string): T[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(v) ? (v as T[]) : [];
  } catch {
    return [];
  }
}

function ShelfIcon({ item }: { item: ShelfItem }) {
  if (item.source === "knowledge") return <DocGlyph name="document" size={12} color={sourceColors.ke} />;
  if (item.source === "integration") return <Glyph name="plug" size={12} color={sourceColors.integration} />;
  return <FileGlyph kind={fileIconFor(item.title)} color={fileColorFor(item.title)} size={12} />;
}

const shelfButton: CSSProperties = {
  flex: 1,
  textAlign: "left",
  background: "none",
  border: "none",
  color: tones.heading,
  font: "inherit",
  cursor: "pointer",
  padding: 0,
};

export function KnowledgeListBlock() {
  const user = useAuthStore((s) => s.user) as Record<string, unknown> | null;
  const key = shelfKey(user);
  const [items, setItems] = useState<ShelfItem[] | null>(null);
  const [dismissed, setDismissed] = useState<string[]>(() => readList<string>(`${key}_dismissed`));
  const [selected, setSelected] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [uploading, setUploading] = useState(false);
  useEffect(() => {
    let live = true;
    const stored = readList<ShelfItem>(key);
    const gone = new Set(readList<string>(`${key}_dismissed`));
    recentKnowledge({ limit: 30, sort: "newest" }).then(
      (list) =>
        live &&
        setItems([
          ...stored,
          ...list
            .filter((e) => !gone.has(e.id))
            .map((e) => ({ id: e.id, title: e.title || "Untitled", source: "knowledge", entry_type: e.entry_type || "document" })),
        ]),
      () => live && setItems(stored),
    );
    return () => {
      live = false;
    };
  }, [key]);
  useEffect(() => {
    if (!items) return;
    try {
      localStorage.setItem(key, JSON.stringify(items.filter((i) => i.source !== "knowledge")));
      localStorage.setItem(`${key}_dismissed`, JSON.stringify(dismissed));
    } catch {
      /* the shelf lasts this showing only */
    }
  }, [items, dismissed, key]);

  const openItem = (it: ShelfItem) => {
    setSelected(it.id);
    const how = shelfOpen(it, isDesktopApp());
    if (how.kind === "open") void openFileNatively(how.path).catch(() => undefined);
    else window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: how.nav } }));
  };

  const upload = async () => {
    if (!isDesktopApp() || uploading) return;
    setUploading(true);
    try {
      const picked = await openDialog({ multiple: true, filters: SHELF_FILTERS });
      const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
      for (const path of paths) {
        const name = fileNameOf(path);
        const stored = await uploadShelfFile(await readFile(path), name);
        const item: ShelfItem = { id: stored.id, title: stored.name || name, source: "file", local_path: path };
        setItems((list) => ((list ?? []).some((x) => x.id === item.id) ? list : [item, ...(list ?? [])]));
        useSwarmStore.getState().invalidateKnowledgeGraph();
      }
    } catch (e) {
      console.error("[knowledge-widget] Upload failed:", e);
    } finally {
      setUploading(false);
    }
  };

  const insert = (pick: PickedItem) => {
    const item = shelfItemFromPick(pick as unknown as Record<string, unknown>, Date.now());
    setItems((list) => putOnTop(list ?? [], item));
    setDismissed((d) => d.filter((id) => id !== item.id));
    setPicking(false);
  };

  if (!items) return rowsPlaceholder;
  return (
    <div>
      {items.length === 0 ? (
        <div className="wv-muted" style={{ textAlign: "center" }}>
          No items yet<div style={{ fontSize: 11 }}>Upload or insert content below</div>
        </div>
      ) : (
        <div style={{ maxHeight: 280, overflowY: "auto" }}>
          {items.map((it) => (
            <div key={it.id} className="wg-line wg-shelf-row" data-selected={selected === it.id || undefined}>
              <ShelfIcon item={it} />
              <button type="button" style={shelfButton} onClick={() => openItem(it)}>
                {it.title}
              </button>
              <button
                type="button"
                className="wv-icon-btn wg-shelf-remove"
                aria-label={`Remove ${it.title}`}
                onClick={() => {
                  setItems((list) => (list ?? []).filter((x) => x.id !== it.id));
                  setDismissed((d) => [...d, it.id]);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div style={{ display: "flex", gap: 6, marginTop: 8 }}>
        <button type="button" className="wv-btn wv-btn-small" disabled={uploading} onClick={() => void upload()}>
          <Glyph name="plus" size={11} color={tones.secondary} /> {uploading ? "Uploading..." : "Upload"}
        </button>
        <button type="button" className="wv-btn wv-btn-small" onClick={() => setPicking(true)}>
          <Glyph name="open" size={11} color={tones.secondary} /> Insert
        </button>
      </div>
      <ContentPicker open={picking} onClose={() => setPicking(false)} onSelect={(pick) => insert(pick)} />
    </div>
  );
}

const LABELS: Record<ActivityRow["status"], string> = {
  executing: "Executing",
  working: "Working",
  delegating: "Delegating",
  reviewing: "Reviewing",
  queued: "Queued",
  error: "Error",
};

const NO_ACKS: readonly ActivityAck[] = [];
const NO_ACTIVE: ReadonlySet<string> = new Set();
// The chat store carries the companions' live steps and who is answering once conversations run;
// until then both read as empty.
const acksOf = (s: object): readonly ActivityAck[] =>
  "statusAcks" in s && Array.isArray(s.statusAcks) ? (s.statusAcks as ActivityAck[]) : NO_ACKS;
const activeOf = (s: object): ReadonlySet<string> => ("activeAgents" in s && s.activeAgents instanceof Set ? s.activeAgents : NO_ACTIVE);

const LEAVE_MS = 250;

/** Rows that just left the list, kept for the length of their leaving animation. */
function useLeavingRows(rows: readonly ActivityRow[]): ActivityRow[] {
  const [leaving, setLeaving] = useState<ActivityRow[]>([]);
  const previous = useRef<readonly ActivityRow[]>([]);
  const names = rows.map((r) => r.name).join("\n");
  useEffect(() => {
    const now = new Set(names === "" ? [] : names.split("\n"));
    const gone = previous.current.filter((r) => !now.has(r.name));
    previous.current = rows;
    setLeaving((l) => [...l.filter((r) => !now.has(r.name) && !gone.some((g) => g.name === r.name)), ...gone]);
    // Each leaving row ends on its own timer, whatever changes meanwhile.
    if (gone.length > 0) setTimeout(() => setLeaving((l) => l.filter((r) => !gone.includes(r))), LEAVE_MS);
  }, [names]); // only a change of who is listed starts a leaving row
  return leaving;
}

export function ActivityBlock({ block }: BlockProps) {
  const acks = useChatStore(acksOf);
  const active = useChatStore(activeOf);
  const [data, setData] = useState<{ helpers: HelperFeedRow[]; completed: number } | null>(null);
  const activeCount = active.size;
  useEffect(() => {
    let live = true;
    companionActivity().then(
      (d) => live && setData(d),
      () => undefined, // a failed read keeps what is shown
    );
    return () => {
      live = false;
    };
  }, [activeCount]);
  const rows = data ? activityRows(data.helpers, acks, active) : [];
  const leaving = useLeavingRows(rows);
  if (!data) return rowsPlaceholder;
  const drawn = [...rows.slice(0, maxOf(block.maxItems, 14)), ...leaving.map((r) => ({ ...r, gone: true }))];
  return (
    <div>
      <div style={{ display: "flex", gap: 14, marginBottom: 6 }} className="wg-label">
        <span>Active {rows.length}</span>
        <span>Done {data.completed}</span>
      </div>
      {drawn.length === 0 ? (
        <div className="wv-muted">All companions idle</div>
      ) : (
        drawn.map((r) => {
          const color = r.color ?? getThemeForAgent(r.name.toLowerCase()).accent;
          return (
            <div
              key={r.name}
              className={`wg-line wg-activity-row${"gone" in r ? " wg-activity-leaving" : ""}`}
              title={r.detail || undefined}
            >
              <span className="wv-initial" style={{ width: 20, height: 20, fontSize: 10, color, borderColor: `${color}66` }}>
                {r.name.trim()[0]?.toUpperCase() ?? "?"}
              </span>
              <span style={{ flex: 1 }}>{r.name}</span>
              <span
                className="wv-chip"
                style={{ color: r.status === "error" ? tones.red : tones.amber, borderColor: "rgba(255,255,255,0.15)" }}
              >
                {LABELS[r.status]}
              </span>
            </div>
          );
        })
      )}
    </div>
  );
}

export function ErrorsBlock({ block }: BlockProps) {
  const q = useQuery({ queryKey: ["swarm", "errors", 50], queryFn: () => listTasks(50), refetchInterval: 30_000, staleTime: 25_000 });
  const errs = (q.data ?? []).filter((t) => t.status === "failed" && t.error_summary);
  const groups: Array<{ agent: string; detail: string; count: number; at: string }> = [];
  for (const e of errs) {
    const agent = e.helper_name ?? "sys";
    const g = groups.find((x) => x.agent === agent);
    if (g) g.count += 1;
    else groups.push({ agent, detail: e.error_summary || "Unknown error", count: 1, at: e.completed_at ?? e.started_at ?? "" });
  }
  if (groups.length === 0)
    return (
      <div style={{ color: tones.green }}>
        System healthy<div className="wv-muted">No recent errors</div>
      </div>
    );
  return (
    <div>
      {groups.slice(0, maxOf(block.maxItems, 8)).map((g) => (
        <div key={g.agent} className="wg-line" style={{ opacity: Date.now() - new Date(g.at).getTime() < 3_600_000 ? 1 : 0.5 }}>
          <span className="wv-mono wv-muted">{agoB(g.at) === "now" ? "now" : `${agoB(g.at)} ago`}</span>
          <b style={{ color: tones.heading }}>{g.agent}</b>
          {g.count > 1 && (
            <span className="wv-mono" style={{ color: tones.red }}>
              x{g.count}
            </span>
          )}
          <span className="wv-muted" style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {g.detail}
          </span>
        </div>
      ))}
    </div>
  );
}
