// The business home: portfolio figures and the action items drawn from calls and text threads.
import { useEffect, useState } from "react";
import { propertyManagement, isRec, type Rec } from "../../queries/propertyManagement";
import { Spinner } from "../../ui/kit";
import { navigateToComms } from "./ContactsView";
import { num, txt, type Tone } from "./format";
import { Badge, Tile } from "./parts";

export const MAX_ITEMS = 12;

export interface ActionItem {
  key: string;
  kind: "call" | "thread";
  name: string;
  type: string;
  sentiment: string;
  summary: string;
  actions: string[];
  time: string;
  open: () => void;
}

/** Calls with action items first, then threads with unread messages; at most twelve. */
export function actionItems(calls: readonly Rec[], threads: readonly Rec[]): ActionItem[] {
  const items: ActionItem[] = [];
  for (const c of calls) {
    const a = isRec(c.call_analysis) ? c.call_analysis : {};
    const actions = Array.isArray(a.action_items) ? a.action_items.filter((x): x is string => typeof x === "string" && x !== "") : [];
    if (actions.length === 0) continue;
    const id = txt(c.id);
    items.push({
      key: `call:${id}`,
      kind: "call",
      name: txt(c.contact_name) || txt(c.from_number) || "Unknown",
      type: txt(a.caller_type) || "unknown",
      sentiment: txt(a.sentiment) || "neutral",
      summary: txt(c.transcript_summary),
      actions,
      time: txt(c.started_at),
      open: () => navigateToComms({ commsTab: "phone", commsCallId: id }),
    });
  }
  for (const t of threads) {
    const n = num(t.unread_count) ?? 0;
    if (n <= 0) continue;
    const name = txt(t.contact_name);
    items.push({
      key: `thread:${txt(t.id)}`,
      kind: "thread",
      name: name || txt(t.contact_phone),
      type: "message",
      sentiment: "neutral",
      summary: `${n} unread message${n > 1 ? "s" : ""}`,
      actions: ["Review and respond to messages"],
      time: txt(t.last_message_at),
      open: () => navigateToComms({ commsTab: "sms", commsNumber: txt(t.contact_phone), commsName: name }),
    });
  }
  return items.slice(0, MAX_ITEMS);
}

function sentimentTone(s: string): Tone {
  if (s === "frustrated" || s === "negative" || s === "urgent") return "red";
  return s === "positive" ? "green" : "grey";
}

function shortTime(v: string): string {
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export default function BusinessDashboardView() {
  const [state, setState] = useState<{ summary: Rec | null; month: string; calls: Rec[]; threads: Rec[] } | null>(null);

  useEffect(() => {
    let live = true;
    const local = window.location.hostname === "localhost";
    void Promise.all([
      propertyManagement.financials().catch(() => null),
      propertyManagement.smsThreads(),
      propertyManagement.recentCalls(),
    ]).then(([fin, threads, calls]) => {
      if (!live) return;
      setState({
        summary: fin && isRec(fin.summary) ? fin.summary : null,
        month: fin ? txt(fin.month) : "",
        threads,
        // Test calls are for whoever runs the page on this machine.
        calls: calls.filter((c) => c.is_test !== true || local),
      });
    });
    return () => {
      live = false;
    };
  }, []);

  if (!state)
    return (
      <section className="biz-view" aria-label="Dashboard">
        <div className="biz-loading">
          <Spinner size={18} />
        </div>
      </section>
    );
  if (!state.summary) return null;
  const s = state.summary;
  const total = num(s.total_properties) ?? 0;
  const occupied = num(s.occupied) ?? 0;
  const items = actionItems(state.calls, state.threads);

  return (
    <section className="biz-view" aria-label="Dashboard">
      <div className="biz-title-row">
        <h1 className="biz-title">Dashboard</h1>
        <span className="biz-muted">{state.month}</span>
      </div>
      <div className="biz-tiles" style={{ marginTop: 16 }}>
        <Tile label="Properties" value={total} />
        <Tile label="Occupancy" value={`${(total > 0 ? (occupied / total) * 100 : 0).toFixed(1)}%`} />
        <Tile label="Active Leases" value={num(s.active_leases) ?? 0} />
        <Tile label="Messages" value={state.threads.length} />
      </div>
      <section className="biz-section">
        <h3>Action Items</h3>
        {items.length === 0 ? (
          <p className="biz-empty">All clear — no action items right now</p>
        ) : (
          <div className="biz-list" data-testid="action-items">
            {items.map((it) => {
              const tone = sentimentTone(it.sentiment);
              const outline = it.sentiment === "frustrated" || it.sentiment === "urgent";
              return (
                <button key={it.key} type="button" className={`biz-card biz-clickable${outline ? " is-outlined" : ""}`} onClick={it.open}>
                  <div className="biz-card-head">
                    <span aria-hidden="true">{it.kind === "call" ? "☎" : "✉"}</span>
                    <span className="biz-card-title">{it.name}</span>
                    <Badge tone={tone}>{it.sentiment}</Badge>
                    <span className="biz-muted">{it.type}</span>
                    <span className="biz-muted">{shortTime(it.time)}</span>
                  </div>
                  {it.summary && <div className="biz-line-clamp">{it.summary}</div>}
                  {it.actions.slice(0, 3).map((a) => (
                    <div key={a} className="biz-muted">
                      → {a}
                    </div>
                  ))}
                </button>
              );
            })}
          </div>
        )}
      </section>
    </section>
  );
}
