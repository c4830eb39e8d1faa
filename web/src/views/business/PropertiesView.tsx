// The portfolio's properties and one property's full record, read from the cloud's
// property-management module. Nothing here changes the data.
import { useEffect, useMemo, useState } from "react";
import { propertyManagement, isRec, type Rec } from "../../queries/propertyManagement";
import { brToNewlines, includesFold, localDate, money, num, priorityTone, propertyStatus, txt, workOrderStatus } from "./format";
import { Badge, BUSINESS_TABS, ContactCard, Loading, Row, SearchField, Section, Tile, useCountedList } from "./parts";
import { Tabs } from "../../ui/viewKit";

type Tab = "all" | "occupied" | "vacant";

const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter(isRec) : []);
const rec = (v: unknown): Rec => (isRec(v) ? v : {});

export default function PropertiesView() {
  const { rows, counts, loading } = useCountedList(propertyManagement.properties);
  const [tab, setTab] = useState<Tab>("all");
  const [search, setSearch] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);

  const shown = useMemo(
    () =>
      rows.filter(
        (p) => (tab === "all" || p.status === tab) && (!search || includesFold(p.name, search) || includesFold(p.address, search)),
      ),
    [rows, tab, search],
  );

  if (openId) return <PropertyRecord id={openId} onOpen={setOpenId} onBack={() => setOpenId(null)} />;

  return (
    <section className="biz-view" aria-label="Properties">
      <h1 className="biz-title">Properties</h1>
      <div className="biz-toolbar">
        <Tabs<Tab>
          look={BUSINESS_TABS}
          options={[
            { value: "all", label: "All", count: counts.all ?? 0 },
            { value: "occupied", label: "Occupied", count: counts.occupied ?? 0 },
            { value: "vacant", label: "Vacant", count: counts.vacant ?? 0 },
          ]}
          value={tab}
          onChange={setTab}
        />
        <SearchField value={search} onChange={setSearch} placeholder="Search properties..." />
      </div>
      {loading ? (
        <Loading />
      ) : shown.length === 0 ? (
        <p className="biz-empty">{search ? "No properties match your search" : "No properties found. Sync your PMS to get started."}</p>
      ) : (
        <div className="biz-grid">
          {shown.map((p) => {
            const s = propertyStatus(p.status);
            const bd = num(p.bedrooms) ?? 0;
            const ba = num(p.bathrooms) ?? 0;
            const rent = num(p.target_rent) ?? 0;
            return (
              <button
                key={txt(p.id)}
                type="button"
                className={`biz-card biz-clickable${p.status === "vacant" ? " is-vacant" : ""}`}
                onClick={() => setOpenId(txt(p.id))}
              >
                <div className="biz-card-head">
                  <span className="biz-card-title">{txt(p.name)}</span>
                  <Badge tone={s.tone}>{s.label}</Badge>
                </div>
                <div className="biz-muted">{txt(p.address)}</div>
                <div className="biz-meta">
                  {txt(p.property_type) && <span>{txt(p.property_type)}</span>}
                  {bd > 0 && <span>{bd} bd</span>}
                  {ba > 0 && <span>{ba} ba</span>}
                  {rent > 0 && <span>{money(rent)}/mo</span>}
                </div>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}

function HouseMark({ red }: { red: boolean }) {
  return (
    <svg
      width="22"
      height="22"
      viewBox="0 0 24 24"
      fill="none"
      stroke={red ? "#ef4444" : "#FF6D00"}
      strokeWidth="1.6"
      aria-hidden="true"
      data-testid="house-mark"
      data-red={red}
    >
      <path d="M4 21V10l8-6l8 6v11 M9 21v-6h6v6" />
    </svg>
  );
}

export function PropertyRecord({ id, onOpen, onBack }: { id: string; onOpen: (id: string) => void; onBack: () => void }) {
  const [p, setP] = useState<Rec | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setP(undefined);
    void propertyManagement.property(id).then((r) => live && setP(r));
    return () => {
      live = false;
    };
  }, [id]);

  const back = (
    <button type="button" className="biz-back" onClick={onBack}>
      ← Back
    </button>
  );
  if (p === undefined)
    return (
      <section className="biz-view">
        {back}
        <Loading />
      </section>
    );
  if (p === null)
    return (
      <section className="biz-view">
        {back}
        <p className="biz-empty">Property not found.</p>
      </section>
    );

  const units = list(p.units);
  const tenants = list(p.tenants);
  const prospects = list(p.prospects);
  const orders = list(p.active_work_orders);
  const portfolio = list(p.owner_portfolio);
  const owner = isRec(p.owner) ? p.owner : null;
  const fin = rec(p.financials);
  const specs = rec(p.specs);
  const mkt = rec(p.marketing);
  const amenities = list(p.amenities);
  const vacant = units.filter((u) => u.status === "vacant").length;
  const address = [p.address_line1, p.city, p.state, p.zip].map(txt).filter(Boolean).join(", ");
  const outstanding = tenants.reduce((sum, t) => sum + (num(t.balance) ?? 0), 0);
  const overdue = num(fin.overdue_charges) ?? 0;
  const pending = num(fin.pending_charges) ?? 0;
  const tile = (label: string, v: number | null) => (v ? <Tile label={label} value={v} /> : null);

  return (
    <section className="biz-view" aria-label={txt(p.name)}>
      {back}
      <header className="biz-record-head">
        <HouseMark red={vacant > 0} />
        <div>
          <h1 className="biz-title">{txt(p.name)}</h1>
          <div className="biz-meta">
            <Badge tone={p.status === "active" ? "green" : "grey"}>{txt(p.status)}</Badge>
            {vacant > 0 && <Badge tone="red">{vacant} vacant</Badge>}
            <span className="biz-muted">{address}</span>
          </div>
        </div>
      </header>
      <div className="biz-tiles">
        {tile("Units", num(p.unit_count))}
        {tile("Tenants", tenants.length)}
        <Tile label="Rent Roll" value={money(fin.active_monthly_rent)} />
        {overdue > 0 && <Tile label="Overdue" value={money(overdue)} tone="red" />}
        {tile("Work Orders", orders.length)}
        {tile("Prospects", prospects.length)}
      </div>
      {owner && (
        <Section title="Property Owner">
          <ContactCard name={txt(owner.name)} phone={txt(owner.phone)} email={txt(owner.email)} badge={<Badge tone="purple">owner</Badge>}>
            {txt(owner.address) && <div className="biz-muted">{txt(owner.address)}</div>}
          </ContactCard>
          <h4 className="biz-subhead">Portfolio ({portfolio.length + 1} properties)</h4>
          <div className="biz-grid">
            {portfolio.map((o) => {
              const hasVacant = (num(o.vacant_units) ?? 0) > 0;
              return (
                <button key={txt(o.id)} type="button" className="biz-card biz-clickable" onClick={() => onOpen(txt(o.id))}>
                  <div className="biz-card-head">
                    <span className="biz-card-title">{txt(o.name)}</span>
                    <Badge tone={hasVacant ? "red" : "green"}>{hasVacant ? "Vacant" : "Occupied"}</Badge>
                  </div>
                  <div className="biz-muted">{txt(o.address)}</div>
                  <div className="biz-meta">
                    <span>{num(o.unit_count) ?? 0} units</span>
                    <span>{txt(o.property_type)}</span>
                  </div>
                  <span className="biz-link-text">View in Properties</span>
                </button>
              );
            })}
          </div>
        </Section>
      )}
      {tenants.length > 0 && (
        <Section title={`Residents (${tenants.length})`}>
          <div className="biz-grid">
            {tenants.map((t) => {
              const lease = rec(t.lease);
              const bal = num(t.balance) ?? 0;
              return (
                <ContactCard
                  key={txt(t.id)}
                  name={txt(t.name)}
                  phone={txt(t.phone)}
                  email={txt(t.email)}
                  badge={txt(lease.status) && <Badge tone={lease.status === "active" ? "green" : "grey"}>{txt(lease.status)}</Badge>}
                >
                  <div className="biz-meta">
                    {num(lease.rent_amount) !== null && <span>{money(lease.rent_amount)}/mo</span>}
                    {txt(lease.lease_type) && <span>{txt(lease.lease_type)}</span>}
                    {txt(lease.end_date) && <span>Ends {txt(lease.end_date)}</span>}
                  </div>
                  {bal > 0 && <div className="tone-text-red">Balance: {money(bal)}</div>}
                </ContactCard>
              );
            })}
          </div>
        </Section>
      )}
      {prospects.length > 0 && (
        <Section title={`Prospects (${prospects.length})`}>
          <div className="biz-grid">
            {prospects.map((r) => (
              <ContactCard
                key={txt(r.id)}
                name={txt(r.name)}
                phone={txt(r.phone)}
                email={txt(r.email)}
                badge={txt(r.status) && <Badge tone="amber">{txt(r.status)}</Badge>}
              >
                <div className="biz-meta">
                  {txt(r.source) && <span>via {txt(r.source)}</span>}
                  {txt(r.move_in_date) && <span>Move-in: {txt(r.move_in_date)}</span>}
                </div>
              </ContactCard>
            ))}
          </div>
        </Section>
      )}
      {orders.length > 0 && (
        <Section title={`Work Orders (${orders.length})`}>
          {orders.map((w) => {
            const s = workOrderStatus(w.status);
            return (
              <div key={txt(w.id)} className="biz-card">
                <div className="biz-card-head">
                  <span className="biz-card-title">{txt(w.title)}</span>
                  <Badge tone={priorityTone(w.priority)}>{txt(w.priority)}</Badge>
                  <Badge tone={s.tone}>{s.label}</Badge>
                </div>
                <div className="biz-muted">{txt(w.description)}</div>
                <div className="biz-muted">{localDate(w.created_at)}</div>
              </div>
            );
          })}
        </Section>
      )}
      {units.length > 0 && (
        <Section title={`Units (${units.length})`}>
          <div className="biz-grid">
            {units.map((u) => {
              const rent = num(u.current_rent) ?? num(u.market_rent);
              return (
                <div key={txt(u.id)} className="biz-card">
                  <div className="biz-card-head">
                    <span className="biz-card-title">{txt(u.unit_number)}</span>
                    <Badge tone={u.status === "vacant" ? "red" : "green"}>{txt(u.status)}</Badge>
                  </div>
                  <div className="biz-meta">
                    {num(u.bedrooms) !== null && <span>{num(u.bedrooms)} bd</span>}
                    {num(u.bathrooms) !== null && <span>{num(u.bathrooms)} ba</span>}
                    {num(u.sqft) !== null && <span>{num(u.sqft)} sqft</span>}
                    {rent !== null && <span>{money(rent)}/mo</span>}
                  </div>
                </div>
              );
            })}
          </div>
        </Section>
      )}
      <Section title="Financials">
        <div className="biz-rows">
          <div className="biz-row">
            <span className="biz-row-label">Monthly Rent Roll</span>
            <span className="biz-row-value">{money(fin.active_monthly_rent)}</span>
          </div>
          <Row label="Target Rent" value={num(fin.target_rent) !== null ? money(fin.target_rent) : null} />
          <Row label="Target Deposit" value={num(fin.target_deposit) !== null ? money(fin.target_deposit) : null} />
          <Row label="Overdue" value={overdue > 0 ? money(overdue) : null} tone="red" />
          <Row label="Pending Charges" value={pending > 0 ? money(pending) : null} />
          <Row label="Outstanding Balance" value={outstanding > 0 ? money(outstanding) : null} tone="red" />
        </div>
      </Section>
      <Section title="Specs & Location">
        <div className="biz-rows">
          <Row label="Address" value={txt(p.address_line1)} />
          <Row label="Address 2" value={txt(p.address_line2)} />
          <Row label="City" value={txt(p.city)} />
          <Row label="State" value={txt(p.state)} />
          <Row label="ZIP" value={txt(p.zip)} />
          <Row label="Type" value={txt(p.property_type)} />
          <Row label="Bedrooms" value={txt(specs.bedrooms)} />
          <Row label="Bathrooms" value={txt(specs.bathrooms)} />
          <Row label="Sq Ft" value={num(specs.sqft) !== null ? num(specs.sqft)!.toLocaleString("en-US") : null} />
          <Row label="Year Built" value={txt(specs.year_built)} />
          <Row label="Floors" value={txt(specs.floors)} />
        </div>
      </Section>
      {(mkt.pets_allowed !== null && mkt.pets_allowed !== undefined) || txt(mkt.lease_terms) ? (
        <Section title="Policies">
          <div className="biz-rows">
            <Row label="Pets Allowed" value={typeof mkt.pets_allowed === "boolean" ? (mkt.pets_allowed ? "Yes" : "No") : null} />
            <Row label="Smoking" value={typeof mkt.smoking_allowed === "boolean" ? (mkt.smoking_allowed ? "Allowed" : "No") : null} />
            <Row
              label="Lease Term"
              value={txt(mkt.lease_terms) ? `${txt(mkt.lease_terms)} ${txt(mkt.lease_terms_units) || "Months"}` : null}
            />
          </div>
        </Section>
      ) : null}
      {amenities.length > 0 && (
        <Section title="Amenities">
          <div className="biz-chips">
            {amenities.map((a, i) => (
              <span key={i} className="biz-chip">
                {txt(a.name) || txt(a.code)}
              </span>
            ))}
          </div>
        </Section>
      )}
      {txt(mkt.description) && (
        <Section title="Description">
          <p className="biz-prose">{brToNewlines(txt(mkt.description))}</p>
        </Section>
      )}
    </section>
  );
}
