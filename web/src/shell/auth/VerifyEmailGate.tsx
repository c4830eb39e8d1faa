// Shown instead of every signed-in page while the e-mail address is unconfirmed: the mailed
// six-digit code opens the world; a fresh code at most every 30 s; a way out for a wrong address.
import { useEffect, useRef, useState } from "react";
import { ApiError, checkEmailCode, resendEmailCode } from "../../queries/auth";
import { CODE_LENGTH, codeDigits } from "./codes";
import { useAuthStore } from "../../state/auth";

export const RESEND_COOLDOWN_MS = 30_000;
const CHECK_FAILED = "Couldn't check that code — try again in a moment.";
const RESEND_FAILED = "Couldn't send a new code — try again in a moment.";

/** The sentence for a refused check, or null when the refusal carries none this page knows. */
export function refusalSentence(error: unknown): string | null {
  if (!(error instanceof ApiError)) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(error.body);
  } catch {
    return null;
  }
  const outer = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : null;
  const inner = outer && outer.detail && typeof outer.detail === "object" ? (outer.detail as Record<string, unknown>) : outer;
  if (!inner) return null;
  if (inner.error === "code_expired") return "That code has expired — send a fresh one below.";
  if (inner.error === "invalid_code") {
    const n = inner.attempts_left;
    if (typeof n === "number" && n > 0) return `That code doesn't match — ${n} ${n === 1 ? "try" : "tries"} left.`;
    return "That code doesn't match.";
  }
  return null;
}

type ResendState = "idle" | "sending" | "sent";

export default function VerifyEmailGate() {
  const email = useAuthStore((s) => s.user?.email);
  const logout = useAuthStore((s) => s.logout);
  const [code, setCode] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [resend, setResend] = useState<ResendState>("idle");
  const cooldownEnd = useRef(0);
  const field = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  useEffect(() => field.current?.focus(), []);

  const complete = code.length === CODE_LENGTH;

  const check = async () => {
    if (running.current || !complete) return;
    running.current = true;
    setChecking(true);
    setError(null);
    try {
      await checkEmailCode(code);
      const user = useAuthStore.getState().user;
      if (user) useAuthStore.getState().setUser({ ...user, email_verified: true });
    } catch (err) {
      setError(refusalSentence(err) ?? CHECK_FAILED);
    } finally {
      running.current = false;
      setChecking(false);
    }
  };

  const sendAgain = async () => {
    if (resend === "sending" || Date.now() < cooldownEnd.current) return;
    setResend("sending");
    setError(null);
    try {
      await resendEmailCode();
      cooldownEnd.current = Date.now() + RESEND_COOLDOWN_MS;
      setResend("sent");
    } catch {
      setResend("idle");
      setError(RESEND_FAILED);
    }
  };

  return (
    <div className="gate-page">
      <div className="gate-card" role="dialog" aria-labelledby="gate-title">
        <div className="gate-head">
          <svg
            width="16"
            height="16"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="M22 13V6a2 2 0 0 0-2-2H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h9" />
            <path d="m22 7-10 6L2 7" />
            <path d="m16 19 2 2 4-4" />
          </svg>
          <span id="gate-title">Confirm your email</span>
        </div>
        <p className="gate-text">
          We sent a 6-digit code to <strong>{email ?? "your address"}</strong>. Enter it here and your world opens.
        </p>
        <input
          ref={field}
          className={`gate-code ${error ? "has-error" : ""} ${complete ? "complete" : ""}`}
          aria-label="6-digit confirmation code"
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="000000"
          maxLength={CODE_LENGTH}
          value={code}
          onChange={(e) => setCode(codeDigits(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void check();
            }
          }}
        />
        {error ? (
          <p className="gate-error" role="alert">
            {error}
          </p>
        ) : null}
        <button type="button" className="gate-confirm" disabled={!complete || checking} onClick={() => void check()}>
          {checking ? (
            <>
              <span className="gate-spinner" aria-hidden="true" />
              Checking…
            </>
          ) : (
            "Confirm"
          )}
        </button>
        <div className="gate-foot">
          <button type="button" className="gate-link warm" disabled={resend === "sending"} onClick={() => void sendAgain()}>
            {resend === "sending" ? "Sending…" : resend === "sent" ? "Sent — check your inbox" : "Resend the code"}
          </button>
          <button type="button" className="gate-link" onClick={() => logout()}>
            Wrong email? Sign out
          </button>
        </div>
      </div>
    </div>
  );
}
