// One month's money figures for the portfolio, stepping back month by month from this one.
import { useEffect, useMemo, useRef, useState } from "react";
import { propertyManagement, isRec, type Rec } from "../../queries/propertyManagement";
import { Spinner } from "../../ui/kit";
import { includesFold, moneyLoose, num, txt, type Tone } from "./format";
import { Badge, BUSINESS_TABS, SearchField, Tile } from "./parts";
import { Tabs } from "../../ui/viewKit";

type FinTab = "overview" | "property" | "transactions" | "reports";

/** YYYY-MM of the month `offset` months from the one holding `now` (offset ≤ 0). */
export function monthKey(offset: number, now: Date = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth() + offset, 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
}

export const percent = (v: number) => `${v.toFixed(1)}%`;

const TX_TONES: Record<string, Tone> = { income: "green", expense: "red", fee: "amber", payout: "blue" };
const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter(isRec) : []);

const REPORTS = [
  ["Owner Statement", "Monthly payout breakdown by property"],
  ["Rent Roll", "Current lease inventory with rent amounts"],
  ["Vacancy Report", "Vacant units, days on market, loss analysis"],
  ["Collections Report", "Payment status, overdue balances, aging"],
  ["Expense Summary", "Maintenance, utilities, vendor payments"],
  ["P&L Statement", "Profit & loss by property or portfolio"],
] as const;

function signed(v: unknown): { text: string; tone: Tone } {
  const n = num(v) ?? 0;
  return { text: `${n >= 0 ? "+" : ""}${moneyLoose(n)}`, tone: n < 0 ? "red" : "green" };
}

export default function FinancialsView() {
  const [offset, setOffset] = useState(0);
  const [month, setMonth] = useState<Rec | null>(null);
  const [busy, setBusy] = useState(true);
  const [tab, setTab] = useState<FinTab>("overview");
  const [search, setSearch] = useState("");
  const seq = useRef(0);

  useEffect(() => {
    const mine = ++seq.current;
    setBusy(true);
    propertyManagement.financials(monthKey(offset)).then(
      (r) => {
        if (mine !== seq.current) return;
        setMonth(r);
        setBusy(false);
      },
      (e: unknown) => {
        console.error("Failed to fetch financials:", e);
        if (mine === seq.current) setBusy(false);
      },
    );
  }, [offset]);

  const props = useMemo(
    () =>
      list(month?.properties).filter(
        (p) => !search || includesFold(p.name, search) || includesFold(p.address, search) || includesFold(p.owner, search),
      ),
    [month, search],
  );
  const txs = useMemo(
    () => list(month?.transactions).filter((t) => !search || includesFold(t.description, search) || includesFold(t.property, search)),
    [month, search],
  );

  if (!month)
    return busy ? (
      <section className="biz-view" aria-label="Financials">
        <div className="biz-loading">
          <Spinner size={18} />
        </div>
      </section>
    ) : null;

  const s = isRec(month.summary) ? month.summary : {};
  const total = num(s.total_properties) ?? 0;
  const occupied = num(s.occupied) ?? 0;
  const overdue = num(s.overdue_balance) ?? 0;

  return (
    <section className="biz-view" aria-label="Financials">
      <div className="biz-title-row">
        <h1 className="biz-title">Financials</h1>
        <div className="biz-month">
          <button type="button" className="biz-button" aria-label="Previous month" onClick={() => setOffset((o) => o - 1)}>
            ‹
          </button>
          <span data-testid="financials-month">{txt(month.month) || monthKey(offset)}</span>
          <button
            type="button"
            className="biz-button"
            aria-label="Next month"
            disabled={offset >= 0}
            onClick={() => setOffset((o) => Math.min(0, o + 1))}
          >
            ›
          </button>
          {busy && <Spinner size={12} />}
        </div>
      </div>
      <div className="biz-waterfall">
        <WaterfallRow sign="" label="Gross Rent" value={s.gross_rent} />
        <WaterfallRow sign="–" label="Operating Expenses" value={s.operating_expenses} />
        <WaterfallRow sign="–" label="Management Fee" value={s.management_fee} />
        <WaterfallRow sign="–" label="Reserves" value={s.reserves} />
        <WaterfallRow sign="=" label="Owner Payout" value={s.owner_payout} strong />
      </div>
      <div className="biz-tiles">
        <Tile label="Collections Rate" value={percent(num(s.collections_rate) ?? 0)} />
        <Tile label="Vacancy Loss" value={moneyLoose(s.vacancy_loss)} sub={`${num(s.vacant) ?? 0} of ${total} vacant`} />
        <Tile label="Occupancy" value={percent(total > 0 ? (occupied / total) * 100 : 0)} sub={`${occupied} occupied`} />
        <Tile label="Overdue" value={moneyLoose(overdue)} tone={overdue > 0 ? "red" : "green"} />
      </div>
      <div className="biz-toolbar">
        <Tabs<FinTab>
          look={BUSINESS_TABS}
          options={[
            { value: "overview", label: "Overview" },
            { value: "property", label: "By Property" },
            { value: "transactions", label: "Transactions" },
            { value: "reports", label: "Reports" },
          ]}
          value={tab}
          onChange={setTab}
        />
        <SearchField value={search} onChange={setSearch} placeholder="Search property, owner, transaction..." />
      </div>
      {tab === "overview" && (
        <div className="biz-two">
          <section className="biz-section">
            <h3>Recent Activity</h3>
            {txs.length === 0 ? (
              <p className="biz-empty">No transactions this month</p>
            ) : (
              <div className="biz-rows">
                {txs.slice(0, 8).map((t) => {
                  const a = signed(t.amount);
                  return (
                    <div key={txt(t.id)} className="biz-row">
                      <span className="biz-meta">
                        <span className={`biz-dot tone-bg-${TX_TONES[txt(t.type)] ?? "grey"}`} />
                        <span>
                          <div>{txt(t.description)}</div>
                          <div className="biz-muted">{txt(t.property) ? `${txt(t.property)} · ${txt(t.date)}` : txt(t.date)}</div>
                        </span>
                      </span>
                      <span className={`tone-text-${a.tone}`}>{a.text}</span>
                    </div>
                  );
                })}
              </div>
            )}
          </section>
          <section className="biz-section">
            <h3>Property Performance</h3>
            <div className="biz-rows">
              {props
                .filter((p) => (num(p.gross_rent) ?? 0) > 0 || (num(p.expenses) ?? 0) > 0)
                .slice(0, 8)
                .map((p) => {
                  const payout = num(p.payout) ?? 0;
                  return (
                    <div key={txt(p.id)} className="biz-row">
                      <span className="biz-meta">
                        <span className={`biz-dot tone-bg-${p.status === "positive" ? "green" : "red"}`} />
                        <span>
                          <div>{txt(p.name)}</div>
                          <div className="biz-muted">
                            {txt(p.occupancy)} · {txt(p.address)}
                          </div>
                        </span>
                      </span>
                      <span className={payout >= 0 ? "tone-text-green" : "tone-text-red"}>{moneyLoose(payout)}</span>
                    </div>
                  );
                })}
            </div>
          </section>
        </div>
      )}
      {tab === "property" && (
        <table className="biz-grid-table">
          <thead>
            <tr>
              {["Property", "Owner", "Rent", "Expenses", "Mgmt Fee", "Reserves", "Payout"].map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {props.map((p) => (
              <tr key={txt(p.id)}>
                <td>
                  <div>{txt(p.name)}</div>
                  <div className="biz-muted">{txt(p.occupancy)}</div>
                </td>
                <td>{txt(p.owner)}</td>
                <td>{moneyLoose(p.gross_rent)}</td>
                <td>{moneyLoose(p.expenses)}</td>
                <td>{moneyLoose(p.mgmt_fee)}</td>
                <td>{moneyLoose(p.reserves)}</td>
                <td>{moneyLoose(p.payout)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {tab === "transactions" &&
        (txs.length === 0 ? (
          <p className="biz-empty">No transactions this month</p>
        ) : (
          <div className="biz-rows">
            {txs.map((t) => {
              const a = signed(t.amount);
              return (
                <div key={txt(t.id)} className="biz-row">
                  <span className="biz-meta">
                    <span className="biz-muted">{txt(t.date)}</span>
                    <Badge tone={TX_TONES[txt(t.type)] ?? "grey"}>{txt(t.type)}</Badge>
                    {txt(t.description)}
                  </span>
                  <span className={`tone-text-${a.tone}`}>{a.text}</span>
                </div>
              );
            })}
          </div>
        ))}
      {tab === "reports" && (
        <div className="biz-grid">
          {REPORTS.map(([title, line]) => (
            <div key={title} className="biz-card">
              <div className="biz-card-title">{title}</div>
              <div className="biz-muted">{line}</div>
              {/* What each report produces is not settled; the control stays inert. */}
              <button type="button" className="biz-button" disabled>
                Generate
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function WaterfallRow({ sign, label, value, strong }: { sign: string; label: string; value: unknown; strong?: boolean }) {
  return (
    <div className={`biz-row${strong ? " is-strong" : ""}`}>
      <span>
        <span className="biz-sign">{sign}</span> {label}
      </span>
      <span>{moneyLoose(value)}</span>
    </div>
  );
}
