// Records the cloud imports from the business's outside systems: the sources, the record types,
// a searchable list and one record's raw fields. Adding a source that fails keeps the form.
import { useCallback, useEffect, useRef, useState } from "react";
import { orgData, type OrgDataRecord, type OrgDataSource, type RecordTypeCount } from "../../queries/orgData";
import "./orgdata.css";

export const SOURCE_TYPES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "propertyware", label: "PropertyWare" },
  { value: "appfolio", label: "AppFolio" },
  { value: "buildium", label: "Buildium" },
  { value: "quickbooks", label: "QuickBooks" },
];

export const SYNC_SETTLE_MS = 3000;
export const ADD_FAILED = "Couldn't connect the data source. Nothing was changed — try again.";

const PERSON = "M12 12a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M4 21c0-4 4-6 8-6s8 2 8 6";
const MARKS: Record<string, string> = {
  property: "M4 21V8l8-5l8 5v13 M9 21v-6h6v6",
  tenant: PERSON,
  contact: PERSON,
  owner: `${PERSON} M16 4l2 2l3-3`,
  lease: "M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 16h6",
};
const DATABASE =
  "M12 3c4.4 0 8 1.3 8 3s-3.6 3-8 3s-8-1.3-8-3s3.6-3 8-3z M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6 M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3";

function TypeMark({ type }: { type: string }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <path d={MARKS[type] ?? DATABASE} />
    </svg>
  );
}

/** "property" → "Propertys": the type word, capitalised, with an "s". */
export function typeHeading(type: string): string {
  return `${type.charAt(0).toUpperCase()}${type.slice(1)}s`;
}

export function sourcesLine(n: number): string {
  return n === 0 ? "Connect a data source to get started" : `${n} source${n > 1 ? "s" : ""} connected`;
}

/** A field's value as the record panel shows it. */
export function fieldText(value: unknown): string {
  if (value === null || value === undefined) return "—";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

export default function OrgDataView() {
  const [sources, setSources] = useState<OrgDataSource[]>([]);
  const [types, setTypes] = useState<RecordTypeCount[]>([]);
  const [records, setRecords] = useState<OrgDataRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [chosen, setChosen] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [opened, setOpened] = useState<OrgDataRecord | null>(null);
  const [syncing, setSyncing] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const readHeads = useCallback(async () => {
    const [s, t] = await Promise.all([orgData.sources(), orgData.recordTypes()]);
    if (!alive.current) return;
    setSources(s);
    setTypes(t);
  }, []);

  const readRecords = useCallback(async (type: string | null, text: string) => {
    const list = await orgData.records(type, text);
    if (alive.current) setRecords(list);
  }, []);

  useEffect(() => {
    void readHeads().finally(() => alive.current && setLoading(false));
  }, [readHeads]);

  const choose = (type: string | null) => {
    setChosen(type);
    setOpened(null);
    void readRecords(type, search);
  };

  const sync = async (source: OrgDataSource) => {
    // The records reread are those of the type and search of the press, not of later choices.
    const type = chosen;
    const text = search;
    setSyncing(source.id);
    await orgData.sync(source.id);
    setTimeout(() => {
      if (!alive.current) return;
      void Promise.all([readHeads(), readRecords(type, text)]).finally(() => alive.current && setSyncing(null));
    }, SYNC_SETTLE_MS);
  };

  return (
    <section className="orgdata-view" aria-label="Organization Data">
      <header className="orgdata-header">
        <div>
          <h1>Organization Data</h1>
          <p className="orgdata-sub">{sourcesLine(sources.length)}</p>
        </div>
        <div className="orgdata-actions">
          {sources.map((s) => (
            <button key={s.id} type="button" className="orgdata-button" disabled={syncing !== null} onClick={() => void sync(s)}>
              <span className={`orgdata-sync-mark${syncing === s.id ? " is-spinning" : ""}`} aria-hidden="true">
                ⟳
              </span>
              {`Sync ${s.label}`}
            </button>
          ))}
          <button type="button" className="orgdata-button is-primary" aria-expanded={formOpen} onClick={() => setFormOpen((o) => !o)}>
            Add Source
          </button>
        </div>
      </header>
      {formOpen && (
        <AddSourceForm
          onCancel={() => setFormOpen(false)}
          onAdded={() => {
            setFormOpen(false);
            void readHeads();
          }}
        />
      )}
      <div className="orgdata-body">
        <nav className="orgdata-types" aria-label="Record types">
          <button type="button" className={`orgdata-type${chosen === null ? " is-active" : ""}`} onClick={() => choose(null)}>
            All Records
          </button>
          {types.map((t) => (
            <button
              key={t.type}
              type="button"
              className={`orgdata-type${chosen === t.type ? " is-active" : ""}`}
              onClick={() => choose(t.type)}
            >
              <TypeMark type={t.type} />
              <span className="orgdata-type-name">{typeHeading(t.type)}</span>
              <span className="orgdata-count">{t.count}</span>
            </button>
          ))}
          {!loading && types.length === 0 && <p className="orgdata-empty">No records yet. Sync a data source.</p>}
        </nav>
        <div className="orgdata-list">
          <input
            className="orgdata-search"
            value={search}
            placeholder="Search records..."
            aria-label="Search records"
            onChange={(e) => {
              setSearch(e.target.value);
              void readRecords(chosen, e.target.value);
            }}
          />
          {records.length === 0
            ? !loading && (
                <p className="orgdata-empty">
                  {sources.length > 0 ? "No records found. Try syncing." : "Connect a data source to see records."}
                </p>
              )
            : records.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  className={`orgdata-row${opened?.id === r.id ? " is-open" : ""}`}
                  onClick={() => setOpened(r)}
                >
                  <span>{r.display_name ?? r.external_id ?? r.id}</span>
                  <span className="orgdata-row-type">{r.record_type}</span>
                </button>
              ))}
        </div>
        {opened && (
          <aside className="orgdata-record" aria-label={opened.display_name ?? "Record"}>
            <header>
              <div>
                <div className="orgdata-record-name">{opened.display_name ?? opened.external_id}</div>
                <div className="orgdata-row-type">{opened.record_type}</div>
              </div>
              <button type="button" className="orgdata-close" aria-label="Close" onClick={() => setOpened(null)}>
                ×
              </button>
            </header>
            <dl>
              {Object.entries(opened.data).map(([k, v]) => (
                <div key={k} className="orgdata-field">
                  <dt>{k}</dt>
                  <dd>{fieldText(v)}</dd>
                </div>
              ))}
            </dl>
          </aside>
        )}
      </div>
    </section>
  );
}

function AddSourceForm({ onCancel, onAdded }: { onCancel: () => void; onAdded: () => void }) {
  const [sourceType, setSourceType] = useState("propertyware");
  const [label, setLabel] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = label.trim() !== "" && apiKey !== "" && !busy;

  const connect = async () => {
    setBusy(true);
    setError(null);
    try {
      await orgData.addSource({ source_type: sourceType, label, credentials: { api_key: apiKey, password } });
      // The credentials leave the form once they were taken.
      setLabel("");
      setApiKey("");
      setPassword("");
      onAdded();
    } catch {
      setError(ADD_FAILED);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="orgdata-form"
      aria-label="Connect Data Source"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) void connect();
      }}
    >
      <h2>Connect Data Source</h2>
      <select aria-label="Source type" value={sourceType} onChange={(e) => setSourceType(e.target.value)}>
        {SOURCE_TYPES.map((t) => (
          <option key={t.value} value={t.value}>
            {t.label}
          </option>
        ))}
      </select>
      <input aria-label="Label" placeholder="Label (e.g. Main Portfolio)" value={label} onChange={(e) => setLabel(e.target.value)} />
      <input
        aria-label="API Key"
        placeholder="API Key"
        type="password"
        autoComplete="off"
        value={apiKey}
        onChange={(e) => setApiKey(e.target.value)}
      />
      <input
        aria-label="Password / Secret"
        placeholder="Password / Secret"
        type="password"
        autoComplete="off"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {error && (
        <p className="orgdata-error" role="alert">
          {error}
        </p>
      )}
      <div className="orgdata-form-actions">
        <button type="button" className="orgdata-button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="orgdata-button is-primary" disabled={!ready}>
          Connect
        </button>
      </div>
    </form>
  );
}
