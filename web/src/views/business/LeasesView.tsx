// The leases of the portfolio, read once when the view opens.
import { useEffect, useMemo, useState } from "react";
import { propertyManagement, type Rec } from "../../queries/propertyManagement";
import { Spinner } from "../../ui/kit";
import { includesFold, isExpiring, leaseTone, money, num, txt } from "./format";
import { Badge, BUSINESS_TABS, SearchField } from "./parts";
import { Tabs } from "../../ui/viewKit";

type Tab = "active" | "all" | "terminated";

export function leaseMatches(l: Rec, search: string): boolean {
  if (!search) return true;
  return (
    includesFold(l.resident_name, search) ||
    includesFold(l.property_name, search) ||
    includesFold(l.property_address, search) ||
    includesFold(l.email, search) ||
    txt(l.phone).includes(search)
  );
}

export default function LeasesView() {
  const [rows, setRows] = useState<Rec[]>([]);
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<Tab>("active");
  const [search, setSearch] = useState("");

  useEffect(() => {
    let live = true;
    void propertyManagement.leases().then((r) => {
      if (!live) return;
      setRows(r);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const count = (status: string) => rows.filter((l) => l.status === status).length;
  const shown = useMemo(() => rows.filter((l) => (tab === "all" || l.status === tab) && leaseMatches(l, search)), [rows, tab, search]);

  return (
    <section className="biz-view" aria-label="Leases">
      <h1 className="biz-title">Leases</h1>
      <div className="biz-toolbar">
        <Tabs<Tab>
          look={BUSINESS_TABS}
          options={[
            { value: "active", label: "Active", count: count("active") },
            { value: "all", label: "All", count: rows.length },
            { value: "terminated", label: "Terminated", count: count("terminated") },
          ]}
          value={tab}
          onChange={setTab}
        />
        <SearchField value={search} onChange={setSearch} placeholder="Search tenant, property, email, phone..." />
      </div>
      {loading ? (
        <div className="biz-loading">
          <Spinner size={16} />
        </div>
      ) : (
        <>
          <div className="biz-muted biz-count">{shown.length} leases</div>
          {shown.length === 0 ? (
            <p className="biz-empty">{search ? "No leases match your search" : "No leases found"}</p>
          ) : (
            <div className="biz-table" role="table" aria-label="Leases">
              {shown.map((l) => {
                const bal = num(l.balance) ?? 0;
                return (
                  <div key={txt(l.id)} className="biz-lease" role="row">
                    <div role="cell">
                      <div className="biz-card-title">{txt(l.resident_name)}</div>
                      <div className="biz-muted">{txt(l.email)}</div>
                    </div>
                    <div role="cell">
                      <div>{txt(l.property_name)}</div>
                      <div className="biz-muted">{txt(l.property_address)}</div>
                    </div>
                    <div role="cell" className="biz-meta">
                      <Badge tone={leaseTone(l.status)}>{txt(l.status)}</Badge>
                      {isExpiring(l) && <Badge tone="amber">Expiring</Badge>}
                    </div>
                    <div role="cell">
                      <div>{money(l.rent_amount)}/mo</div>
                      {bal > 0 && <div className="tone-text-red">{money(bal)} owed</div>}
                    </div>
                    <div role="cell" className="biz-muted">
                      {txt(l.start_date)} → {txt(l.end_date) || "M2M"}
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </>
      )}
    </section>
  );
}
