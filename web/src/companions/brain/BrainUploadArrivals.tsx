// The small panel above the bottom of the world that shows files arriving in her memory.
import {
  arrivalsCount,
  arrivalsEyebrow,
  foldArrivals,
  foldedLine,
  useBrainUploadStore,
  type ArrivalItem,
  type Batch,
} from "../../state/brainUpload";
import { useSwarmStore } from "../../state/world";
import { useDockInset } from "../../state/stageArea";

export { ARRIVALS_ROW_CAP, arrivalsCount, arrivalsEyebrow, foldArrivals, foldedLine } from "../../state/brainUpload";

const KIND_GLYPH: Record<string, string> = { image: "◩", audio: "♪", video: "▶", document: "≡", file: "▤" };
const STATUS_COLOUR: Record<ArrivalItem["status"], string> = {
  uploading: "#4FB3FF",
  arrived: "#B36BFF",
  failed: "#ef4444",
  queued: "rgba(255,255,255,0.6)",
};
const STATUS_WORD: Record<ArrivalItem["status"], string> = {
  uploading: "Uploading",
  arrived: "Arrived",
  failed: "Didn't arrive",
  queued: "Waiting",
};

export function ArrivalsBody({
  batch,
  items,
  onRetry,
  onDismiss,
}: {
  batch: Batch;
  items: ArrivalItem[];
  onRetry: () => void;
  onDismiss: () => void;
}) {
  const folded = foldArrivals(items);
  const line = foldedLine(folded);
  const eyebrow = arrivalsEyebrow(batch);
  const tone = batch.phase === "busy" ? "#4FB3FF" : batch.phase === "error" || batch.failed > 0 ? "#ef4444" : "#B36BFF";
  return (
    <div className="ba-panel" role="status" aria-label="Files arriving in the brain">
      <div className="ba-head">
        <span className="ba-eyebrow" style={{ color: tone }}>
          {eyebrow}
        </span>
        <span className="bh-n">{arrivalsCount(batch)}</span>
        {batch.phase !== "busy" && batch.failed > 0 && (
          <button type="button" className="cc-link-btn" onClick={onRetry}>
            Try again
          </button>
        )}
        <button type="button" className="cc-icon-btn" aria-label="Hide" onClick={onDismiss}>
          ×
        </button>
      </div>
      {folded.shown.map((i) => (
        <div key={i.id} className="ba-row">
          <div className="ba-line">
            <span className="fx-glyph">{KIND_GLYPH[i.kind]}</span>
            <span
              className="ba-name"
              title={i.folder ? `${i.folder} / ${i.name}` : i.name}
              style={{ color: i.status === "queued" ? "rgba(255,255,255,0.6)" : undefined }}
            >
              {i.name}
            </span>
            {i.folder && (
              <span className="cc-muted ba-folder" aria-label={`in ${i.folder}`}>
                {i.folder}
              </span>
            )}
            <span className="ba-state" style={{ color: STATUS_COLOUR[i.status] }}>
              {i.status === "arrived" ? (
                <span aria-label="Arrived">✓</span>
              ) : i.status === "failed" ? (
                <span aria-label="Didn't arrive">!</span>
              ) : i.status === "uploading" ? (
                `${Math.round(i.progress * 100)}%`
              ) : (
                "—"
              )}
            </span>
          </div>
          <div
            className="ba-bar"
            role="progressbar"
            aria-label={`${i.name} — ${STATUS_WORD[i.status]}`}
            aria-valuenow={Math.round((i.status === "arrived" ? 1 : i.progress) * 100)}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <span
              style={{
                width: `${(i.status === "arrived" ? 1 : i.progress) * 100}%`,
                background: STATUS_COLOUR[i.status],
                boxShadow: i.status === "uploading" ? "0 0 6px #4FB3FF" : undefined,
              }}
            />
          </div>
        </div>
      ))}
      {line && <div className="cc-muted ba-folded">{line}</div>}
    </div>
  );
}

export default function BrainUploadArrivals({ hidden }: { hidden: boolean }) {
  const inset = useDockInset();
  const kind = useSwarmStore((s) => s.orchestrators[Math.max(0, Math.min(s.focusIndex, s.orchestrators.length - 1))]?.kind);
  const { batch, items, visible, retryFailed, dismiss } = useBrainUploadStore();
  if (hidden || kind !== "brain" || !visible || items.length === 0) return null;
  return (
    <div className="ba-wrap" style={{ left: `calc((100vw - ${inset}px) / 2)` }}>
      <ArrivalsBody batch={batch} items={items} onRetry={() => void retryFailed()} onDismiss={dismiss} />
    </div>
  );
}
