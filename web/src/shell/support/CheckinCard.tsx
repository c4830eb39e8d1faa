// Asks a signed-in user now and then how the product works for them: one to five stars and an
// optional remark. "Not now" puts it away for the rest of the browser session.
import { useEffect, useRef, useState } from "react";
import { checkinAnswered, sendCheckin } from "../../queries/support";
import { useAnalyticsConsentStore } from "../../state/analyticsConsent";
import { useAuthStore } from "../../state/auth";
import { useCornerPlace } from "../../state/cornerStack";
import { useFirstRunStore } from "../../state/firstRun";
import "./support.css";

export const CHECKIN_SNOOZE_KEY = "corvu_checkin_snoozed";
export const THANKS_MS = 3_200;
const TITLE = "How is Corvu working for you?";

function snoozed(): boolean {
  try {
    return sessionStorage.getItem(CHECKIN_SNOOZE_KEY) === "1";
  } catch {
    return false;
  }
}

export const starLabel = (n: number) => `${n} star${n > 1 ? "s" : ""}`;

function Star({ filled }: { filled: boolean }) {
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      strokeWidth="1.6"
      aria-hidden="true"
    >
      <path d="M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8 6.6 19.7l1.1-6.1L3.2 9.4l6.1-.8z" />
    </svg>
  );
}

export default function CheckinCard() {
  const user = useAuthStore((s) => s.user);
  const noticeOpen = useAnalyticsConsentStore((s) => s.noticeOpen);
  const firstRunShowing = useFirstRunStore((s) => s.owns && !s.done);
  const [shown, setShown] = useState(false);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const [rating, setRating] = useState(0);
  const [hovered, setHovered] = useState(0);
  const [remark, setRemark] = useState("");
  const [phase, setPhase] = useState<"ask" | "sending" | "thanks">("ask");
  const asked = useRef(0);

  useEffect(() => {
    if (!user || snoozed()) return;
    const ticket = ++asked.current;
    checkinAnswered().then(
      (answered) => {
        if (ticket === asked.current && !answered) setShown(true);
      },
      () => undefined,
    );
  }, [user]);

  useEffect(() => {
    if (phase !== "thanks") return;
    const t = setTimeout(() => setShown(false), THANKS_MS);
    return () => clearTimeout(t);
  }, [phase]);

  const showing = shown && !noticeOpen && !firstRunShowing;
  const place = useCornerPlace("checkin", cardRef, showing);
  if (!showing) return null;

  const snooze = () => {
    try {
      sessionStorage.setItem(CHECKIN_SNOOZE_KEY, "1");
    } catch {
      /* it may ask again next load */
    }
    setShown(false);
  };
  const send = () => {
    if (rating === 0 || phase !== "ask") return;
    setPhase("sending");
    sendCheckin(rating, remark.trim()).then(
      () => setPhase("thanks"),
      () => setPhase("ask"),
    );
  };
  const lit = hovered || rating;

  return (
    <div
      ref={cardRef}
      className="checkin-card"
      role="dialog"
      aria-label={TITLE}
      aria-hidden={place.waiting || undefined}
      data-testid="checkin-card"
      style={{ bottom: place.bottom, visibility: place.waiting ? "hidden" : undefined }}
    >
      {phase === "thanks" ? (
        <div className="checkin-thanks">Thank you.</div>
      ) : (
        <>
          <div className="checkin-title">
            <span>{TITLE}</span>
            <button type="button" className="support-close" aria-label="Not now" onClick={snooze}>
              ✕
            </button>
          </div>
          <div className="checkin-stars" onMouseLeave={() => setHovered(0)}>
            {[1, 2, 3, 4, 5].map((n) => (
              <button
                key={n}
                type="button"
                className={`checkin-star${n <= lit ? " checkin-star-on" : ""}`}
                aria-label={starLabel(n)}
                aria-pressed={rating === n}
                onMouseEnter={() => setHovered(n)}
                onClick={() => setRating(n)}
              >
                <Star filled={n <= lit} />
              </button>
            ))}
          </div>
          {rating > 0 && (
            <div className="checkin-more">
              <textarea
                rows={2}
                maxLength={2000}
                placeholder="Anything you'd change? (optional)"
                value={remark}
                onChange={(e) => setRemark(e.target.value)}
              />
              <button type="button" className="checkin-send" disabled={phase === "sending"} onClick={send}>
                {phase === "sending" ? "Sending…" : "Send"}
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
