// The support window from the top bar's "Help & tour": a ticket of a chosen category, and the
// way into the getting-started tour.
import { useEffect, useRef, useState } from "react";
import { submitTicket, type TicketCategory } from "../../queries/support";
import { useGettingStartedStore } from "../../state/walkthrough";
import { Icon } from "../../ui/icons";
import "./support.css";

export const CONFIRMATION_MS = 4_000;

export const CATEGORIES: ReadonlyArray<{
  id: TicketCategory;
  subjectLabel: string;
  subjectPlaceholder: string;
  detailsLabel: string;
  detailsPlaceholder: string;
}> = [
  {
    id: "bug",
    subjectLabel: "What went wrong?",
    subjectPlaceholder: "e.g. Calendar widget not loading events",
    detailsLabel: "Details",
    detailsPlaceholder: ["Steps to reproduce:", "1. ", "2. ", "3. ", "", "Expected behavior:", "", "What actually happened:"].join("\n"),
  },
  {
    id: "feature",
    subjectLabel: "What would you like to see?",
    subjectPlaceholder: "e.g. Dark mode for the mobile view",
    detailsLabel: "Why this matters",
    detailsPlaceholder: "Describe how this feature would help your workflow...",
  },
  {
    id: "other",
    subjectLabel: "What can we help with?",
    subjectPlaceholder: "e.g. Question about API limits",
    detailsLabel: "Details",
    detailsPlaceholder: "Tell us more about what you need help with...",
  },
];

function SendIcon() {
  return (
    <svg
      width="12"
      height="12"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M22 2L11 13 M22 2l-7 20-4-9-9-4z" />
    </svg>
  );
}

export default function SupportWindow({ onClose }: { onClose: () => void }) {
  const [category, setCategory] = useState<TicketCategory>("bug");
  const [subject, setSubject] = useState("");
  const [details, setDetails] = useState("");
  const [sending, setSending] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  useEffect(() => {
    if (!submitted) return;
    const t = setTimeout(() => {
      setSubmitted(false);
      setSubject("");
      setDetails("");
    }, CONFIRMATION_MS);
    return () => clearTimeout(t);
  }, [submitted]);

  const c = CATEGORIES.find((x) => x.id === category)!;
  const index = CATEGORIES.indexOf(c);
  const canSend = subject.trim() !== "" && details.trim() !== "" && !sending;

  const takeTour = () => {
    onClose();
    window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "world" } }));
    useGettingStartedStore.getState().openOverlay("tour");
  };
  const submit = () => {
    if (!canSend) return;
    setSending(true);
    submitTicket(category, subject.trim(), details.trim()).then(
      () => {
        if (!live.current) return;
        setSending(false);
        setSubmitted(true);
      },
      (e: unknown) => {
        console.error("[support] Ticket submission failed:", e);
        if (live.current) setSending(false);
      },
    );
  };

  return (
    <>
      <div className="support-backdrop" onClick={onClose} data-testid="support-backdrop" />
      <div className="support-panel" role="dialog" aria-label="Support" data-testid="support-window">
        <div className="support-header">
          <span className="support-dot" />
          <span className="support-heading">Support</span>
          <button type="button" className="support-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <p className="support-line">You can also tell any companion about an issue and they&apos;ll report it directly.</p>
        <button type="button" className="support-tour" onClick={takeTour}>
          Take the tour
        </button>
        {submitted ? (
          <div className="support-done" role="status">
            <span className="support-badge">
              <Icon name="check" size={20} stroke={2.4} />
            </span>
            <div style={{ fontSize: 14, fontWeight: 600 }}>Ticket submitted</div>
            <div style={{ fontSize: 12, color: "rgba(255,255,255,0.6)" }}>We&apos;ll get back to you at your account email.</div>
          </div>
        ) : (
          <>
            <div className="support-label">Category</div>
            <div className="support-tabs" role="tablist" aria-label="Category">
              {CATEGORIES.map((x) => (
                <button
                  key={x.id}
                  type="button"
                  role="tab"
                  aria-selected={x.id === category}
                  className={`support-tab${x.id === category ? " support-tab-on" : ""}`}
                  onClick={() => setCategory(x.id)}
                >
                  {x.id.toUpperCase()}
                </button>
              ))}
              <span className="support-underline" style={{ left: `${(index * 100) / 3}%`, width: `${100 / 3}%` }} />
            </div>
            <label className="support-field">
              <span className="support-label">{c.subjectLabel}</span>
              <input autoComplete="off" placeholder={c.subjectPlaceholder} value={subject} onChange={(e) => setSubject(e.target.value)} />
            </label>
            <label className="support-field support-field-grow">
              <span className="support-label">{c.detailsLabel}</span>
              <textarea placeholder={c.detailsPlaceholder} value={details} onChange={(e) => setDetails(e.target.value)} />
            </label>
            <button type="button" className="support-submit" disabled={!canSend} onClick={submit}>
              <SendIcon />
              {sending ? "Submitting..." : "Submit Ticket"}
            </button>
          </>
        )}
      </div>
    </>
  );
}
