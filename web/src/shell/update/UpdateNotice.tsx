// The update notice above every route: a modal that offers an update or shows what is new, the
// small "Update" pill while an offered update waits, and the renderer of the release notes.
import { Fragment, useEffect, useState, type ReactNode } from "react";
import { useUpdateNoticeStore, type UpdateNoticeRecord } from "../../state/updateNotice";
import { Icon } from "../../ui/icons";
import "./updateNotice.css";

export const PREVIEW_EVENT = "corvu:preview-update";
const LEAVE_MS = 180;
export const EMPTY_NOTES = "This update includes improvements and fixes.";

const PREVIEW_NOTES = `## More natural voice
- Corvu now pauses and breathes like a person, so long answers are easier to follow.
- Interruptions are picked up **instantly** — just start talking.
- Quieter rooms no longer cut you off mid-sentence.

## Clearer chat
- Steps Corvu takes show up as a tidy trail under each reply.
- Long messages fold so the conversation stays readable.

## Faster & more refined
- The world loads in about half the time on most machines.
- Smoother camera moves between companions.
- Dozens of small fixes across settings and notifications.`;

/** The sample notice of the preview event. */
export function previewNotice(now: Date = new Date()): UpdateNoticeRecord {
  return {
    kind: "whatsnew",
    version: "1.0.34",
    date: now.toISOString(),
    notes: PREVIEW_NOTES,
    install: () => Promise.reject(new Error("preview mode — no real update")),
  };
}

export interface Run {
  text: string;
  bold: boolean;
}
export type NoteLine = { kind: "gap" } | { kind: "heading" | "bullet" | "paragraph"; runs: Run[] };

/** Two asterisks, text without asterisks, two asterisks: bold. Nothing else is markdown here. */
export function inlineRuns(line: string): Run[] {
  const runs: Run[] = [];
  const re = /\*\*([^*]+)\*\*/g;
  let at = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m.index > at) runs.push({ text: line.slice(at, m.index), bold: false });
    runs.push({ text: m[1]!, bold: true });
    at = m.index + m[0].length;
  }
  if (at < line.length) runs.push({ text: line.slice(at), bold: false });
  return runs;
}

/** The notes line by line; null when nothing is left after trimming. */
export function parseNotes(notes: string): NoteLine[] | null {
  const clean = notes.replace(/\r/g, "").trim();
  if (clean === "") return null;
  return clean.split("\n").map((raw): NoteLine => {
    const line = raw.trim();
    if (line === "") return { kind: "gap" };
    const heading = /^#{1,6}[ \t]+(.*)$/.exec(line);
    if (heading) return { kind: "heading", runs: inlineRuns(heading[1]!) };
    const bullet = /^[-*•][ \t]+(.*)$/.exec(line);
    if (bullet) return { kind: "bullet", runs: inlineRuns(bullet[1]!) };
    return { kind: "paragraph", runs: inlineRuns(line) };
  });
}

function Runs({ runs }: { runs: Run[] }) {
  return <>{runs.map((r, i) => (r.bold ? <strong key={i}>{r.text}</strong> : <Fragment key={i}>{r.text}</Fragment>))}</>;
}

export function ReleaseNotes({ notes }: { notes: string }) {
  const lines = parseNotes(notes);
  if (!lines) return <p className="notes-paragraph">{EMPTY_NOTES}</p>;
  return (
    <div className="release-notes">
      {lines.map((l, i): ReactNode => {
        if (l.kind === "gap") return <div key={i} className="notes-gap" />;
        if (l.kind === "heading")
          return (
            <h4 key={i} className="notes-heading">
              <Runs runs={l.runs} />
            </h4>
          );
        if (l.kind === "bullet")
          return (
            <div key={i} className="notes-bullet">
              <span className="notes-dot" aria-hidden="true" />
              <span>
                <Runs runs={l.runs} />
              </span>
            </div>
          );
        return (
          <p key={i} className="notes-paragraph">
            <Runs runs={l.runs} />
          </p>
        );
      })}
    </div>
  );
}

/** "December 17, 2026" when the text parses as a date, else nothing. */
export function releaseDate(date: string): string | null {
  if (!date) return null;
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" });
}

function ReleaseIcon() {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="#FF8C42"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 3l1.8 4.6L18.5 9l-4.7 1.4L12 15l-1.8-4.6L5.5 9l4.7-1.4z M18 15l.9 2.1L21 18l-2.1.9L18 21l-.9-2.1L15 18l2.1-.9z" />
    </svg>
  );
}

export function UpdateNotice() {
  const notice = useUpdateNoticeStore((s) => s.notice);
  const open = useUpdateNoticeStore((s) => s.open);
  const setOpen = useUpdateNoticeStore((s) => s.setOpen);
  const [installing, setInstalling] = useState(false);
  const visible = !!notice && open;
  const [present, setPresent] = useState(visible);
  useEffect(() => {
    if (visible) {
      setPresent(true);
      return;
    }
    const t = setTimeout(() => setPresent(false), LEAVE_MS);
    return () => clearTimeout(t);
  }, [visible]);

  // The preview works in every window, inside the desktop app or not.
  useEffect(() => {
    const onPreview = () => useUpdateNoticeStore.getState().offer(previewNotice());
    window.addEventListener(PREVIEW_EVENT, onPreview);
    return () => window.removeEventListener(PREVIEW_EVENT, onPreview);
  }, []);

  if (!notice || (!visible && !present)) return null;
  const close = () => {
    if (!installing) setOpen(false);
  };
  const install = () => {
    if (installing) return;
    setInstalling(true);
    notice.install().then(
      () => undefined,
      () => setInstalling(false),
    );
  };
  const date = releaseDate(notice.date);

  return (
    <div className={`update-layer${visible ? "" : " update-leaving"}`} onClick={close} data-testid="update-notice">
      <div
        className="update-card"
        role="dialog"
        aria-modal="true"
        aria-label={`Corvu OS v${notice.version}`}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="update-bar" />
        <div className="update-header">
          <span className="update-tile">
            <ReleaseIcon />
          </span>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div className="update-eyebrow">{notice.kind === "whatsnew" ? "What's new" : "Update ready"}</div>
            <div className="update-title">{`Corvu OS v${notice.version}`}</div>
            {date && <div className="update-date">{date}</div>}
          </div>
          {!installing && (
            <button type="button" className="update-close" aria-label="Close" onClick={close}>
              <Icon name="cross" size={13} />
            </button>
          )}
        </div>
        <div className="update-divider" />
        <div className="update-body">
          <div className="update-eyebrow">What&apos;s new</div>
          <ReleaseNotes notes={notice.notes} />
        </div>
        <div className="update-footer">
          {notice.kind === "whatsnew" ? (
            <button type="button" className="update-primary update-wide" onClick={close}>
              Got it
            </button>
          ) : (
            <>
              <button type="button" className="update-primary" disabled={installing} onClick={install}>
                <Icon name="loader" size={12} className={installing ? "kit-spin" : undefined} />
                {installing ? "Updating…" : "Update & Restart"}
              </button>
              {!installing && (
                <button type="button" className="update-secondary" onClick={close}>
                  Later
                </button>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}

export function UpdatePill() {
  const notice = useUpdateNoticeStore((s) => s.notice);
  const open = useUpdateNoticeStore((s) => s.open);
  if (!notice || notice.kind !== "available" || open) return null;
  return (
    <button
      type="button"
      className="update-pill"
      title={`Corvu OS v${notice.version} available — click to update`}
      onClick={() => useUpdateNoticeStore.getState().setOpen(true)}
    >
      <span className="update-pill-dot" aria-hidden="true" />
      Update
    </button>
  );
}
