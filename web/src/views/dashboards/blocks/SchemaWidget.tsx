// The schema widget: a layout of blocks described wholly by the configuration, most of them bound
// to a data collection or a system metric set.
import { useEffect, useState, type ComponentType } from "react";
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  Cell,
  LabelList,
  Line,
  LineChart,
  Pie,
  PieChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import { patchRecord } from "../../../queries/dashboards";
import { notifyFailure, tones } from "../../../ui/viewKit";
import CalendarWidget from "../../calendar/CalendarWidget";
import { ActivityBlock, ConversationListBlock, ErrorsBlock, KnowledgeListBlock } from "./FeedBlocks";
import { KanbanBlock } from "./KanbanBlock";
import { paletteOf, type Palette } from "./palette";
import { useBinding } from "./useBinding";
import type { Block, BlockProps } from "./types";
import { aggregate, cellValue, chartPoints, compactNumber, gaugeTone, statFormat, timelineOrder } from "./values";

const str = (v: unknown, f = "") => (typeof v === "string" && v !== "" ? v : f);
const pal = (b: Block): Palette => paletteOf(b.color ?? b._widgetPalette);
const Placeholder = ({ rows = 3, h = 12 }: { rows?: number; h?: number }) => (
  <div aria-busy="true">
    {Array.from({ length: rows }, (_, i) => (
      <div key={i} className="wv-skeleton" style={{ height: h, margin: "6px 0", width: `${90 - i * 12}%` }} />
    ))}
  </div>
);
const Faint = ({ children, line }: { children: string; line?: string }) => (
  <div style={{ textAlign: "center", padding: "10px 0", color: tones.muted, fontSize: 12 }}>
    {children}
    {line && <div style={{ fontSize: 11, marginTop: 3 }}>{line}</div>}
  </div>
);

function StatBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const size = ({ sm: 14, md: 18, lg: 28 } as Record<string, number>)[str(block.size, "md")] ?? 18;
  const v = aggregate(b.records, block.dataBinding?.aggregate, block.dataBinding?.field);
  return (
    <div className="sb-stat">
      <span style={{ color: tones.secondary, fontSize: 12 }}>{str(block.label)}</span>
      {b.loading ? (
        <span className="wv-skeleton" style={{ width: 50, height: 12 }} />
      ) : b.error ? (
        <span className="wv-mono" style={{ color: tones.red }}>
          ERR
        </span>
      ) : (
        <span className="wg-figure" style={{ fontSize: size, color: pal(block).accent }}>
          {statFormat(v, str(block.format) || undefined)}
        </span>
      )}
    </div>
  );
}

const DONUT = [tones.warm, tones.pink, tones.gold, tones.green, tones.amber, "rgba(255,255,255,0.3)"];

function ChartBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const p = pal(block);
  if (b.loading) return <Placeholder rows={6} h={8} />;
  if (b.error) return <Faint>Chart error</Faint>;
  const points = chartPoints(b.records, str(block.labelField, "name"), str(block.valueField, "value"));
  if (points.length === 0) return <Faint line="Ask Corvu to connect a data source">No data yet</Faint>;
  const labels = points.length <= 12;
  const axis = (
    <XAxis
      dataKey="label"
      hide={!labels}
      tick={{ fill: "rgba(255,255,255,0.45)", fontSize: 10 }}
      axisLine={false}
      tickLine={false}
      interval={0}
    />
  );
  const tip = (
    <Tooltip
      contentStyle={{ background: "rgba(12,12,15,0.96)", border: "1px solid rgba(255,255,255,0.1)", borderRadius: 8, fontSize: 12 }}
      formatter={(v) => [String(v), ""]}
    />
  );
  const type = str(block.chartType, "bar");
  if (type === "sparkline") {
    const last = points[points.length - 1];
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <div style={{ width: 120, height: 32 }}>
          <ResponsiveContainer width="100%" height="100%">
            <LineChart data={points} margin={{ top: 2, bottom: 2, left: 0, right: 0 }}>
              <YAxis hide domain={[Math.min(0, ...points.map((x) => x.value)), Math.max(1, ...points.map((x) => x.value))]} />
              <Line dataKey="value" stroke={p.accent} dot={false} strokeWidth={1.5} isAnimationActive={false} />
            </LineChart>
          </ResponsiveContainer>
        </div>
        <span className="wg-figure">{last ? last.value.toLocaleString() : "—"}</span>
      </div>
    );
  }
  if (type === "donut") {
    const total = points.reduce((a, x) => a + x.value, 0);
    const slices = points.slice(0, 6);
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <div style={{ width: 80, height: 80, position: "relative" }}>
          {total > 0 && (
            <PieChart width={80} height={80}>
              <Pie
                data={slices}
                dataKey="value"
                nameKey="label"
                cx={40}
                cy={40}
                innerRadius={26}
                outerRadius={36}
                startAngle={90}
                endAngle={-270}
                stroke="none"
                isAnimationActive={false}
              >
                {slices.map((_, i) => (
                  <Cell key={i} fill={i === 0 ? p.accent : DONUT[i]!} />
                ))}
              </Pie>
            </PieChart>
          )}
          <span
            className="wg-figure"
            style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13 }}
          >
            {compactNumber(total)}
          </span>
        </div>
        <div style={{ fontSize: 11.5 }}>
          {slices.map((s, i) => (
            <div key={i} style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <span style={{ width: 8, height: 8, borderRadius: 2, background: i === 0 ? p.accent : DONUT[i] }} />
              {s.label} <span className="wv-muted">{s.value.toLocaleString()}</span>
            </div>
          ))}
        </div>
      </div>
    );
  }
  if (type === "hbar") {
    const rows = points.slice(0, 15);
    return (
      <div style={{ height: rows.length * 22 + 8 }}>
        <ResponsiveContainer width="100%" height="100%">
          <BarChart data={rows} layout="vertical" margin={{ top: 4, right: 36, bottom: 4, left: 0 }}>
            <XAxis type="number" hide domain={[0, Math.max(1, ...rows.map((r) => r.value))]} />
            <YAxis
              type="category"
              dataKey="label"
              width={80}
              tick={{ fill: "rgba(255,255,255,0.6)", fontSize: 11 }}
              axisLine={false}
              tickLine={false}
            />
            {tip}
            <Bar dataKey="value" fill={p.accent} radius={[0, 4, 4, 0]} barSize={10} isAnimationActive={false}>
              <LabelList
                dataKey="value"
                position="right"
                formatter={(v) => compactNumber(Number(v))}
                style={{ fill: "rgba(255,255,255,0.7)", fontSize: 10 }}
              />
            </Bar>
          </BarChart>
        </ResponsiveContainer>
      </div>
    );
  }
  const height = 120;
  if (type === "line" || type === "area") {
    const lo = type === "line" ? Math.min(0, ...points.map((x) => x.value)) : 0;
    const hi = Math.max(1, ...points.map((x) => x.value));
    return (
      <div style={{ height }}>
        <ResponsiveContainer width="100%" height="100%">
          {type === "line" ? (
            <LineChart data={points} margin={{ top: 8, right: 8, bottom: 0, left: 0 }}>
              {axis}
              <YAxis
                domain={[lo, hi === lo ? lo + 1 : hi]}
                ticks={[lo, hi]}
                tickFormatter={compactNumber}
                width={40}
                tick={{ fill: "rgba(255,255,255,0.45)", fontSize: 10 }}
                axisLine={false}
                tickLine={false}
              />
              {tip}
              <Line dataKey="value" stroke={p.accent} strokeWidth={2} dot={{ r: 2.5, fill: p.accent }} isAnimationActive={false} />
            </LineChart>
          ) : (
            <AreaChart data={points} margin={{ top: 8, right: 8, bottom: 0, left: 8 }}>
              <defs>
                <linearGradient id="sb-fade" x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0%" stopColor={p.accent} stopOpacity={0.45} />
                  <stop offset="100%" stopColor={p.accent} stopOpacity={0} />
                </linearGradient>
              </defs>
              {axis}
              <YAxis hide domain={[0, hi]} />
              {tip}
              <Area dataKey="value" stroke={p.accent} strokeWidth={2} fill="url(#sb-fade)" isAnimationActive={false} />
            </AreaChart>
          )}
        </ResponsiveContainer>
      </div>
    );
  }
  const bars = points.slice(0, 20);
  return (
    <div style={{ height }} data-testid="chart-block">
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={bars} margin={{ top: 8, right: 0, bottom: 0, left: 0 }}>
          {bars.length <= 12 ? axis : <XAxis dataKey="label" hide />}
          <YAxis hide domain={[0, Math.max(1, ...bars.map((x) => x.value))]} />
          <Tooltip
            cursor={{ fill: "rgba(255,255,255,0.04)" }}
            contentStyle={{ background: "rgba(12,12,15,0.96)", border: "1px solid rgba(255,255,255,0.1)", borderRadius: 8, fontSize: 12 }}
          />
          <Bar dataKey="value" fill={p.accent} radius={[4, 4, 0, 0]} maxBarSize={56} isAnimationActive={false} />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}

function TableBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const [hover, setHover] = useState<number | null>(null);
  if (b.loading) return <Placeholder rows={4} />;
  if (b.error) return <Faint>Table error</Faint>;
  if (b.records.length === 0) return <Faint line="Data will appear here when connected">No records</Faint>;
  const cols = Array.isArray(block.columns)
    ? (block.columns as Array<{ field: string; label?: string; width?: number | string }>)
    : Object.keys(b.records[0]!.data).map((f) => ({ field: f, label: f, width: undefined as number | string | undefined }));
  const rows = typeof block.maxRows === "number" ? b.records.slice(0, block.maxRows) : b.records;
  const p = pal(block);
  return (
    <table className="wg-table">
      <thead>
        <tr>
          {cols.map((c) => (
            <th key={c.field} style={{ width: c.width }}>
              {c.label ?? c.field}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr
            key={r.id}
            onMouseEnter={() => setHover(i)}
            onMouseLeave={() => setHover(null)}
            style={{ background: hover === i ? p.tint : undefined }}
          >
            {cols.map((c, j) => (
              <td key={c.field} style={j === 0 ? { fontWeight: 600, color: tones.heading } : undefined}>
                {cellValue(r.data[c.field])}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function ListBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  if (b.loading) return <Placeholder rows={4} />;
  if (b.error) return <Faint>List error</Faint>;
  if (b.records.length === 0) return <Faint>No items</Faint>;
  const rows = typeof block.maxItems === "number" ? b.records.slice(0, block.maxItems) : b.records;
  const t = str(block.titleField);
  const s = str(block.subtitleField);
  const bd = str(block.badgeField);
  return (
    <div>
      {rows.map((r) => (
        <div key={r.id} className="wg-line">
          <span className="wg-dot" style={{ background: tones.green, width: 5, height: 5 }} />
          <span style={{ flex: 1, minWidth: 0 }}>
            <span style={{ color: tones.heading }}>{String(r.data[t] ?? "Untitled")}</span>
            {s && r.data[s] !== undefined && (
              <span className="wv-muted" style={{ display: "block" }}>
                {String(r.data[s])}
              </span>
            )}
          </span>
          {bd && r.data[bd] !== undefined && (
            <span className="wv-chip" style={{ color: pal(block).text, borderColor: `${pal(block).accent}55` }}>
              {String(r.data[bd])}
            </span>
          )}
        </div>
      ))}
    </div>
  );
}

function BadgeBlock({ block }: BlockProps) {
  const items = Array.isArray(block.items) ? (block.items as Array<{ label?: string; value?: unknown; color?: string }>) : [];
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
      {items.map((it, i) => {
        const p = paletteOf(it.color);
        return (
          <span key={i} className="sb-chip" style={{ color: p.text, borderColor: `${p.accent}55`, background: p.tint }}>
            {it.label} {it.value !== undefined && <b>{String(it.value)}</b>}
          </span>
        );
      })}
    </div>
  );
}

function ProgressBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const max = typeof block.maxValue === "number" ? block.maxValue : 100;
  const v = b.error ? null : aggregate(b.records, block.dataBinding?.aggregate, block.dataBinding?.field);
  const empty = v === null || v === 0;
  const accent = block.color || block._widgetPalette ? pal(block).accent : paletteOf("brand").accent;
  if (b.loading) return <Placeholder rows={2} />;
  return (
    <div style={{ padding: "4px 0" }}>
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 12, marginBottom: 5 }}>
        <span style={{ color: tones.secondary }}>{str(block.label)}</span>
        <span className="wv-mono">{empty ? "—" : `${v.toLocaleString()} / ${max.toLocaleString()}`}</span>
      </div>
      <div style={{ height: 6, borderRadius: 3, background: "rgba(255,255,255,0.06)" }}>
        {!empty && <div style={{ width: `${Math.min((v / max) * 100, 100)}%`, height: "100%", borderRadius: 3, background: accent }} />}
      </div>
    </div>
  );
}

const arc = (a0: number, a1: number, r = 36, cx = 44, cy = 44) => {
  const rad = (d: number) => (d * Math.PI) / 180;
  const [x0, y0, x1, y1] = [cx + r * Math.cos(rad(a0)), cy + r * Math.sin(rad(a0)), cx + r * Math.cos(rad(a1)), cy + r * Math.sin(rad(a1))];
  return `M ${x0} ${y0} A ${r} ${r} 0 ${a1 - a0 > 180 ? 1 : 0} 1 ${x1} ${y1}`;
};

function GaugeBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const max = typeof block.maxValue === "number" ? block.maxValue : 100;
  const v = b.error ? null : aggregate(b.records, block.dataBinding?.aggregate, block.dataBinding?.field);
  const f = v === null ? 0 : Math.min(v / max, 1);
  const tone = gaugeTone(v, block.thresholds as { warn?: number; danger?: number } | undefined);
  const colour = {
    danger: tones.red,
    warning: tones.amber,
    success: tones.green,
    accent: pal(block).accent,
    faint: "rgba(255,255,255,0.2)",
  }[tone];
  if (b.loading) return <div className="wv-skeleton" style={{ width: 72, height: 72, borderRadius: "50%" }} />;
  return (
    <div style={{ display: "inline-flex", flexDirection: "column", alignItems: "center" }} data-gauge-tone={tone}>
      <svg width={88} height={72} viewBox="0 0 88 72">
        <path d={arc(135, 405)} stroke="rgba(255,255,255,0.08)" strokeWidth={6} fill="none" strokeLinecap="round" />
        {f > 0 && <path d={arc(135, 135 + f * 270)} stroke={colour} strokeWidth={6} fill="none" strokeLinecap="round" />}
        <text x={44} y={44} textAnchor="middle" fill={tones.heading} fontSize={14} fontFamily="JetBrains Mono, monospace" fontWeight={700}>
          {v === null || v === 0 ? "—" : compactNumber(v)}
        </text>
        <text x={44} y={58} textAnchor="middle" fill={tones.muted} fontSize={9}>
          / {compactNumber(max)}
        </text>
      </svg>
      <span style={{ fontSize: 11.5, color: tones.secondary }}>{str(block.label)}</span>
    </div>
  );
}

function TimelineBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  if (b.loading) return <Placeholder rows={3} />;
  if (b.error) return <Faint>Timeline error</Faint>;
  if (b.records.length === 0) return <Faint line="Events will appear here when added">No events</Faint>;
  const df = str(block.dateField);
  const rows = timelineOrder(b.records, df);
  const fmt = (v: unknown) => {
    const d = new Date(String(v ?? ""));
    return Number.isNaN(d.getTime()) ? String(v ?? "") : d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
  };
  return (
    <div>
      {rows.map((r, i) => (
        <div key={r.id} style={{ display: "flex", gap: 10 }}>
          <div style={{ display: "flex", flexDirection: "column", alignItems: "center" }}>
            <span className="wg-dot" style={{ background: i === 0 ? pal(block).accent : "rgba(255,255,255,0.25)", marginTop: 4 }} />
            {i < rows.length - 1 && <span style={{ flex: 1, width: 1, background: "rgba(255,255,255,0.1)" }} />}
          </div>
          <div style={{ paddingBottom: 10, minWidth: 0 }}>
            <div style={{ color: tones.heading }}>
              {String(r.data[str(block.titleField)] ?? "Untitled")} <span className="wv-muted">{fmt(r.data[df])}</span>
            </div>
            {r.data[str(block.descriptionField)] !== undefined && (
              <div className="wv-muted" style={{ whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
                {String(r.data[str(block.descriptionField)])}
              </div>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

function NoteBlock({ block }: BlockProps) {
  const source = str(block.text, str(block.content));
  const [text, setText] = useState(source);
  useEffect(() => setText(source), [source]);
  return (
    <textarea
      className="wv-input"
      aria-label="Note"
      style={{ minHeight: 70, resize: "vertical" }}
      placeholder={str(block.placeholder, "Type your notes here...")}
      value={text}
      onChange={(e) => setText(e.target.value)}
    />
  );
}

function FormBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const rec = b.records[typeof block.recordIndex === "number" ? block.recordIndex : 0];
  const [edits, setEdits] = useState<Record<string, unknown>>({});
  const [saving, setSaving] = useState(false);
  useEffect(() => setEdits({}), [rec?.id]);
  if (b.loading) return <Placeholder rows={3} />;
  if (b.error) return <Faint>Form error</Faint>;
  if (!rec) return <Faint>No record to edit</Faint>;
  const fields = Array.isArray(block.fields)
    ? (block.fields as Array<{ field: string; label?: string; type?: string; options?: string[]; readOnly?: boolean }>)
    : [];
  const dirty = Object.keys(edits).length > 0;
  const value = (f: string) => (f in edits ? edits[f] : (rec.data[f] ?? ""));
  const set = (f: string, v: unknown) => setEdits((e) => ({ ...e, [f]: v }));
  const save = async () => {
    setSaving(true);
    try {
      await patchRecord(rec.id, edits);
      setEdits({});
      b.reload();
    } catch {
      /* the edits stay for another try */
    } finally {
      setSaving(false);
    }
  };
  return (
    <div>
      {fields.map((f) => (
        <label key={f.field} className="wv-field" style={{ marginBottom: 8 }}>
          <span className="wv-field-label">{f.label ?? f.field}</span>
          {f.readOnly ? (
            <span>{String(value(f.field))}</span>
          ) : f.type === "select" && f.options ? (
            <select className="wv-input" value={String(value(f.field))} onChange={(e) => set(f.field, e.target.value)}>
              <option value="">—</option>
              {f.options.map((o) => (
                <option key={o}>{o}</option>
              ))}
            </select>
          ) : f.type === "boolean" ? (
            <input type="checkbox" checked={!!value(f.field)} onChange={() => set(f.field, !value(f.field))} />
          ) : (
            <input
              className="wv-input"
              type={f.type === "number" ? "number" : f.type === "date" ? "date" : "text"}
              value={String(value(f.field))}
              onChange={(e) => set(f.field, f.type === "number" ? Number(e.target.value) : e.target.value)}
            />
          )}
        </label>
      ))}
      {dirty && (
        <div style={{ display: "flex", gap: 6 }}>
          <button type="button" className="wv-btn wv-btn-small wv-btn-accent" onClick={() => void save()}>
            {saving ? "Saving..." : "Save"}
          </button>
          <button type="button" className="wv-btn wv-btn-small" onClick={() => setEdits({})}>
            Cancel
          </button>
        </div>
      )}
    </div>
  );
}

function ButtonRowBlock({ block }: BlockProps) {
  const buttons = Array.isArray(block.buttons)
    ? (block.buttons as Array<{ label?: string; style?: string; action?: { type?: string; field?: string; value?: unknown } }>)
    : [];
  const recordId = str(block.recordId);
  const [busy, setBusy] = useState<number | null>(null);
  const [unlinked, setUnlinked] = useState(false);
  const click = async (i: number) => {
    const btn = buttons[i]!;
    if (!recordId) return setUnlinked(true);
    setBusy(i);
    try {
      if (btn.action?.type === "update_field" && btn.action.field) await patchRecord(recordId, { [btn.action.field]: btn.action.value });
    } catch {
      notifyFailure(`button-row-error-${recordId}-${Date.now()}`, `Couldn't apply "${btn.label ?? ""}". Nothing was changed — try again.`);
    } finally {
      setBusy(null);
    }
  };
  return (
    <div>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {buttons.map((btn, i) => (
          <button
            key={i}
            type="button"
            disabled={busy === i}
            className={`wv-btn wv-btn-small ${btn.style === "primary" ? "wv-btn-accent" : btn.style === "danger" ? "wv-btn-danger" : ""}`}
            onClick={() => void click(i)}
          >
            {busy === i ? "..." : btn.label}
          </button>
        ))}
      </div>
      {unlinked && (
        <div className="wv-muted" style={{ marginTop: 6 }}>
          These buttons aren&apos;t linked to a record — ask Corvu to fix this widget.
        </div>
      )}
    </div>
  );
}

function FilterBarBlock({ block }: BlockProps) {
  const fields = Array.isArray(block.filterFields)
    ? (block.filterFields as Array<{ field: string; label?: string; options?: string[] }>)
    : [];
  const [filters, setFilters] = useState<Record<string, string>>({});
  const [search, setSearch] = useState("");
  return (
    <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
      <input
        className="wv-input"
        style={{ width: 140 }}
        aria-label="Search"
        placeholder="Search..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {fields.map((f) => (
        <select
          key={f.field}
          className="wv-input"
          style={{ width: "auto" }}
          value={filters[f.field] ?? "__all__"}
          onChange={(e) => {
            const v = e.target.value;
            setFilters((m) => {
              const n = { ...m };
              if (v === "__all__" || v === "") delete n[f.field];
              else n[f.field] = v;
              return n;
            });
          }}
        >
          <option value="__all__">{f.label ?? f.field}: All</option>
          {(f.options ?? []).map((o) => (
            <option key={o}>{o}</option>
          ))}
        </select>
      ))}
      {(Object.keys(filters).length > 0 || search) && (
        <button type="button" className="wv-btn wv-btn-small" onClick={() => (setFilters({}), setSearch(""))}>
          Clear
        </button>
      )}
    </div>
  );
}

const CalendarBlock = () => <CalendarWidget size="compact" />;

export const BLOCKS: Record<string, ComponentType<BlockProps>> = {
  stat: StatBlock,
  chart: ChartBlock,
  table: TableBlock,
  list: ListBlock,
  badge: BadgeBlock,
  progress: ProgressBlock,
  kanban: KanbanBlock,
  form: FormBlock,
  button_row: ButtonRowBlock,
  filter_bar: FilterBarBlock,
  gauge: GaugeBlock,
  timeline: TimelineBlock,
  calendar: CalendarBlock,
  note: NoteBlock,
  conversation_list: ConversationListBlock,
  knowledge_list: KnowledgeListBlock,
  activity: ActivityBlock,
  errors: ErrorsBlock,
};

const GAPS: Record<string, number> = { xs: 4, sm: 8, md: 12, lg: 16 };
const BACKGROUNDS: Record<string, string> = { solid: "rgba(12,12,15,0.85)", transparent: "transparent" };

export function SchemaWidget({ config, size }: { config: Record<string, unknown>; size: "compact" | "standard" }) {
  const schema = (config.schema ?? null) as {
    layout?: string;
    gap?: string;
    style?: { palette?: string; background?: string };
    blocks?: Block[];
  } | null;
  const blocks = Array.isArray(schema?.blocks) ? schema.blocks : [];
  if (!schema || blocks.length === 0) return <Faint>No schema configured</Faint>;
  const background = size === "compact" ? "solid" : (schema.style?.background ?? "glass");
  const palette = schema.style?.palette ?? "warm";
  const gap = GAPS[schema.gap ?? "sm"] ?? 8;
  const layout = schema.layout;
  const columns = layout === "grid-2" ? "1fr 1fr" : layout === "grid-3" ? "1fr 1fr 1fr" : layout === "split" ? "1fr 2fr" : null;
  return (
    <div
      className={columns ? "sb-grid" : "sb-stack"}
      style={{
        gap,
        gridTemplateColumns: columns ?? undefined,
        padding: 12,
        height: "100%",
        boxSizing: "border-box",
        overflowY: "auto",
        background: BACKGROUNDS[background] ?? "rgba(255,255,255,0.02)",
        backdropFilter: background === "transparent" ? undefined : "blur(12px)",
      }}
    >
      {blocks.map((block, i) => {
        const Comp = BLOCKS[String(block.type)];
        return (
          <div key={i} className="sb-block">
            {Comp ? <Comp block={{ ...block, _widgetPalette: palette }} /> : <Faint>{`Unknown block: ${String(block.type)}`}</Faint>}
          </div>
        );
      })}
    </div>
  );
}
