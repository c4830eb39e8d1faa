// The widget registry: every type a dashboard card can show, with its catalogue texts, default
// size and component. Widgets fetch or poll their own data and draw inside the widget frame.
import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { useQuery } from "@tanstack/react-query";
import { Bar, BarChart, Cell, LabelList, ResponsiveContainer, XAxis } from "recharts";
import {
  activeConversations,
  companionFeed,
  companionsQuery,
  connectionsForWidget,
  healthCheck,
  listTasks,
  recentKnowledge,
  type TaskRow,
} from "../../../queries/dashboards";
import { useSwarmStore } from "../../../state/world";
import { tones, UnsavedLine } from "../../../ui/viewKit";
import CalendarWidget from "../../calendar/CalendarWidget";
import { SchemaWidget } from "../blocks/SchemaWidget";
import { WatchStrip } from "./WatchStrip";
import { WidgetCard, WidgetEmpty, WidgetSpinner, agoA, agoB } from "./WidgetCard";
import { fetchWidgetJson, widgetUrlProblem } from "./urlGuard";
import "../widgets.css";

export type WidgetSize = "compact" | "standard";
export interface WidgetProps {
  config: Record<string, unknown>;
  size: WidgetSize;
  /** Saves the widget's own settings; answers whether the cloud took them. */
  onConfigChange?: (config: Record<string, unknown>) => Promise<boolean>;
}
export interface WidgetDefinition {
  type: string;
  label: string;
  description: string;
  category: "system" | "content" | "data" | "integrations" | "embed";
  icon: string;
  defaultW: number;
  defaultH: number;
  component: ComponentType<WidgetProps>;
}

const str = (v: unknown, fallback = "") => (typeof v === "string" && v !== "" ? v : fallback);
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : fallback);
const cap = (size: WidgetSize, compact: number, standard: number) => (size === "compact" ? compact : standard);

// ---------------------------------------------------------------- task-derived data

const inflight = (tasks: TaskRow[]) => tasks.filter((t) => t.status === "running" || t.status === "queued");
const finished = (tasks: TaskRow[]) =>
  tasks
    .filter((t) => t.status === "completed" || t.status === "failed")
    .sort((a, b) => new Date(b.completed_at ?? b.started_at ?? 0).getTime() - new Date(a.completed_at ?? a.started_at ?? 0).getTime());
const duration = (t: TaskRow) =>
  t.started_at && t.completed_at ? (new Date(t.completed_at).getTime() - new Date(t.started_at).getTime()) / 1000 : 0;
const errorsOf = (tasks: TaskRow[]) =>
  tasks
    .filter((t) => t.status === "failed" && t.error_summary)
    .map((t) => ({ timestamp: t.completed_at ?? t.started_at ?? "", agent: t.helper_name ?? null, detail: t.error_summary ?? "" }));

function useTasks(key: unknown[], limit: number | undefined, every: number, fresh: number) {
  return useQuery({ queryKey: key, queryFn: () => listTasks(limit), refetchInterval: every, staleTime: fresh });
}

const STATUS_COLOURS: Record<string, string> = { running: tones.amber, queued: "#4FB3FF", completed: tones.green, failed: tones.red };

function InflightTasks({ size }: WidgetProps) {
  const q = useTasks(["swarm", "inflight"], undefined, 10_000, 5_000);
  const order: Record<string, number> = { running: 0, queued: 1, completed: 2, failed: 3 };
  const tasks = [...inflight(q.data ?? [])].sort((a, b) => (order[a.status ?? ""] ?? 4) - (order[b.status ?? ""] ?? 4));
  return (
    <WidgetCard title="Dispatch Tasks" accent={tones.warm} badge={tasks.length > 0 ? tasks.length : undefined}>
      {tasks.length === 0 ? (
        <WidgetEmpty>No dispatch tasks</WidgetEmpty>
      ) : (
        tasks.slice(0, cap(size, 8, 12)).map((t, i) => {
          const status = t.status ?? "running";
          const secs = t.started_at ? Math.round((Date.now() - new Date(t.started_at).getTime()) / 1000) : 0;
          return (
            <div key={t.id ?? i} className="wg-line" style={{ alignItems: "flex-start" }}>
              <span className="wg-dot wg-pulse" style={{ background: STATUS_COLOURS[status] ?? tones.muted, marginTop: 5 }} />
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ display: "flex", gap: 6 }}>
                  <b style={{ color: tones.heading }}>{t.helper_name ?? "Unknown"}</b>
                  <span className="wv-mono wv-muted">{status.toUpperCase()}</span>
                  <span style={{ flex: 1 }} />
                  <span className="wv-mono wv-muted">{secs}s</span>
                </div>
                <div className="wv-muted">{t.title || (t.task_type ?? "dispatch").split("_").join(" ")}</div>
              </div>
            </div>
          );
        })
      )}
    </WidgetCard>
  );
}

function CompletedTasks({ size }: WidgetProps) {
  const q = useTasks(["swarm", "completed", 20], 20, 10_000, 5_000);
  const done = finished(q.data ?? []);
  return (
    <WidgetCard title="Completed Tasks" accent={tones.green} badge={done.length > 0 ? done.length : undefined}>
      {done.length === 0 ? (
        <WidgetEmpty>No completions yet</WidgetEmpty>
      ) : (
        done.slice(0, cap(size, 6, 10)).map((t, i) => (
          <div key={t.id ?? i} className="wg-line">
            <b style={{ color: tones.heading }}>{t.helper_name ?? "Unknown"}</b>
            <span className="wv-mono wv-muted">{duration(t).toFixed(1)}s</span>
            <span className="wv-muted" style={{ flex: 1, overflow: "hidden", whiteSpace: "nowrap", textOverflow: "ellipsis" }}>
              {(t.title ?? "").slice(0, 52)}
            </span>
          </div>
        ))
      )}
    </WidgetCard>
  );
}

function Metrics() {
  const inq = useTasks(["swarm", "inflight"], undefined, 10_000, 5_000);
  const dq = useTasks(["swarm", "completed", 20], 20, 10_000, 5_000);
  const done = finished(dq.data ?? []).slice(0, 20);
  const recent = (dq.data ?? []).filter((t) => t.started_at && Date.now() - new Date(t.started_at).getTime() < 600_000).length;
  const avg = done.length > 0 ? (done.reduce((a, t) => a + duration(t), 0) / done.length).toFixed(1) : "–";
  const cells: Array<[string, string]> = [
    ["INFLIGHT", String(inflight(inq.data ?? []).length)],
    ["COMPLETED", String(done.length)],
    ["EVT/10m", String(recent)],
    ["AVG DUR", `${avg}s`],
  ];
  return (
    <WidgetCard title="System Metrics" accent="#FF6B8A">
      <div className="wg-grid2">
        {cells.map(([l, v]) => (
          <div key={l} className="wg-cell">
            <div className="wg-label">{l}</div>
            <div className="wg-figure" style={{ fontSize: 20 }}>
              {v}
            </div>
          </div>
        ))}
      </div>
    </WidgetCard>
  );
}

function ErrorConsole({ size }: WidgetProps) {
  const q = useTasks(["swarm", "errors", 50], 50, 30_000, 25_000);
  const errs = errorsOf(q.data ?? []);
  const groups = new Map<string, { agent: string; count: number; latest: { timestamp: string; detail: string } }>();
  for (const e of errs) {
    const agent = e.agent ?? "sys";
    const g = groups.get(agent);
    if (!g) groups.set(agent, { agent, count: 1, latest: e });
    else {
      g.count += 1;
      if (new Date(e.timestamp) > new Date(g.latest.timestamp)) g.latest = e;
    }
  }
  const list = [...groups.values()].sort((a, b) => new Date(b.latest.timestamp).getTime() - new Date(a.latest.timestamp).getTime());
  const fresh = (iso: string) => Date.now() - new Date(iso).getTime() < 3_600_000;
  return (
    <WidgetCard title="Error Console" accent={tones.red} badge={errs.length}>
      {errs.length === 0 ? (
        <WidgetEmpty color={tones.green}>No errors — system clean (24h)</WidgetEmpty>
      ) : (
        <>
          {!errs.some((e) => fresh(e.timestamp)) && <div className="wv-muted">No errors in the last hour — {errs.length} older</div>}
          {list.slice(0, cap(size, 6, 10)).map((g) => (
            <div key={g.agent} className="wg-line" style={{ opacity: fresh(g.latest.timestamp) ? 1 : 0.5 }}>
              <span className="wv-mono wv-muted">{agoA(g.latest.timestamp)}</span>
              <b style={{ color: tones.heading }}>{g.agent}</b>
              {g.count > 1 && (
                <span className="wv-mono" style={{ color: tones.red }}>
                  x{g.count}
                </span>
              )}
              <span className="wv-muted" style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {g.latest.detail}
              </span>
            </div>
          ))}
        </>
      )}
    </WidgetCard>
  );
}

function SwarmHealth() {
  const health = useQuery({ queryKey: ["swarm", "health"], queryFn: healthCheck, refetchInterval: 30_000, staleTime: 25_000 });
  const agents = useQuery({
    queryKey: companionsQuery.key(),
    queryFn: () => companionsQuery.fetch(),
    refetchInterval: 15_000,
    staleTime: 10_000,
  });
  const list = agents.data ?? [];
  const working = list.filter((a) => a.status === "working").length;
  const capacity = list.length ? Math.round((working / list.length) * 100) : 0;
  const h = health.data;
  return (
    <WidgetCard title="World Health" accent={tones.green}>
      <div className="wg-line">
        <span className="wg-dot" style={{ background: !h ? "rgba(255,255,255,0.25)" : h.connected ? tones.green : tones.red }} /> Postgres{" "}
        <span style={{ flex: 1 }} />
        <span className="wv-mono">–</span>
      </div>
      <div className="wg-line">
        <span className="wg-dot" style={{ background: h ? tones.green : tones.red }} /> API Server <span style={{ flex: 1 }} />
        <span className="wv-mono">{h ? "ONLINE" : "OFFLINE"}</span>
      </div>
      <div className="wg-line">
        AGENTS <span style={{ flex: 1 }} /> <span className="wv-mono">{list.length}</span>
      </div>
      <div className="wg-line">
        WORKING <span style={{ flex: 1 }} /> <span className="wv-mono">{working}</span>
      </div>
      <div className="wg-line">
        CAPACITY <span style={{ flex: 1 }} /> <span className="wv-mono">{capacity}%</span>
      </div>
      <div style={{ height: 4, borderRadius: 2, background: "rgba(255,255,255,0.06)" }}>
        <div style={{ width: `${capacity}%`, height: "100%", borderRadius: 2, background: tones.green }} />
      </div>
    </WidgetCard>
  );
}

function useOnce<T>(load: () => Promise<T[]>) {
  const [state, setState] = useState<{ loading: boolean; rows: T[] }>({ loading: true, rows: [] });
  useEffect(() => {
    let live = true;
    load().then(
      (rows) => live && setState({ loading: false, rows }),
      () => live && setState({ loading: false, rows: [] }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

function Conversations({ size }: WidgetProps) {
  const s = useOnce(() => activeConversations());
  return (
    <WidgetCard title="Recent Conversations" badge={s.rows.length}>
      {s.loading ? (
        <WidgetSpinner />
      ) : s.rows.length === 0 ? (
        <WidgetEmpty>No active conversations</WidgetEmpty>
      ) : (
        s.rows.slice(0, cap(size, 5, 8)).map((c) => (
          <div key={c.id} className="wg-line">
            <span style={{ flex: 1, color: tones.heading }}>{c.title || "Untitled"}</span>
            <span className="wv-mono wv-muted">{c.message_count ?? 0} msg</span>
            {c.last_message_at && <span className="wv-mono wv-muted">{agoB(c.last_message_at)}</span>}
          </div>
        ))
      )}
    </WidgetCard>
  );
}

function KnowledgeFeed({ size }: WidgetProps) {
  const s = useOnce(() => recentKnowledge({ limit: 20 }));
  const open = useSwarmStore((x) => x.openKnowledgeEntry);
  return (
    <WidgetCard title="Document Feed" accent="#B36BFF" badge={s.rows.length}>
      {s.loading ? (
        <WidgetSpinner />
      ) : s.rows.length === 0 ? (
        <WidgetEmpty>No documents yet</WidgetEmpty>
      ) : (
        s.rows.slice(0, cap(size, 6, 10)).map((k) => (
          <button
            key={k.id}
            type="button"
            className="wg-line"
            style={{
              width: "100%",
              background: "none",
              border: "none",
              color: "inherit",
              font: "inherit",
              cursor: "pointer",
              textAlign: "left",
            }}
            onClick={() => open(k.id)}
          >
            <span style={{ flex: 1, minWidth: 0 }}>
              <span style={{ color: tones.heading }}>{k.title}</span>
              {k.summary && (
                <span className="wv-muted" style={{ display: "block", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
                  {k.summary}
                </span>
              )}
            </span>
            {k.entry_type && (
              <span className="wv-chip" style={{ color: "#B36BFF", borderColor: "#B36BFF55" }}>
                {k.entry_type}
              </span>
            )}
          </button>
        ))
      )}
    </WidgetCard>
  );
}

const COMPANION_DOT: Record<string, string> = { active: tones.green, working: tones.amber, idle: tones.green, error: tones.red };

function Companions({ size }: WidgetProps) {
  const s = useOnce(() => companionFeed());
  return (
    <WidgetCard title="Companions" accent={tones.gold} badge={s.rows.length}>
      {s.loading ? (
        <WidgetSpinner />
      ) : s.rows.length === 0 ? (
        <WidgetEmpty>No companions configured</WidgetEmpty>
      ) : (
        s.rows.slice(0, cap(size, 6, 10)).map((h) => (
          <div key={h.id} className="wg-line">
            <span
              className={`wg-dot${h.status === "working" ? " wg-pulse" : ""}`}
              style={{ background: COMPANION_DOT[h.status ?? ""] ?? "rgba(255,255,255,0.25)" }}
            />
            <b style={{ color: tones.heading }}>{h.name}</b>
            <span className="wv-muted" style={{ flex: 1 }}>
              {(h.role ?? "").split("_").join(" ")}
            </span>
            {h.color && <span style={{ width: 8, height: 8, borderRadius: 2, background: h.color }} />}
            <span className="wv-mono" style={{ color: h.status === "active" ? tones.green : tones.muted, fontSize: 10.5 }}>
              {(h.status ?? "").toUpperCase()}
            </span>
          </div>
        ))
      )}
    </WidgetCard>
  );
}

/** The name an activity row shows: the store's "unknown" is resolved from the event's detail. */
export function activityAgent(agent: string, detail: string): string {
  if (agent !== "unknown") return agent;
  return /(?:^|\s)agent=(\S+)/.exec(detail)?.[1] ?? "system";
}

/** How many activity rows fit below the list's top in the window. */
export const activityRowsFor = (windowHeight: number, listTop: number) => Math.max(6, Math.floor((windowHeight - listTop - 28) / 18));

function ActivityLog({ size }: WidgetProps) {
  const q = useTasks(["swarm", "activity"], 50, 0, 60_000);
  const rows = (q.data ?? []).slice(0, 200);
  const listRef = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState<number | null>(null);
  useEffect(() => {
    const measure = () => {
      const top = listRef.current?.getBoundingClientRect().top;
      if (top !== undefined) setFit(activityRowsFor(window.innerHeight, top));
    };
    const t = setTimeout(measure, 500);
    window.addEventListener("resize", measure);
    return () => {
      clearTimeout(t);
      window.removeEventListener("resize", measure);
    };
  }, []);
  return (
    <WidgetCard title="Activity">
      <WatchStrip />
      <div ref={listRef}>
        {rows.length === 0 ? (
          <WidgetEmpty>No recent events</WidgetEmpty>
        ) : (
          rows.slice(0, fit ?? cap(size, 12, 20)).map((t, i) => {
            const type = t.status === "completed" ? "task_complete" : t.status === "failed" ? "task_failed" : "task_dispatch";
            const detail = t.title ?? "";
            const words = detail.split(/\s+/);
            const time = t.started_at
              ? new Date(t.started_at).toLocaleTimeString("en-US", { hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" })
              : "";
            return (
              <div key={t.id ?? i} className="wg-line">
                <span className="wv-mono wv-muted">{time}</span>
                <b style={{ color: type.includes("fail") ? tones.red : type.includes("complete") ? tones.green : tones.warm }}>
                  {activityAgent(t.helper_name ?? "Unknown", detail)}
                </b>
                <span className="wv-muted">{words.length > 6 ? `${words.slice(0, 6).join(" ")}...` : detail}</span>
              </div>
            );
          })
        )}
      </div>
    </WidgetCard>
  );
}

function Markdown({ config, onConfigChange }: WidgetProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [unsaved, setUnsaved] = useState(false);
  const text = str(config.text);
  const save = async () => {
    const typed = draft;
    setEditing(false);
    setUnsaved(false);
    if (!onConfigChange || (await onConfigChange({ ...config, text: typed }))) return;
    // Not saved: the notes as typed, back in the editor to send again.
    setDraft(typed);
    setEditing(true);
    setUnsaved(true);
  };
  return (
    <WidgetCard title={str(config.title, "Notes")}>
      {editing ? (
        <div style={{ display: "flex", flexDirection: "column", gap: 6, height: "100%" }}>
          {unsaved && <UnsavedLine text="Your notes didn't save — they're still here. Press Save to try again." />}
          <textarea
            className="wv-input"
            autoFocus
            aria-label="Notes"
            value={draft}
            style={{ flex: 1, resize: "none" }}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setEditing(false);
            }}
          />
          <button type="button" className="wv-btn wv-btn-small" onClick={() => void save()}>
            Save
          </button>
        </div>
      ) : (
        <div
          style={{ whiteSpace: "pre-wrap", color: text ? tones.body : tones.muted }}
          onDoubleClick={() => (setDraft(text), setEditing(true))}
        >
          {text || "Click edit to add notes..."}
          <button
            type="button"
            className="wv-icon-btn wg-edit"
            aria-label="Edit notes"
            style={{ position: "absolute", right: 34, top: 6 }}
            onClick={() => (setDraft(text), setEditing(true))}
          >
            ✎
          </button>
        </div>
      )}
    </WidgetCard>
  );
}

/** A configured address fetched now and every `refresh_seconds`; failures keep the last data. */
function usePolledUrl(url: string, refreshSeconds: number, accept: (json: unknown) => void) {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const acceptRef = useRef(accept);
  acceptRef.current = accept;
  const [retry, setRetry] = useState(0);
  const run = useCallback(async () => {
    setLoading(true);
    try {
      acceptRef.current(await fetchWidgetJson(url));
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : "failed");
    } finally {
      setLoading(false);
    }
  }, [url]);
  useEffect(() => {
    if (!url) return;
    void run();
    const t = setInterval(() => void run(), refreshSeconds * 1000);
    return () => clearInterval(t);
  }, [url, refreshSeconds, run, retry]);
  return { loading, error, retry: () => setRetry((n) => n + 1) };
}

const walk = (json: unknown, path: string) =>
  path.split(".").reduce<unknown>((v, k) => (v && typeof v === "object" ? (v as Record<string, unknown>)[k] : undefined), json);

/** The address problem shown in place of data, for a configured address the guard refuses. */
function RefusedAddress({ url }: { url: string }) {
  const problem = widgetUrlProblem(url);
  return problem ? (
    <div role="alert" style={{ color: tones.red, fontSize: 12 }}>
      {problem}
    </div>
  ) : null;
}

function StatCounter({ config }: WidgetProps) {
  const source = str(config.data_source);
  const url = source === "webhook" ? str(config.webhook_url) : "";
  const [value, setValue] = useState<unknown>(config.value ?? "–");
  const [previous, setPrevious] = useState<number | null>(null);
  const valueRef = useRef(value);
  valueRef.current = value;
  const accent = str(config.accent, tones.warm);
  const path = str(config.json_path);
  const { loading } = usePolledUrl(url, num(config.refresh_seconds, 60), (json) => {
    const v = path ? walk(json, path) : (json as { value?: unknown } | null)?.value;
    setPrevious(typeof valueRef.current === "number" ? valueRef.current : null);
    setValue(v ?? "–");
  });
  useEffect(() => {
    if (source === "integration" && config.integration_id) setValue(config.value ?? "–");
  }, [source, config.integration_id, config.value]);
  const n = typeof value === "number" ? value : null;
  const diff = n !== null && previous !== null ? n - previous : null;
  return (
    <WidgetCard title={str(config.label, "Stat")} accent={accent}>
      {url && <RefusedAddress url={url} />}
      <div style={{ display: "flex", alignItems: "baseline", gap: 8 }}>
        {loading ? (
          <WidgetSpinner />
        ) : (
          <span className="wg-figure" style={{ fontSize: 30, color: accent }}>
            {n !== null ? n.toLocaleString() : String(value)}
          </span>
        )}
        {str(config.unit) && <span className="wg-label">{str(config.unit).toUpperCase()}</span>}
        {diff !== null && (
          <span className="wv-mono" style={{ color: diff > 0 ? tones.green : diff < 0 ? tones.red : tones.muted }}>
            {diff > 0 ? `+${diff}` : diff < 0 ? String(diff) : "0"}
          </span>
        )}
      </div>
      {str(config.subtitle) && <div className="wv-muted">{str(config.subtitle)}</div>}
    </WidgetCard>
  );
}

function useListSource(config: Record<string, unknown>, initialKey: string, defaultRefresh: number) {
  const initial = Array.isArray(config[initialKey]) ? (config[initialKey] as unknown[]) : [];
  const [data, setData] = useState<unknown[]>(initial);
  const url = str(config.data_source) === "webhook" || initialKey === "events" ? str(config.webhook_url) : "";
  const path = str(config.json_path);
  const polled = usePolledUrl(url, num(config.refresh_seconds, defaultRefresh), (json) => {
    const v = path ? walk(json, path) : json;
    if (Array.isArray(v)) setData(v);
  });
  useEffect(() => {
    if (!url) setData(Array.isArray(config[initialKey]) ? (config[initialKey] as unknown[]) : []);
  }, [config, initialKey, url]);
  return { data, url, ...polled };
}

function DataStates({
  url,
  loading,
  error,
  count,
  failText,
  emptyText,
  retry,
}: {
  url: string;
  loading: boolean;
  error: string | null;
  count: number;
  failText: string;
  emptyText: string;
  retry: () => void;
}) {
  if (count > 0) return null;
  if (url && widgetUrlProblem(url)) return <RefusedAddress url={url} />;
  if (loading) return <WidgetSpinner />;
  if (error)
    return (
      <WidgetEmpty>
        {failText}
        <button type="button" className="wv-btn wv-btn-small" onClick={retry}>
          Retry
        </button>
      </WidgetEmpty>
    );
  return <WidgetEmpty>{emptyText}</WidgetEmpty>;
}

function BarChartWidget({ config, size }: WidgetProps) {
  const src = useListSource(config, "data", 60);
  const accent = str(config.accent, tones.warm);
  const rows = src.data.slice(0, cap(size, 7, 12)).map((d) => {
    const r = (d ?? {}) as Record<string, unknown>;
    return { label: String(r.label ?? ""), value: Number(r.value) || 0 };
  });
  const lastIndex = src.data.length - 1;
  return (
    <WidgetCard title={str(config.label, "Chart")} accent={accent}>
      <DataStates
        {...src}
        count={src.data.length}
        failText="Couldn't load this chart's data."
        emptyText="No data — configure a data source"
      />
      {rows.length > 0 && (
        <ResponsiveContainer width="100%" height="100%" minHeight={80}>
          <BarChart data={rows} margin={{ top: 16, right: 4, left: 4, bottom: 0 }}>
            <XAxis dataKey="label" tick={{ fill: "rgba(255,255,255,0.45)", fontSize: 10 }} axisLine={false} tickLine={false} interval={0} />
            <Bar dataKey="value" radius={[4, 4, 0, 0]} isAnimationActive={false} minPointSize={3}>
              <LabelList dataKey="value" position="top" style={{ fill: "rgba(255,255,255,0.7)", fontSize: 10 }} />
              {rows.map((_, i) => (
                <Cell key={i} fill={i === lastIndex ? accent : `${accent}55`} />
              ))}
            </Bar>
          </BarChart>
        </ResponsiveContainer>
      )}
    </WidgetCard>
  );
}

function DataTable({ config, size }: WidgetProps) {
  const src = useListSource(config, "rows", 60);
  const rows = src.data.map((r) => (r ?? {}) as Record<string, unknown>);
  const columns = Array.isArray(config.columns) ? (config.columns as unknown[]).map(String) : Object.keys(rows[0] ?? {});
  const limit = cap(size, 5, 10);
  return (
    <WidgetCard title={str(config.label, "Data Table")}>
      <DataStates {...src} count={rows.length} failText="Couldn't load this table's data." emptyText="No data — configure a data source" />
      {rows.length > 0 && (
        <>
          <table className="wg-table">
            <thead>
              <tr>
                {columns.map((c) => (
                  <th key={c}>{c}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.slice(0, limit).map((r, i) => (
                <tr key={i}>
                  {columns.map((c) => (
                    <td key={c}>{r[c] === undefined || r[c] === null ? "–" : String(r[c])}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {rows.length > limit && (
            <div className="wv-muted" style={{ marginTop: 6 }}>
              +{rows.length - limit} more rows
            </div>
          )}
        </>
      )}
    </WidgetCard>
  );
}

const FEED_DOT: Record<string, string> = { success: tones.green, error: tones.red, pending: tones.amber };

function WebhookFeed({ config, size }: WidgetProps) {
  const src = useListSource(config, "events", 30);
  const events = src.data.map((e) => (e ?? {}) as Record<string, unknown>);
  return (
    <WidgetCard title={str(config.label, "Webhook Feed")}>
      <DataStates
        {...src}
        count={events.length}
        failText="Couldn't reach this feed."
        emptyText={src.url ? "Waiting for events..." : "Configure a webhook URL"}
      />
      {events.slice(0, cap(size, 5, 8)).map((e, i) => (
        <div key={i} className="wg-line">
          <span className="wg-dot" style={{ background: FEED_DOT[String(e.status)] ?? tones.muted }} />
          <b style={{ color: tones.heading }}>{String(e.source ?? "")}</b>
          <span className="wv-mono wv-muted">{agoB(typeof e.timestamp === "string" ? e.timestamp : null)}</span>
          {e.payload_preview !== undefined && (
            <span className="wv-muted" style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
              {String(e.payload_preview)}
            </span>
          )}
        </div>
      ))}
    </WidgetCard>
  );
}

function IntegrationData({ config }: WidgetProps) {
  const provider = str(config.provider);
  const [state, setState] = useState<{ loading: boolean; failed: boolean; connected: boolean }>({
    loading: true,
    failed: false,
    connected: false,
  });
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    connectionsForWidget().then(
      (list) =>
        live &&
        setState({ loading: false, failed: false, connected: list.some((c) => c.provider === provider && c.status === "connected") }),
      () => live && setState({ loading: false, failed: true, connected: false }),
    );
    return () => {
      live = false;
    };
  }, [provider, retry]);
  const data = config.data && typeof config.data === "object" ? Object.entries(config.data as Record<string, unknown>) : null;
  let body;
  if (state.loading) body = <WidgetSpinner />;
  else if (data && data.length > 0)
    body = data.map(([k, v]) => (
      <div key={k} className="wg-line">
        <span style={{ flex: 1 }}>{k}</span>
        <span className="wv-mono">{typeof v === "number" ? v.toLocaleString() : String(v)}</span>
      </div>
    ));
  else if (state.failed)
    body = (
      <WidgetEmpty>
        Couldn&apos;t check this integration.
        <button type="button" className="wv-btn wv-btn-small" onClick={() => setRetry((n) => n + 1)}>
          Retry
        </button>
      </WidgetEmpty>
    );
  else if (!state.connected) body = <WidgetEmpty>{provider ? `Connect ${provider} to see data` : "Select an integration"}</WidgetEmpty>;
  else
    body = (
      <WidgetEmpty>
        Connected<span className="wv-muted">Ask Corvu to pull data from {provider}</span>
      </WidgetEmpty>
    );
  return <WidgetCard title={str(config.label, str(config.provider, "Integration"))}>{body}</WidgetCard>;
}

const CanvasEmbed = ({ config }: WidgetProps) => (
  <WidgetCard title={str(config.title, "Canvas")}>
    <WidgetEmpty>{config.knowledge_entry_id ? "Click to expand canvas" : "Configure to link a canvas"}</WidgetEmpty>
  </WidgetCard>
);
const DocumentEmbed = ({ config }: WidgetProps) => (
  <WidgetCard title={str(config.title, "Document")} accent="#B36BFF">
    {str(config.content) ? (
      <div style={{ whiteSpace: "pre-wrap", display: "-webkit-box", WebkitLineClamp: 6, WebkitBoxOrient: "vertical", overflow: "hidden" }}>
        {str(config.content)}
      </div>
    ) : (
      <WidgetEmpty>Link a document to preview it here</WidgetEmpty>
    )}
    {str(config.summary) && (
      <div className="wv-muted" style={{ marginTop: 6 }}>
        {str(config.summary)}
      </div>
    )}
  </WidgetCard>
);
const Calendar = ({ config, size }: WidgetProps) => <CalendarWidget config={config} size={size} />;
const Schema = ({ config, size }: WidgetProps) => <SchemaWidget config={config} size={size} />;

export const WIDGETS: readonly WidgetDefinition[] = [
  {
    type: "swarm_health",
    label: "World Health",
    description: "Database, API, agent status",
    category: "system",
    icon: "Activity",
    defaultW: 4,
    defaultH: 4,
    component: SwarmHealth,
  },
  {
    type: "inflight_tasks",
    label: "Dispatch Tasks",
    description: "Active task dispatch queue",
    category: "system",
    icon: "ListTodo",
    defaultW: 4,
    defaultH: 4,
    component: InflightTasks,
  },
  {
    type: "completed_tasks",
    label: "Completed Tasks",
    description: "Task completion history",
    category: "system",
    icon: "ListTodo",
    defaultW: 4,
    defaultH: 4,
    component: CompletedTasks,
  },
  {
    type: "metrics",
    label: "System Metrics",
    description: "Inflight, completed, event rate, avg duration",
    category: "system",
    icon: "ChartColumn",
    defaultW: 4,
    defaultH: 3,
    component: Metrics,
  },
  {
    type: "activity_log",
    label: "Activity Log",
    description: "Real-time event stream",
    category: "system",
    icon: "Activity",
    defaultW: 4,
    defaultH: 5,
    component: ActivityLog,
  },
  {
    type: "error_console",
    label: "Error Console",
    description: "Grouped error log with timestamps",
    category: "system",
    icon: "Activity",
    defaultW: 4,
    defaultH: 4,
    component: ErrorConsole,
  },
  {
    type: "conversations",
    label: "Recent Conversations",
    description: "Latest chat threads",
    category: "content",
    icon: "MessageSquare",
    defaultW: 4,
    defaultH: 4,
    component: Conversations,
  },
  {
    type: "knowledge_feed",
    label: "Document Feed",
    description: "Recent documents",
    category: "content",
    icon: "Brain",
    defaultW: 4,
    defaultH: 4,
    component: KnowledgeFeed,
  },
  {
    type: "companions",
    label: "Companions",
    description: "Your AI team status",
    category: "content",
    icon: "Users",
    defaultW: 4,
    defaultH: 3,
    component: Companions,
  },
  {
    type: "markdown",
    label: "Notes",
    description: "Custom text notes",
    category: "content",
    icon: "FileText",
    defaultW: 4,
    defaultH: 3,
    component: Markdown,
  },
  {
    type: "stat_counter",
    label: "Stat Counter",
    description: "Single metric with trend indicator",
    category: "data",
    icon: "Hash",
    defaultW: 3,
    defaultH: 3,
    component: StatCounter,
  },
  {
    type: "bar_chart",
    label: "Bar Chart",
    description: "Bar chart from webhook or integration",
    category: "data",
    icon: "ChartColumn",
    defaultW: 6,
    defaultH: 4,
    component: BarChartWidget,
  },
  {
    type: "data_table",
    label: "Data Table",
    description: "Tabular data from any source",
    category: "data",
    icon: "Table",
    defaultW: 6,
    defaultH: 4,
    component: DataTable,
  },
  {
    type: "calendar",
    label: "Calendar",
    description: "Multi-source calendar with events",
    category: "integrations",
    icon: "Calendar",
    defaultW: 4,
    defaultH: 5,
    component: Calendar,
  },
  {
    type: "webhook_feed",
    label: "Webhook Feed",
    description: "Live webhook event stream",
    category: "integrations",
    icon: "Webhook",
    defaultW: 4,
    defaultH: 4,
    component: WebhookFeed,
  },
  {
    type: "integration_data",
    label: "Integration Data",
    description: "Live data from connected services",
    category: "integrations",
    icon: "Plug",
    defaultW: 4,
    defaultH: 3,
    component: IntegrationData,
  },
  {
    type: "canvas_embed",
    label: "Canvas",
    description: "Embedded canvas preview",
    category: "embed",
    icon: "Layers",
    defaultW: 6,
    defaultH: 4,
    component: CanvasEmbed,
  },
  {
    type: "document_embed",
    label: "Document",
    description: "Document preview",
    category: "embed",
    icon: "BookOpen",
    defaultW: 4,
    defaultH: 4,
    component: DocumentEmbed,
  },
  {
    type: "schema",
    label: "Custom Widget",
    description: "User-defined widget from data bindings",
    category: "data",
    icon: "Layers",
    defaultW: 4,
    defaultH: 4,
    component: Schema,
  },
];

export function getWidgetDefinition(type: string): WidgetDefinition | undefined {
  return WIDGETS.find((w) => w.type === type);
}
