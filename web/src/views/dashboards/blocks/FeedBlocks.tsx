// Blocks of live workspace lists: active conversations, a personal shelf of documents, which
// companions are busy, and recent failures grouped by companion.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { activeConversations, companionFeed, listTasks, recentKnowledge, taskMetricsQuery } from "../../../queries/dashboards";
import { useAuthStore } from "../../../state/auth";
import { Glyph, tones } from "../../common/ui";
import { agoB } from "../widgets/WidgetCard";
import { paletteOf } from "./palette";
import type { BlockProps } from "./SchemaWidget";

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

interface ShelfItem {
  id: string;
  title: string;
  source: string;
  entry_type?: string;
  local_path?: string;
}

export function shelfKey(user: Record<string, unknown> | null | undefined): string {
  const tenant = user && (typeof user.tenant_id === "string" ? user.tenant_id : typeof user.id === "string" ? user.id : null);
  return `corvu_knowledge_widget_${tenant || "default"}`;
}

function readList<T>(key: string): T[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(v) ? (v as T[]) : [];
  } catch {
    return [];
  }
}

export function KnowledgeListBlock() {
  const user = useAuthStore((s) => s.user) as Record<string, unknown> | null;
  const key = shelfKey(user);
  const [items, setItems] = useState<ShelfItem[] | null>(null);
  const [dismissed, setDismissed] = useState<string[]>(() => readList<string>(`${key}_dismissed`));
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
            <div key={it.id} className="wg-line">
              <Glyph name={it.source === "integration" ? "layers" : "pencil"} size={12} color={tones.secondary} />
              <button
                type="button"
                style={{
                  flex: 1,
                  textAlign: "left",
                  background: "none",
                  border: "none",
                  color: tones.heading,
                  font: "inherit",
                  cursor: "pointer",
                }}
                onClick={() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: `knowledge:${it.id}` } }))}
              >
                {it.title}
              </button>
              <button
                type="button"
                className="wv-icon-btn"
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
    </div>
  );
}

const ORDER: Record<string, number> = { executing: 0, working: 1, delegating: 2, reviewing: 3, queued: 4, error: 5 };
const LABELS: Record<string, string> = {
  executing: "Executing",
  working: "Working",
  delegating: "Delegating",
  reviewing: "Reviewing",
  queued: "Queued",
  error: "Error",
};

export function ActivityBlock({ block }: BlockProps) {
  const helpers = useQuery({ queryKey: ["helpers-activity"], queryFn: companionFeed });
  const metrics = taskMetricsQuery.use([]);
  const rows = (helpers.data ?? [])
    .filter((h) => !h.is_orchestrator || h.agent_type === "companion")
    .map((h) => {
      const status =
        h.status === "working" || h.status === "active"
          ? "working"
          : h.status === "queued"
            ? "queued"
            : h.status === "error"
              ? "error"
              : null;
      return status ? { name: h.name, color: h.color, status, detail: status === "error" ? "Task failed" : "" } : null;
    })
    .filter((r): r is NonNullable<typeof r> => r !== null)
    .sort((a, b) => ORDER[a.status]! - ORDER[b.status]!);
  if (helpers.isLoading) return rowsPlaceholder;
  return (
    <div>
      <div style={{ display: "flex", gap: 14, marginBottom: 6 }} className="wg-label">
        <span>Active {rows.length}</span>
        <span>Done {metrics.data?.metrics?.completed_count ?? 0}</span>
      </div>
      {rows.length === 0 ? (
        <div className="wv-muted">All companions idle</div>
      ) : (
        rows.slice(0, maxOf(block.maxItems, 14)).map((r) => (
          <div key={r.name} className="wg-line">
            <span
              className="wv-initial"
              style={{ width: 20, height: 20, fontSize: 10, color: r.color ?? tones.warm, borderColor: `${r.color ?? tones.warm}66` }}
            >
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
        ))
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
