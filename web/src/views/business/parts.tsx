// Small pieces the business views share: badges, the tabs' look, tiles, label rows and contact cards.
import { useEffect, useState, type ReactNode } from "react";
import type { Rec } from "../../queries/propertyManagement";
import { toSafeHref } from "../../ui/safeHref";
import type { TabsLook } from "../../ui/viewKit";
import type { Tone } from "./format";
import "./business.css";

export function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  return <span className={`biz-badge tone-${tone}`}>{children}</span>;
}

/** The business views' look of the kit's tabs. */
export const BUSINESS_TABS: TabsLook = { list: "biz-tabs", tab: "biz-tab", on: "biz-tab is-active", count: "biz-tab-count" };

export function Tile({ label, value, tone, sub }: { label: string; value: ReactNode; tone?: Tone; sub?: ReactNode }) {
  return (
    <div className="biz-tile">
      <div className="biz-tile-label">{label}</div>
      <div className={`biz-tile-value${tone ? ` tone-text-${tone}` : ""}`}>{value}</div>
      {sub && <div className="biz-tile-sub">{sub}</div>}
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="biz-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

/** A label and value; left out when the value is null, empty or false. */
export function Row({ label, value, tone }: { label: string; value: ReactNode; tone?: Tone }) {
  if (value === null || value === undefined || value === "" || value === false) return null;
  return (
    <div className="biz-row">
      <span className="biz-row-label">{label}</span>
      <span className={`biz-row-value${tone ? ` tone-text-${tone}` : ""}`}>{value}</span>
    </div>
  );
}

export function SearchField({ value, onChange, placeholder }: { value: string; onChange: (v: string) => void; placeholder: string }) {
  return (
    <input
      className="biz-search"
      type="search"
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function ContactCard(props: { name: string; phone?: string; email?: string; badge?: ReactNode; children?: ReactNode }) {
  const { name, phone, email } = props;
  const tel = phone ? toSafeHref(`tel:${phone}`) : undefined;
  const sms = phone ? toSafeHref(`sms:${phone}`) : undefined;
  const mail = email ? toSafeHref(`mailto:${email}`) : undefined;
  return (
    <div className="biz-card biz-contact">
      <div className="biz-contact-head">
        <span className="biz-contact-name">{name}</span>
        {props.badge}
      </div>
      {phone && <div className="biz-muted">{phone}</div>}
      {email && <div className="biz-muted">{email}</div>}
      {props.children}
      {(tel || mail) && (
        <div className="biz-links">
          {tel && <a href={tel}>Call</a>}
          {sms && <a href={sms}>Text</a>}
          {mail && <a href={mail}>Email</a>}
        </div>
      )}
    </div>
  );
}

export function Loading() {
  return <div className="biz-loading">Loading...</div>;
}

/** A module list with its counts, read once when the view opens. */
export function useCountedList(read: () => Promise<{ rows: Rec[]; counts: Record<string, number> }>) {
  const [state, setState] = useState<{ rows: Rec[]; counts: Record<string, number>; loading: boolean }>({
    rows: [],
    counts: {},
    loading: true,
  });
  useEffect(() => {
    let live = true;
    void read().then((r) => {
      if (live) setState({ rows: r.rows, counts: r.counts, loading: false });
    });
    return () => {
      live = false;
    };
    // Read once when the view opens; the views pass a fixed reader.
  }, []);
  return state;
}
