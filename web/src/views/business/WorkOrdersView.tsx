// Maintenance work orders and one work order's record, read from the property-management module.
import { useEffect, useMemo, useState } from "react";
import { propertyManagement, isRec, type Rec } from "../../queries/propertyManagement";
import { includesFold, localDate, localDateTime, priorityTone, txt, workOrderStatus } from "./format";
import { Badge, BUSINESS_TABS, Loading, Row, SearchField, Section, Tile, useCountedList } from "./parts";
import { Tabs } from "../../ui/viewKit";

export type WorkOrderTab = "all" | "open" | "in_progress" | "completed" | "cancelled";

const LABELS: Record<WorkOrderTab, string> = {
  all: "All",
  open: "Open",
  in_progress: "In Progress",
  completed: "Completed",
  cancelled: "Cancelled",
};

/** The tabs with their counts; beyond All and Open a tab with no orders is hidden. */
export function workOrderTabs(counts: Record<string, number>): Array<{ value: WorkOrderTab; label: string; count: number }> {
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  return (Object.keys(LABELS) as WorkOrderTab[])
    .map((id) => ({ value: id, label: LABELS[id], count: id === "all" ? total : (counts[id] ?? 0) }))
    .filter((t) => t.value === "all" || t.value === "open" || t.count > 0);
}

const MARKS = { alert: "!", clock: "◷", check: "✓", cross: "×" } as const;

function StatusMark({ status }: { status: unknown }) {
  const s = workOrderStatus(status);
  return (
    <span className={`biz-mark tone-text-${s.tone}`} aria-hidden="true">
      {MARKS[s.mark]}
    </span>
  );
}

export default function WorkOrdersView() {
  const { rows, counts, loading } = useCountedList(propertyManagement.workOrders);
  const [tab, setTab] = useState<WorkOrderTab>("all");
  const [search, setSearch] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);

  const shown = useMemo(
    () =>
      rows.filter(
        (w) =>
          (tab === "all" || w.status === tab) &&
          (!search || ["title", "description", "property_name", "requested_by", "category"].some((k) => includesFold(w[k], search))),
      ),
    [rows, tab, search],
  );

  if (openId) return <WorkOrderRecord id={openId} onBack={() => setOpenId(null)} />;
  const active = (counts.open ?? 0) + (counts.in_progress ?? 0);

  return (
    <section className="biz-view" aria-label="Work Orders">
      <div className="biz-title-row">
        <h1 className="biz-title">Work Orders</h1>
        {active > 0 && <Badge tone="orange">{active} active</Badge>}
      </div>
      <div className="biz-toolbar">
        <Tabs<WorkOrderTab> look={BUSINESS_TABS} options={workOrderTabs(counts)} value={tab} onChange={setTab} />
        <SearchField value={search} onChange={setSearch} placeholder="Search title, address, contact..." />
      </div>
      {loading ? (
        <Loading />
      ) : shown.length === 0 ? (
        <p className="biz-empty">{tab === "all" ? "No work orders found." : `No ${tab.replace(/_/g, " ")} work orders.`}</p>
      ) : (
        <div className="biz-list">
          {shown.map((w) => {
            const s = workOrderStatus(w.status);
            return (
              <button
                key={txt(w.id)}
                type="button"
                className={`biz-card biz-clickable biz-wo stripe-${priorityTone(w.priority)}`}
                onClick={() => setOpenId(txt(w.id))}
              >
                <div className="biz-card-head">
                  <StatusMark status={w.status} />
                  <span className="biz-card-title">{txt(w.title)}</span>
                  <Badge tone={priorityTone(w.priority)}>{txt(w.priority)}</Badge>
                  <Badge tone={s.tone}>{s.label}</Badge>
                </div>
                <div className="biz-muted">{txt(w.property_name)}</div>
                <div className="biz-line-clamp">{txt(w.description)}</div>
                <div className="biz-muted">{localDate(w.created_at)}</div>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}

function WorkOrderRecord({ id, onBack }: { id: string; onBack: () => void }) {
  const [w, setW] = useState<Rec | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void propertyManagement.workOrder(id).then((r) => live && setW(r));
    return () => {
      live = false;
    };
  }, [id]);
  const back = (
    <button type="button" className="biz-back" onClick={onBack}>
      ← Back
    </button>
  );
  if (w === undefined)
    return (
      <section className="biz-view">
        {back}
        <Loading />
      </section>
    );
  if (w === null)
    return (
      <section className="biz-view">
        {back}
        <p className="biz-empty">Work order not found.</p>
      </section>
    );
  const s = workOrderStatus(w.status);
  const resident = isRec(w.resident) ? w.resident : null;
  const assignee = isRec(w.assigned_to) ? txt(w.assigned_to.name) : "";
  return (
    <section className="biz-view" aria-label={txt(w.title)}>
      {back}
      <header className="biz-record-head">
        <span className={`biz-dot tone-bg-${priorityTone(w.priority)}`} aria-hidden="true" />
        <StatusMark status={w.status} />
        <h1 className="biz-title">{txt(w.title)}</h1>
        <Badge tone={priorityTone(w.priority)}>{txt(w.priority)}</Badge>
        <Badge tone={s.tone}>{s.label}</Badge>
        <div className="biz-actions">
          {/* The cloud offers no change of a work order yet; these stay inert. */}
          <button type="button" className="biz-button" disabled>
            Mark Resolved
          </button>
          <button type="button" className="biz-button" disabled>
            Add Note
          </button>
          <button type="button" className="biz-button" disabled>
            Cancel
          </button>
        </div>
      </header>
      <div className="biz-tiles">
        {txt(w.property_name) && <Tile label="Property" value={txt(w.property_name)} />}
        {txt(w.property_address) && <Tile label="Address" value={txt(w.property_address)} />}
        {txt(w.requested_by) && <Tile label="Requested By" value={txt(w.requested_by)} />}
        {txt(w.category) && <Tile label="Category" value={txt(w.category)} />}
        {txt(w.created_at) && <Tile label="Created" value={localDate(w.created_at)} />}
      </div>
      <Section title="Description">
        <p className="biz-prose">{txt(w.description) || "No description provided."}</p>
      </Section>
      {resident && (
        <Section title="Resident">
          <div className="biz-rows">
            <Row label="Name" value={txt(resident.name)} />
            <Row label="Phone" value={txt(resident.phone)} />
            <Row label="Email" value={txt(resident.email)} />
          </div>
        </Section>
      )}
      <Section title="Assignment">
        <div className="biz-rows">
          <Row label="Assigned To" value={assignee || "Unassigned"} />
          <Row label="Type" value={txt(w.type)} />
          <Row label="Category" value={txt(w.category)} />
        </div>
      </Section>
      <Section title="Property">
        <div className="biz-rows">
          <Row label="Name" value={txt(w.property_name)} />
          <Row label="Address" value={txt(w.property_address)} />
        </div>
      </Section>
      <Section title="Timeline">
        <div className="biz-rows">
          <Row label="Created" value={localDateTime(w.created_at)} />
          <Row label="Updated" value={localDateTime(w.updated_at)} />
          <Row label="Completed" value={localDateTime(w.completed_at)} />
        </div>
      </Section>
      {txt(w.notes) && (
        <Section title="Internal Notes">
          <p className="biz-prose">{txt(w.notes)}</p>
        </Section>
      )}
    </section>
  );
}
