// The library: what companions made (artifacts), the reports of their work, and what the user
// handed them (uploads); a knowledge entry opens here in the entry view.
import { useState, type ReactNode } from "react";
import {
  LIBRARY_OVERVIEW_FRESH_MS,
  LIBRARY_OVERVIEW_REFETCH_MS,
  libraryArtifactsQuery,
  libraryOverviewQuery,
  libraryReportsQuery,
  libraryUploadsQuery,
  type LibraryArtifact,
  type ReportTask,
  type WorkReport,
} from "../../queries/library";
import { Spinner } from "../../ui/kit";
import KnowledgeEntryView from "../knowledge/KnowledgeEntryView";
import { fileColorFor, fileIconFor } from "../../ui/fileIcons";
import { FileGlyph, Glyph } from "../knowledge/glyphs";
import {
  formatAge,
  formatArtifactSize,
  formatCost,
  formatDuration,
  formatFullDate,
  formatUploadSize,
  humanise,
  reportCompanions,
  sourceLabel,
} from "./formats";
import { LIBRARY_CSS } from "./styles";
import { useLibraryArtifact } from "../../queries/useLibraryArtifact";

export interface LibraryViewProps {
  onSelectEntry: (id: string) => void;
  openEntryId?: string | null;
  onCloseEntry: () => void;
}

type Tab = "artifacts" | "reports" | "uploads";
const STEP: Record<Tab, number> = { artifacts: 40, reports: 30, uploads: 40 };

/** Opens an artifact or upload in the conversations' artifact window. */
export function requestArtifactWindowOpen(detail: { artifactId: string; companionName?: string }): void {
  window.dispatchEvent(new CustomEvent("corvu-artifact-open", { detail }));
}

export default function LibraryView({ onSelectEntry, openEntryId, onCloseEntry }: LibraryViewProps) {
  const [tab, setTab] = useState<Tab>("artifacts");
  const overview = libraryOverviewQuery.use([], { refetchInterval: LIBRARY_OVERVIEW_REFETCH_MS, staleTime: LIBRARY_OVERVIEW_FRESH_MS });
  const totals = overview.data;
  const count = (t: Tab) => {
    const n = totals?.[t]?.total;
    return typeof n === "number" ? n.toLocaleString("en-US") : null;
  };
  const choose = (t: Tab) => {
    if (openEntryId) onCloseEntry();
    setTab(t);
  };
  const TABS: Array<[Tab, string]> = [
    ["artifacts", "Artifacts"],
    ["reports", "Reports"],
    ["uploads", "Uploads"],
  ];
  return (
    <div className="lib-root" data-testid="library-view">
      <style>{LIBRARY_CSS}</style>
      <nav className="lib-side" aria-label="Library">
        <h2 className="lib-title">Library</h2>
        {TABS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            className={`lib-tab${!openEntryId && tab === id ? " lib-tab-on" : ""}`}
            aria-current={!openEntryId && tab === id ? "page" : undefined}
            onClick={() => choose(id)}
          >
            <span>{label}</span>
            {count(id) !== null && <span className="lib-tab-count">{count(id)}</span>}
          </button>
        ))}
      </nav>
      <main className="lib-main">
        {openEntryId ? (
          <div className="lib-entry">
            <button type="button" className="lib-back" onClick={onCloseEntry}>
              <Glyph name="back" size={12} /> Back to Library
            </button>
            <div style={{ flex: 1, minHeight: 0 }}>
              <KnowledgeEntryView entryId={openEntryId} onClose={onCloseEntry} />
            </div>
          </div>
        ) : tab === "artifacts" ? (
          <ArtifactsTab key="artifacts" onSelectEntry={onSelectEntry} />
        ) : tab === "reports" ? (
          <ReportsTab key="reports" />
        ) : (
          <UploadsTab key="uploads" />
        )}
      </main>
    </div>
  );
}

interface ListState<T> {
  data: T[] | undefined;
  isPending: boolean;
  isError: boolean;
  isFetching: boolean;
  refetch: () => unknown;
}

function ListFrame<T>(props: {
  heading: string;
  noun: string;
  empty: string;
  q: ListState<T>;
  limit: number;
  onMore: () => void;
  children: (items: T[]) => ReactNode;
}) {
  const { heading, noun, empty, q, limit, onMore, children } = props;
  const items = q.data;
  return (
    <section className="lib-list">
      <header className="lib-list-head">
        <h3>{heading}</h3>
        {items && <span className="lib-shown">{`${items.length} shown`}</span>}
      </header>
      {q.isPending ? (
        <div className="lib-state">
          <Spinner size={14} /> {`Loading ${noun}…`}
        </div>
      ) : q.isError || !items ? (
        <div className="lib-state">
          {`Couldn't load ${noun}.`}
          <button type="button" className="ks-btn" onClick={() => void q.refetch()}>
            Retry
          </button>
        </div>
      ) : items.length === 0 ? (
        <p className="lib-empty">{empty}</p>
      ) : (
        <>
          {children(items)}
          {items.length === limit && (
            <div className="lib-more">
              <button type="button" className="ks-btn" disabled={q.isFetching} onClick={onMore}>
                {q.isFetching ? "Loading…" : "Load more"}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function ArtifactsTab({ onSelectEntry }: { onSelectEntry: (id: string) => void }) {
  const [limit, setLimit] = useState(STEP.artifacts);
  const q = libraryArtifactsQuery.use([limit], { staleTime: 10_000 });
  return (
    <ListFrame
      heading="Artifacts"
      noun="artifacts"
      empty="Nothing built yet. Documents, notes, files, and other things your companions make will show up here as they finish work."
      q={q}
      limit={limit}
      onMore={() => setLimit((l) => l + STEP.artifacts)}
    >
      {(items) => (
        <div className="lib-grid">
          {items.map((a) => (
            <ArtifactCard
              key={a.id}
              a={a}
              onOpen={() => (a.artifact_type === "knowledge_entry" ? onSelectEntry(a.id) : requestArtifactWindowOpen({ artifactId: a.id }))}
            />
          ))}
        </div>
      )}
    </ListFrame>
  );
}

function ArtifactCard({ a, onOpen }: { a: LibraryArtifact; onOpen: () => void }) {
  const title = a.title || "Untitled";
  const ke = a.artifact_type === "knowledge_entry";
  const reports = a.report_ids?.length ?? 0;
  return (
    <button type="button" className="lib-card" title={`Open ${title}`} onClick={onOpen}>
      <span className="lib-card-icon">
        {ke ? (
          <Glyph name="document" color="#FF6D00" size={18} />
        ) : (
          <FileGlyph kind={fileIconFor(title)} color={fileColorFor(title)} size={18} />
        )}
      </span>
      <span className="lib-card-title">{title}</span>
      <span className="lib-card-meta">{`${formatArtifactSize(a)} · ${formatAge(a.updated_at ?? a.created_at)}`}</span>
      {reports > 1 && <span className="lib-card-meta">{`in ${reports} reports`}</span>}
    </button>
  );
}

function UploadsTab() {
  const [limit, setLimit] = useState(STEP.uploads);
  const q = libraryUploadsQuery.use([limit], { staleTime: 10_000 });
  return (
    <ListFrame
      heading="Uploads"
      noun="uploads"
      empty="Nothing uploaded yet. Real files you hand your companions — photos, documents, anything worth keeping — are filed here."
      q={q}
      limit={limit}
      onMore={() => setLimit((l) => l + STEP.uploads)}
    >
      {(items) => (
        <div className="lib-rows">
          {items.map((u) => {
            const name = u.name || "file";
            const badge =
              u.scan_status === "infected" || u.scan_status === "scan_failed"
                ? "lib-badge-alarm"
                : u.scan_status === "scanning"
                  ? "lib-badge-warn"
                  : null;
            return (
              <button key={u.id} type="button" className="lib-row" onClick={() => requestArtifactWindowOpen({ artifactId: u.id })}>
                <FileGlyph kind={fileIconFor(name)} color={fileColorFor(name)} size={16} />
                <span className="lib-row-main">
                  <span className="lib-row-title">{name}</span>
                  <span className="lib-row-sub">{`${sourceLabel(u.source)} · ${formatUploadSize(u.size_bytes)}`}</span>
                </span>
                {badge && <span className={`lib-badge ${badge}`}>{u.scan_status}</span>}
                <span className="lib-row-age">{formatAge(u.updated_at ?? u.created_at)}</span>
              </button>
            );
          })}
        </div>
      )}
    </ListFrame>
  );
}

function ReportsTab() {
  const [limit, setLimit] = useState(STEP.reports);
  const [selected, setSelected] = useState<string | null>(null);
  const q = libraryReportsQuery.use([limit], { staleTime: 10_000 });
  const current = q.data?.find((r) => r.id === selected) ?? null;
  return (
    <div className="lib-reports">
      <ListFrame
        heading="Work reports"
        noun="work reports"
        empty="Nothing filed yet. Every task a companion runs generates a report here — what was asked, what was done, and what it cost."
        q={q}
        limit={limit}
        onMore={() => setLimit((l) => l + STEP.reports)}
      >
        {(items) => (
          <div className="lib-rows">
            {items.map((r) => {
              const n = r.tasks?.length ?? 0;
              return (
                <button
                  key={r.id}
                  type="button"
                  className={`lib-row${r.id === selected ? " lib-row-on" : ""}`}
                  onClick={() => setSelected(r.id)}
                >
                  <span className="lib-row-main">
                    <span className="lib-row-title">{r.what_was_asked || "—"}</span>
                    <span className="lib-row-sub">
                      {[
                        reportCompanions(r.tasks),
                        n > 1 ? `${n} tasks` : null,
                        r.kind || null,
                        r.is_open ? "Running" : formatAge(r.finalized_at ?? r.created_at),
                      ]
                        .filter(Boolean)
                        .join(" · ")}
                    </span>
                  </span>
                  <span className="lib-row-figs">
                    <span>{formatCost(r.cost_credits)}</span>
                    <span>{formatDuration(r.time_saved_seconds)}</span>
                  </span>
                </button>
              );
            })}
          </div>
        )}
      </ListFrame>
      {(q.data?.length ?? 0) > 0 && (
        <aside className="lib-detail">
          {current ? <ReportDetail r={current} /> : <p className="lib-empty">Select a report to see the full record.</p>}
        </aside>
      )}
    </div>
  );
}

function ReportDetail({ r }: { r: WorkReport }) {
  const tasks = r.tasks ?? [];
  return (
    <div className="lib-report" data-testid="report-detail">
      <div className="lib-report-top">
        <span className={`lib-badge ${r.is_open ? "lib-badge-warn" : "lib-badge-done"}`}>{r.is_open ? "Running" : "Done"}</span>
        {r.kind && <span className="lib-row-sub">{r.kind}</span>}
      </div>
      <dl className="lib-facts">
        <dt>Asked</dt>
        <dd>{r.what_was_asked || "—"}</dd>
        <dt>Cost</dt>
        <dd>{formatCost(r.cost_credits)}</dd>
        <dt>Ran for</dt>
        <dd>{formatDuration(r.time_saved_seconds)}</dd>
      </dl>
      <h4 className="lib-h4">{tasks.length > 1 ? `${tasks.length} tasks` : "Done"}</h4>
      {tasks.length === 0 ? <p className="lib-empty">Not started yet.</p> : tasks.map((t, i) => <TaskCard key={t.id ?? i} t={t} />)}
      <p className="lib-filed">
        {`Filed ${formatFullDate(r.created_at)}`}
        {r.finalized_at ? ` · finalized ${formatFullDate(r.finalized_at)}` : ""}
      </p>
    </div>
  );
}

function TaskCard({ t }: { t: ReportTask }) {
  const who = t.helper_name || "Corvu";
  return (
    <div className="lib-task">
      <div className="lib-task-head">
        <strong>{who}</strong>
        <span>{formatCost(t.cost_credits)}</span>
        <span>{t.is_open ? "Running" : formatAge(t.finalized_at ?? t.created_at)}</span>
      </div>
      {t.what_was_done && <p className="lib-task-done">{t.what_was_done}</p>}
      <div className="lib-chips">
        {(t.tools_used ?? []).map((tool) => (
          <span key={tool} className="kev-chip">
            {humanise(tool)}
          </span>
        ))}
        {(t.artifact_ids ?? []).map((id) => (
          <ArtifactChip key={id} id={id} companion={t.helper_name ?? undefined} />
        ))}
      </div>
    </div>
  );
}

function ArtifactChip({ id, companion }: { id: string; companion?: string }) {
  const q = useLibraryArtifact(id);
  if (!q.data) return <span className="kev-chip lib-chip-placeholder" aria-hidden="true" />;
  const title = q.data.title || "Untitled";
  return (
    <button
      type="button"
      className="kev-chip kev-chip-live"
      title={`Open ${title}`}
      onClick={() => requestArtifactWindowOpen(companion ? { artifactId: id, companionName: companion } : { artifactId: id })}
    >
      {`${title} · ${formatArtifactSize(q.data, false)}`}
    </button>
  );
}
