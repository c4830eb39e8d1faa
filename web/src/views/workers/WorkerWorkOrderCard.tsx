// The floating card of a worker's work order: what it was told, may use, has used and what came
// of it. Read when it opens, reused for 2 s, and read again every 5 s while the worker works.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { workOrderQuery, type WorkerWorkOrder } from "../../queries/workOrders";
import "./workorder.css";

export const POLL_WORKING_MS = 5000;
export const REUSE_MS = 2000;

export type CardView = "loading" | "error" | "empty" | "ready";

const STATES: Record<string, { label: string; tone: string }> = {
  working: { label: "Working", tone: "working" },
  done: { label: "Done", tone: "done" },
};

export function stateLabel(state: string): { label: string; tone: string } {
  return STATES[state] ?? { label: "Stopped", tone: "stopped" };
}

export function cardView(loading: boolean, failed: boolean, order: WorkerWorkOrder | undefined): CardView {
  if (loading) return "loading";
  if (failed || !order) return "error";
  const told = order.told;
  const nothingTold = !told.task && !told.instructions && told.rules.length === 0 && told.skills.length === 0;
  const noResult = !order.result.summary && !order.result.error && !order.result.needs_corvu;
  return nothingTold && order.used.tools.length === 0 && noResult ? "empty" : "ready";
}

export function WorkOrderCardHeader({ state, onClose }: { state: string | null; onClose: () => void }) {
  const s = state === null ? null : stateLabel(state);
  return (
    <header className="workorder-head">
      {s && (
        <span className="workorder-state">
          <span className={`workorder-dot is-${s.tone}`} aria-hidden="true" />
          {s.label}
        </span>
      )}
      <button type="button" className="workorder-close" aria-label="Close" onClick={onClose}>
        ×
      </button>
    </header>
  );
}

function Chips({ items }: { items: string[] }) {
  return (
    <div className="workorder-chips">
      {items.map((c) => (
        <span key={c} className="workorder-chip">
          {c}
        </span>
      ))}
    </div>
  );
}

export function WorkOrderCardBody({ view, data, onRetry }: { view: CardView; data: WorkerWorkOrder | undefined; onRetry: () => void }) {
  if (view === "loading")
    return (
      <div className="workorder-body" aria-busy="true">
        {[80, 60, 70].map((w) => (
          <div key={w} className="workorder-bar" style={{ width: `${w}%` }} />
        ))}
      </div>
    );
  if (view === "error")
    return (
      <div className="workorder-body">
        <p className="workorder-line">Couldn't load this work order.</p>
        <button type="button" className="workorder-retry" onClick={onRetry}>
          Retry
        </button>
      </div>
    );
  if (view === "empty" || !data)
    return (
      <div className="workorder-body">
        <p className="workorder-line is-muted">Just started — nothing to show yet.</p>
      </div>
    );
  const { told, allowed, used, result } = data;
  const allowedChips = [allowed.tools_mode === "all" ? "All connected apps" : "Selected apps"];
  if (allowed.always_ask) allowedChips.push("Always asks first");
  return (
    <div className="workorder-body">
      <section>
        <h4>Told</h4>
        {told.task && <p className="workorder-task">{told.task}</p>}
        {told.instructions && <p className="workorder-line">{told.instructions}</p>}
        {told.rules.map((r) => (
          <p key={r} className="workorder-line">{`· ${r}`}</p>
        ))}
        {told.skills.length > 0 && <Chips items={told.skills} />}
      </section>
      <section>
        <h4>Allowed</h4>
        <Chips items={allowedChips} />
        {allowed.tools_mode === "selected" && allowed.integrations.length > 0 && <Chips items={allowed.integrations} />}
      </section>
      {used.tools.length > 0 && (
        <section>
          <h4>Used</h4>
          <Chips items={used.tools.map((t) => `${t.name} ×${t.count}`)} />
        </section>
      )}
      {(result.summary || result.error || result.needs_corvu) && (
        <section>
          <h4>Result</h4>
          {result.summary && <p className="workorder-line">{result.summary}</p>}
          {result.error && <p className="workorder-line is-error">{result.error}</p>}
          {result.needs_corvu && <p className="workorder-need">{result.needs_corvu}</p>}
        </section>
      )}
    </div>
  );
}

/** Shown while a worker id is set; Escape, a press outside or Close calls `onClose`. */
export default function WorkerWorkOrderCard({ workerId, onClose }: { workerId: string | null; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const q = useQuery({
    queryKey: workOrderQuery.key(workerId ?? ""),
    queryFn: () => workOrderQuery.fetch(workerId!),
    enabled: workerId !== null,
    staleTime: REUSE_MS,
    retry: false,
    refetchInterval: (query) => (query.state.data?.state === "working" ? POLL_WORKING_MS : false),
  });

  useEffect(() => {
    if (workerId === null) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDown);
    };
  }, [workerId, onClose]);

  if (workerId === null) return null;
  const view = cardView(q.isPending, q.isError, q.data);
  return (
    <div ref={ref} className="workorder-card" role="dialog" aria-label="Help's work order" data-testid="work-order-card">
      <WorkOrderCardHeader state={q.data?.state ?? null} onClose={onClose} />
      <WorkOrderCardBody view={view} data={q.data} onRetry={() => void q.refetch()} />
    </div>
  );
}
