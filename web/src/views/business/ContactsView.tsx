// The directory of tenants, prospects, owners and vendors, with a record per type.
import { useEffect, useRef, useState } from "react";
import { propertyManagement, isRec, type Rec } from "../../queries/propertyManagement";
import { useCompactLayout } from "../calendar/useCompactLayout";
import { money, num, txt, type Tone } from "./format";
import { Badge, BUSINESS_TABS, Loading, SearchField, Section, Tile } from "./parts";
import { Tabs } from "../../ui/viewKit";

type ContactTab = "all" | "tenant" | "prospect" | "owner";
export const CONTACTS_DELAY_MS = 300;

const TYPE_TONES: Record<string, Tone> = { tenant: "blue", prospect: "amber", owner: "purple", vendor: "green" };
export const typeTone = (t: unknown): Tone => TYPE_TONES[txt(t)] ?? "grey";

export function initialOf(name: string): string {
  const n = name.trim();
  return n ? n[0]!.toUpperCase() : "?";
}

/** Opens the communications view on a number, in the phone or text tab. */
export function navigateToComms(detail: Record<string, string>): void {
  window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "communications", ...detail } }));
}

const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter(isRec) : []);

export default function ContactsView() {
  const compact = useCompactLayout();
  const [tab, setTab] = useState<ContactTab>("all");
  const [search, setSearch] = useState("");
  const [rows, setRows] = useState<Rec[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [counts, setCounts] = useState<Record<ContactTab, number> | null>(null);
  const [selected, setSelected] = useState<Rec | null>(null);
  const seq = useRef(0);

  useEffect(() => {
    let live = true;
    const tabs: ContactTab[] = ["all", "tenant", "prospect", "owner"];
    Promise.all(tabs.map((t) => propertyManagement.contacts("", t))).then(
      (replies) => live && setCounts(Object.fromEntries(tabs.map((t, i) => [t, replies[i]!.total])) as Record<ContactTab, number>),
      () => live && setCounts(null),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    const timer = setTimeout(() => {
      propertyManagement.contacts(search, tab).then(
        (r) => {
          if (mine !== seq.current) return;
          setRows(r.rows);
          setTotal(r.total);
          setLoading(false);
        },
        // A failed list keeps the previous rows with "Loading..." above them.
        () => undefined,
      );
    }, CONTACTS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, tab]);

  const listPane = (
    <div className="biz-contacts-list">
      <Tabs<ContactTab>
        look={BUSINESS_TABS}
        options={(["all", "tenant", "prospect", "owner"] as const).map((t) => ({
          value: t,
          label: t.toUpperCase(),
          count: counts ? counts[t] : null,
        }))}
        value={tab}
        onChange={setTab}
      />
      <SearchField value={search} onChange={setSearch} placeholder="Search name, phone, email..." />
      {loading && <Loading />}
      <div className="biz-muted">{total} total</div>
      <div className="biz-list">
        {rows.map((c) => (
          <button
            key={`${txt(c.contact_type)}:${txt(c.id)}`}
            type="button"
            className={`biz-card biz-clickable${selected === c ? " is-selected" : ""}`}
            onClick={() => setSelected(c)}
          >
            <div className="biz-card-head">
              <Badge tone={typeTone(c.contact_type)}>{txt(c.contact_type)}</Badge>
              <span className="biz-card-title">{txt(c.name).trim() || "Unknown"}</span>
            </div>
            <div className="biz-meta">
              {txt(c.phone) && <span>{txt(c.phone)}</span>}
              {txt(c.email) && <span>{txt(c.email)}</span>}
            </div>
          </button>
        ))}
      </div>
    </div>
  );

  return (
    <section className="biz-view" aria-label="Contacts">
      <h1 className="biz-title">Contacts</h1>
      {compact ? (
        selected ? (
          <>
            <button type="button" className="biz-back" onClick={() => setSelected(null)}>
              ← Contacts
            </button>
            <ContactRecord contact={selected} />
          </>
        ) : (
          listPane
        )
      ) : (
        <div className="biz-split">
          {listPane}
          <div className="biz-record-pane">
            {selected ? <ContactRecord contact={selected} /> : <p className="biz-empty">Select a contact</p>}
          </div>
        </div>
      )}
    </section>
  );
}

function ContactRecord({ contact }: { contact: Rec }) {
  const type = txt(contact.contact_type);
  const name = txt(contact.name).trim();
  const phone = txt(contact.phone);
  const email = txt(contact.email);
  const [detail, setDetail] = useState<Rec | null | undefined>(undefined);
  const hasSection = type === "owner" || type === "prospect" || type === "tenant";

  useEffect(() => {
    if (!hasSection) return;
    let live = true;
    setDetail(undefined);
    void propertyManagement.contactRecord(type, txt(contact.id)).then((r) => live && setDetail(r));
    return () => {
      live = false;
    };
  }, [contact, type, hasSection]);

  return (
    <div className="biz-contact-record">
      <header className="biz-record-head">
        <span className="biz-avatar">{initialOf(name)}</span>
        <div>
          <div className="biz-card-title">{name || "Unknown"}</div>
          <Badge tone={typeTone(type)}>{type}</Badge>
        </div>
      </header>
      <div className="biz-meta">
        {phone && <span>{phone}</span>}
        {email && <span>{email}</span>}
      </div>
      <div className="biz-actions-left">
        {phone && (
          <>
            <button
              type="button"
              className="biz-button"
              onClick={() => navigateToComms({ commsTab: "phone", commsNumber: phone, commsName: name })}
            >
              Call
            </button>
            <button
              type="button"
              className="biz-button"
              onClick={() => navigateToComms({ commsTab: "sms", commsNumber: phone, commsName: name })}
            >
              Text
            </button>
          </>
        )}
        {email && (
          <a className="biz-button" href={`mailto:${encodeURIComponent(email).replace(/%40/g, "@")}`}>
            Email
          </a>
        )}
      </div>
      {hasSection &&
        (detail === undefined ? (
          <Loading />
        ) : detail === null ? (
          <p className="biz-empty">Failed to load details</p>
        ) : (
          <TypeSection type={type} detail={detail} />
        ))}
      <Section title="Communication Timeline">
        <p className="biz-empty">No communication history found.</p>
      </Section>
    </div>
  );
}

function PropertyCard({ p }: { p: Rec }) {
  const vacant = (num(p.vacant_units) ?? 0) > 0;
  const rent = num(p.monthly_rent) ?? 0;
  return (
    <div className="biz-card">
      <div className="biz-card-head">
        <span className="biz-card-title">{txt(p.name)}</span>
        <Badge tone={vacant ? "red" : "green"}>{vacant ? "Vacant" : txt(p.status)}</Badge>
      </div>
      <div className="biz-muted">{txt(p.address)}</div>
      <div className="biz-meta">
        <span>{num(p.unit_count) ?? 0} units</span>
        {txt(p.property_type) && <span>{txt(p.property_type)}</span>}
        {rent > 0 && <span>{money(rent)}/mo</span>}
      </div>
    </div>
  );
}

function TypeSection({ type, detail }: { type: string; detail: Rec }) {
  if (type === "owner") {
    const pf = isRec(detail.portfolio) ? detail.portfolio : {};
    const props = list(pf.properties);
    return (
      <Section title={`Portfolio · ${num(pf.total_properties) ?? 0}`}>
        <div className="biz-tiles">
          <Tile label="Properties" value={num(pf.total_properties) ?? 0} />
          <Tile label="Active Leases" value={num(pf.total_active_leases) ?? 0} />
          <Tile label="Monthly Rev" value={money(pf.total_monthly_rent)} />
        </div>
        {props.length === 0 ? (
          <p className="biz-empty">No linked properties</p>
        ) : (
          <div className="biz-grid">
            {props.map((p) => (
              <PropertyCard key={txt(p.id)} p={p} />
            ))}
          </div>
        )}
      </Section>
    );
  }
  if (type === "prospect") {
    const interest = isRec(detail.interest) ? detail.interest : {};
    const status = txt(detail.status);
    return (
      <>
        <Section title="Interest Details">
          <div className="biz-rows">
            {txt(interest.desired_unit) && <Line label="Desired Unit" value={txt(interest.desired_unit)} />}
            {txt(detail.move_in_date) && <Line label="Move-in Date" value={txt(detail.move_in_date)} />}
            {status && (
              <div className="biz-row">
                <span className="biz-row-label">Status</span>
                <Badge tone={status === "new" ? "amber" : status === "converted" ? "green" : "grey"}>{status}</Badge>
              </div>
            )}
            {txt(detail.source) && <Line label="Source" value={txt(detail.source)} />}
          </div>
        </Section>
        {isRec(interest.property) && (
          <Section title="Interested Property">
            <PropertyCard p={interest.property} />
          </Section>
        )}
      </>
    );
  }
  const balance = num(detail.balance) ?? 0;
  const leases = list(detail.leases);
  const charges = list(detail.charges);
  return (
    <>
      {balance > 0 && <Tile label="Outstanding Balance" value={money(balance)} tone="red" />}
      <Section title="Lease Dashboard">
        <div className="biz-grid">
          {leases.map((l) => {
            const bal = num(l.balance) ?? 0;
            return (
              <div key={txt(l.id)} className="biz-card">
                <div className="biz-card-head">
                  <span className="biz-card-title">{txt(l.property_name)}</span>
                  <Badge tone={l.status === "active" ? "green" : "grey"}>{txt(l.status)}</Badge>
                </div>
                <div className="biz-muted">Unit {txt(l.unit_number)}</div>
                <div className="biz-meta">
                  <span>{money(l.rent_amount)}/mo</span>
                  {txt(l.lease_type) && <span>{txt(l.lease_type)}</span>}
                </div>
                <div className="biz-meta">
                  <span>Start {txt(l.start_date)}</span>
                  <span>End {txt(l.end_date) || "—"}</span>
                  <span className={bal > 0 ? "tone-text-red" : "tone-text-green"}>Balance {money(bal)}</span>
                </div>
              </div>
            );
          })}
        </div>
      </Section>
      {charges.length > 0 && (
        <Section title={`Open Charges (${charges.length})`}>
          <div className="biz-rows">
            {charges.map((c) => {
              const overdue = c.status === "overdue";
              return (
                <div key={txt(c.id)} className="biz-row">
                  <span className="biz-meta">
                    <Badge tone={overdue ? "red" : "amber"}>{txt(c.status)}</Badge>
                    {txt(c.charge_type)}
                    <span className="biz-muted">Due {txt(c.due_date)}</span>
                  </span>
                  <span className={overdue ? "tone-text-red" : ""}>{money(c.amount)}</span>
                </div>
              );
            })}
          </div>
        </Section>
      )}
    </>
  );
}

function Line({ label, value }: { label: string; value: string }) {
  return (
    <div className="biz-row">
      <span className="biz-row-label">{label}</span>
      <span>{value}</span>
    </div>
  );
}
