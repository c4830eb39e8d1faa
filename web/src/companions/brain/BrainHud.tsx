// The panel over the Brain place: search her memory, narrow what the globe shows (by kind, time
// and topic), browse her files and give her something new.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  BRAIN_BUCKET_COLOURS,
  BRAIN_BUCKETS,
  buildTimeline,
  fractionsToRange,
  isOpenRange,
  presetRange,
  rangeToFractions,
  TIME_PRESETS,
  TIMELINE_BUCKETS,
  useBrainFocusStore,
  type Cluster,
  type TimeRange,
  type Timeline,
} from "../../state/brainFocus";
import { uploadButtonLabel, uploadOutcome, useBrainUploadStore } from "../../state/brainUpload";
import { useGettingStartedRoom } from "../../state/cornerStack";
import { useSwarmStore } from "../../state/world";
import { FileExplorer } from "./FileExplorer";
import { prefillChat, useMemorySearch } from "./brainPick";
import { useDockInset } from "../../state/stageArea";

export const SEARCH_PLACEHOLDER = "Search memory";
export const FILTERS_TITLE = "Filters";
export const FILTERS_CLEAR_LABEL = "Clear";
export const FILTERS_EVERYTHING_COPY = "Everything";
const FILTERS_OPEN_KEY = "corvu.brain.filters.open";

export function activeFilterCount(chips: readonly string[], clusters: readonly string[], range: TimeRange): number {
  return chips.length + clusters.length + (isOpenRange(range) ? 0 : 1);
}

export const cleanClusterLabel = (label: string) =>
  label
    .replace(/\*\*/g, "")
    .replace(/^\s*context summary:\s*/i, "")
    .trim();

export function filterSummary(
  chips: readonly string[],
  clusters: readonly string[],
  range: TimeRange,
  inventory: readonly Cluster[],
): string {
  const parts = chips.map((c) => c.charAt(0).toUpperCase() + c.slice(1));
  if (!isOpenRange(range)) parts.push(TIME_PRESETS.find((p) => p.id === range.preset)?.label ?? "A range");
  for (const id of clusters) {
    const c = inventory.find((x) => x.id === id);
    if (c) parts.push(cleanClusterLabel(c.label));
  }
  return parts.length === 0 ? FILTERS_EVERYTHING_COPY : parts.join(" · ");
}

export function timeText(ms: number, t: Timeline): string {
  const d = new Date(ms);
  const date = d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
  if (t.end - t.start >= 2 * 86_400_000) return date;
  return `${date}, ${d.toLocaleTimeString("en-US", { hour: "2-digit", minute: "2-digit", hour12: false })}`;
}

function readFiltersOpen(): boolean {
  try {
    return sessionStorage.getItem(FILTERS_OPEN_KEY) !== "0";
  } catch {
    return true;
  }
}

export default function BrainHud({ hidden }: { hidden: boolean }) {
  const focusKind = useSwarmStore((s) => s.orchestrators[Math.max(0, Math.min(s.focusIndex, s.orchestrators.length - 1))]?.kind);
  if (hidden || focusKind !== "brain") return null;
  return <BrainHudPanel />;
}

function BrainHudPanel() {
  const st = useBrainFocusStore();
  const gettingStartedRoom = useGettingStartedRoom();
  const search = useMemorySearch();
  const [filtersOpen, setFiltersOpen] = useState(readFiltersOpen);
  const timeline = buildTimeline(st.inventory.stamps);
  const active = activeFilterCount(st.activeChips, st.activeClusters, st.timeRange);

  const toggleFilters = () => {
    const next = !filtersOpen;
    setFiltersOpen(next);
    try {
      sessionStorage.setItem(FILTERS_OPEN_KEY, next ? "1" : "0");
    } catch {
      /* ignored */
    }
  };

  return (
    <aside
      className="bh-panel"
      // Ends above the getting-started card (or its pill) in the same corner.
      style={{ maxHeight: `calc(100vh - 110px - ${gettingStartedRoom}px)` }}
      aria-label="Her memory — search, filters and the files"
      data-walkthrough-id="brain-hud"
    >
      <div className="bh-search">
        <input
          className="cc-field"
          placeholder={SEARCH_PLACEHOLDER}
          aria-label={SEARCH_PLACEHOLDER}
          value={st.query}
          onChange={(e) => st.setQuery(e.target.value)}
        />
        {st.query && (
          <button type="button" className="cc-icon-btn" aria-label="Clear search" onClick={st.clearQuery}>
            ×
          </button>
        )}
      </div>
      <SearchStatusLine status={search.status} matched={st.matchedCount} onRetry={search.refetch} />

      <section className="bh-section" aria-label={FILTERS_TITLE}>
        <div className="bh-filters-head">
          <button type="button" className="bh-toggle" aria-expanded={filtersOpen} onClick={toggleFilters}>
            <span className="bh-chevron" style={{ transform: filtersOpen ? "rotate(90deg)" : undefined }}>
              ›
            </span>
            <span style={{ color: active > 0 ? "#FF8C42" : undefined }}>⚲</span> {FILTERS_TITLE}
            {active > 0 && <span className="bh-count">{active}</span>}
          </button>
          {active > 0 && (
            <button type="button" className="cc-link-btn" onClick={st.clearFilters}>
              × {FILTERS_CLEAR_LABEL}
            </button>
          )}
        </div>
        {!filtersOpen ? (
          <div
            className="cc-muted bh-summary"
            title={filterSummary(st.activeChips, st.activeClusters, st.timeRange, st.inventory.clusters)}
          >
            {filterSummary(st.activeChips, st.activeClusters, st.timeRange, st.inventory.clusters)}
          </div>
        ) : (
          <>
            <div className="bh-caption">What's stored</div>
            <div className="bh-chips" role="group" aria-label="Show only">
              {BRAIN_BUCKETS.filter((b) => st.typeCounts[b.id] > 0).map((b) => {
                const on = st.activeChips.includes(b.id);
                return (
                  <button
                    key={b.id}
                    type="button"
                    aria-pressed={on}
                    className={`bh-chip${on ? " bh-chip-on" : ""}`}
                    onClick={() => st.toggleChip(b.id)}
                  >
                    <span
                      className="cc-swatch"
                      style={{
                        background: BRAIN_BUCKET_COLOURS[b.id],
                        opacity: on ? 1 : 0.62,
                        boxShadow: on ? `0 0 6px ${BRAIN_BUCKET_COLOURS[b.id]}` : undefined,
                      }}
                    />
                    {b.label}
                    <span className="bh-n" style={{ color: on ? "#FF8C42" : undefined }}>
                      {st.typeCounts[b.id]}
                    </span>
                  </button>
                );
              })}
            </div>
            <div className="bh-caption">When</div>
            <TimelineStrip timeline={timeline} range={st.timeRange} onRange={st.setTimeRange} />
            {st.inventory.clusters.some((c) => c.count > 0) && (
              <>
                <div className="bh-caption">About</div>
                <TopicChips
                  clusters={st.inventory.clusters}
                  active={st.activeClusters}
                  onToggle={st.toggleCluster}
                  onAll={st.openLibrary}
                />
              </>
            )}
          </>
        )}
      </section>

      <FileExplorer />

      <section className="bh-section">
        <div className="bh-caption">Give her something</div>
        <UploadButton />
        <button type="button" className="cc-pill" onClick={() => prefillChat("Something you should know: ")}>
          Tell her something
        </button>
        <OutcomeLine />
      </section>
      {st.libraryOpen && <TopicsDialog />}
    </aside>
  );
}

function SearchStatusLine({ status, matched, onRetry }: { status: string; matched: number | null; onRetry: () => void }) {
  if (status === "idle") return null;
  if (status === "loading")
    return (
      <div className="bh-status">
        <span className="bg-pulse" /> Searching her memory
      </div>
    );
  if (status === "error")
    return (
      <div className="bh-status cc-error" role="alert">
        Search isn't reaching her memory right now.{" "}
        <button type="button" className="cc-link-btn" onClick={onRetry}>
          Try again
        </button>
      </div>
    );
  if (matched === 0) return <div className="bh-status">Nothing in her memory matches that yet</div>;
  if (matched === null) return null;
  return (
    <div className="bh-status">
      <span key={matched} className="bh-tick">
        {matched}
      </span>{" "}
      of these match
    </div>
  );
}

function TimelineStrip({ timeline, range, onRange }: { timeline: Timeline | null; range: TimeRange; onRange: (r: TimeRange) => void }) {
  const strip = useRef<HTMLDivElement>(null);
  const { a, b } = timeline ? rangeToFractions(range, timeline) : { a: 0, b: 1 };
  const bars = timeline?.buckets ?? new Array<number>(TIMELINE_BUCKETS).fill(0);
  const max = timeline?.max || 1;
  const span = timeline ? timeline.end - timeline.start : 0;

  const drag = (e: ReactPointerEvent, which: "band" | "from" | "to") => {
    if (!timeline || !strip.current) return;
    e.preventDefault();
    const rect = strip.current.getBoundingClientRect();
    const start = { x: e.clientX, a, b };
    const move = (ev: PointerEvent) => {
      const d = (ev.clientX - start.x) / rect.width;
      if (which === "band") {
        const w = start.b - start.a;
        const na = Math.max(0, Math.min(1 - w, start.a + d));
        onRange(fractionsToRange(na, na + w, timeline));
      } else {
        const f = Math.max(0, Math.min(1, (ev.clientX - rect.left) / rect.width));
        onRange(fractionsToRange(which === "from" ? f : start.a, which === "to" ? f : start.b, timeline));
      }
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const key = (e: React.KeyboardEvent, which: "from" | "to") => {
    if (!timeline) return;
    const step = e.key === "ArrowLeft" ? -1 / 28 : e.key === "ArrowRight" ? 1 / 28 : 0;
    if (!step) return;
    e.preventDefault();
    onRange(fractionsToRange(which === "from" ? Math.max(0, a + step) : a, which === "to" ? Math.min(1, b + step) : b, timeline));
  };
  const from = timeline ? (range.from === null ? timeline.start : Math.max(range.from, timeline.start)) : 0;
  const to = timeline ? (range.to === null ? timeline.end : Math.min(range.to, timeline.end)) : 0;
  const preset = isOpenRange(range) ? "all" : range.preset;

  return (
    <div role="group" aria-label="Show memories from">
      <div ref={strip} className="bh-strip">
        {bars.map((n, i) => {
          const inBand = (i + 0.5) / 28 >= a && (i + 0.5) / 28 <= b;
          const h = n === 0 ? 2 : Math.max(3, Math.round((n / max) * 30));
          const colour = inBand
            ? n === 0
              ? "rgba(79,179,255,0.22)"
              : "#4FB3FF"
            : n === 0
              ? "rgba(255,255,255,0.08)"
              : "rgba(255,255,255,0.16)";
          return (
            <button
              key={i}
              type="button"
              tabIndex={-1}
              className="bh-bar"
              aria-label={timeline ? `${n} landed around ${timeText(timeline.start + ((i + 0.5) / 28) * span, timeline)}` : `${n} landed`}
              style={{ height: h, background: colour, boxShadow: inBand && n > 0 ? "0 0 6px rgba(79,179,255,0.6)" : undefined }}
              onClick={() => timeline && onRange(fractionsToRange(i / 28, (i + 1) / 28, timeline))}
            />
          );
        })}
        {timeline && (
          <>
            <div className="bh-band" style={{ left: `${a * 100}%`, width: `${(b - a) * 100}%` }} onPointerDown={(e) => drag(e, "band")} />
            {(["from", "to"] as const).map((w) => (
              <div
                key={w}
                className="bh-handle"
                role="slider"
                tabIndex={0}
                aria-label={w === "from" ? "From" : "To"}
                aria-valuemin={Math.round(timeline.start)}
                aria-valuemax={Math.round(timeline.end)}
                aria-valuenow={Math.round(w === "from" ? from : to)}
                aria-valuetext={timeText(w === "from" ? from : to, timeline)}
                style={{ left: `${(w === "from" ? a : b) * 100}%` }}
                onPointerDown={(e) => drag(e, w)}
                onKeyDown={(e) => key(e, w)}
              />
            ))}
          </>
        )}
      </div>
      <div className="bh-range">
        <span className="cc-muted">{timeline ? `${timeText(from, timeline)} – ${timeText(to, timeline)}` : "—"}</span>
        <div role="radiogroup" aria-label="Time range" className="bh-presets">
          {TIME_PRESETS.map((p) => (
            <button
              key={p.id}
              type="button"
              role="radio"
              aria-checked={preset === p.id}
              aria-label={p.label}
              title={p.label}
              className={`bh-preset${preset === p.id ? " bh-preset-on" : ""}`}
              onClick={() => onRange(presetRange(p.id, Date.now()))}
            >
              {p.short}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function TopicChip({ c, on, onToggle }: { c: Cluster; on: boolean; onToggle: () => void }) {
  const colour = c.dominant ? BRAIN_BUCKET_COLOURS[c.dominant] : "#B36BFF";
  return (
    <button
      type="button"
      aria-pressed={on}
      className={`bh-chip${on ? " bh-chip-on" : ""}`}
      style={on ? { borderColor: colour } : undefined}
      onClick={onToggle}
    >
      <span className="bh-ring" style={{ borderColor: colour }} />
      {cleanClusterLabel(c.label)}
      <span className="bh-n">{c.count}</span>
    </button>
  );
}

function TopicChips({
  clusters,
  active,
  onToggle,
  onAll,
}: {
  clusters: Cluster[];
  active: string[];
  onToggle: (id: string) => void;
  onAll: () => void;
}) {
  const list = clusters.filter((c) => c.count > 0);
  return (
    <div className="bh-chips" role="group" aria-label="About">
      {list.slice(0, 6).map((c) => (
        <TopicChip key={c.id} c={c} on={active.includes(c.id)} onToggle={() => onToggle(c.id)} />
      ))}
      {list.length > 6 && (
        <button type="button" className="bh-chip" aria-label={`See all ${list.length} topics`} onClick={onAll}>
          See all <span className="bh-n">{list.length}</span>
        </button>
      )}
    </div>
  );
}

function TopicsDialog() {
  const inset = useDockInset();
  const st = useBrainFocusStore();
  const list = st.inventory.clusters.filter((c) => c.count > 0);
  const pages = Math.max(1, Math.ceil(list.length / 24));
  const [page, setPage] = useState(0);
  const p = Math.min(page, pages - 1);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && useBrainFocusStore.getState().closeLibrary();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
  const shown = list.slice(p * 24, p * 24 + 24);
  return (
    <div className="bh-layer" style={{ right: inset }} onPointerDown={(e) => e.target === e.currentTarget && st.closeLibrary()}>
      <div className="bh-dialog" role="dialog" aria-label="What her memory is about">
        <div className="bh-caption">About</div>
        <h3>What her memory is about</h3>
        <div className="cc-row cc-row-between">
          <span className="cc-muted">{`${list.length} topics · press one to filter the globe`}</span>
          <button type="button" className="cc-pill" onClick={st.closeLibrary}>
            Close
          </button>
        </div>
        <div className="bh-dialog-grid">
          {shown.map((c) => (
            <TopicChip key={c.id} c={c} on={st.activeClusters.includes(c.id)} onToggle={() => st.toggleCluster(c.id)} />
          ))}
        </div>
        {pages > 1 && (
          <div className="cc-row">
            <button type="button" className="cc-pill" aria-label="Previous page" disabled={p === 0} onClick={() => setPage(p - 1)}>
              ‹
            </button>
            <span className="cc-muted">{`${p * 24 + 1}–${Math.min(list.length, p * 24 + 24)} of ${list.length}`}</span>
            <button type="button" className="cc-pill" aria-label="Next page" disabled={p >= pages - 1} onClick={() => setPage(p + 1)}>
              ›
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function UploadButton() {
  const batch = useBrainUploadStore((s) => s.batch);
  const uploadFiles = useBrainUploadStore((s) => s.uploadFiles);
  const [menu, setMenu] = useState(false);
  const files = useRef<HTMLInputElement>(null);
  const folder = useRef<HTMLInputElement>(null);
  const busy = batch.phase === "busy";
  useEffect(() => {
    folder.current?.setAttribute("webkitdirectory", "");
  }, []);
  const take = (input: HTMLInputElement) => {
    if (input.files && input.files.length > 0) void uploadFiles(Array.from(input.files), null);
    input.value = "";
    setMenu(false);
  };
  return (
    <div className="bh-upload">
      <button
        type="button"
        className="cc-pill bh-upload-btn"
        aria-haspopup="menu"
        aria-expanded={menu}
        onClick={() => !busy && setMenu((m) => !m)}
      >
        {uploadButtonLabel(batch)}
      </button>
      {menu && (
        <div className="bh-menu" role="menu">
          <button type="button" role="menuitem" disabled={busy} onClick={() => files.current?.click()}>
            Files…
          </button>
          <button type="button" role="menuitem" disabled={busy} onClick={() => folder.current?.click()}>
            A folder…
          </button>
        </div>
      )}
      <input ref={files} type="file" multiple hidden disabled={busy} aria-label="Choose files" onChange={(e) => take(e.currentTarget)} />
      <input
        ref={folder}
        type="file"
        multiple
        hidden
        disabled={busy}
        aria-label="Choose a folder"
        onChange={(e) => take(e.currentTarget)}
      />
    </div>
  );
}

function OutcomeLine() {
  const batch = useBrainUploadStore((s) => s.batch);
  const retry = useBrainUploadStore((s) => s.retryFailed);
  const o = uploadOutcome(batch);
  if (!o) return null;
  return (
    <p className="bh-outcome" style={{ color: o.tone === "ok" ? "rgba(255,255,255,0.72)" : "#ef4444" }}>
      {o.text}{" "}
      {o.retry && (
        <button type="button" className="cc-link-btn" onClick={() => void retry()}>
          Try again
        </button>
      )}
    </p>
  );
}
