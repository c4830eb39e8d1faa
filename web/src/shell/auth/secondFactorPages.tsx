// The pages around sign-in: the second-factor check, enrolment of an authenticator app, and the
// two password-recovery pages. None of them is behind the guard.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import {
  confirmEnrolment,
  enrolmentToken,
  mailSecondFactorCode,
  requestPasswordReset,
  resetLinkValid,
  resetPassword,
  startEnrolment,
  userMessage,
  verifySecondFactor,
} from "../../queries/auth";
import { LoadingScreen } from "../boot/LoadingScreen";
import { useAuthStore } from "../../state/auth";
import { CODE_LENGTH, codeDigits } from "./codes";

const COPIED_MS = 2_000;

function mfaTokenOf(state: unknown): string | null {
  if (!state || typeof state !== "object") return null;
  const t = (state as Record<string, unknown>).mfaToken;
  return typeof t === "string" && t !== "" ? t : null;
}

// One column element for every stage of a page, so a change of stage does not replay its entrance.
function AuthColumn({ children, onSubmit }: { children: ReactNode; onSubmit?: (e: FormEvent) => void }) {
  return (
    <div className="auth-page">
      <form className="auth-column" onSubmit={onSubmit ?? ((e) => e.preventDefault())}>
        {children}
      </form>
    </div>
  );
}

function ShieldBadge() {
  return (
    <div className="mfa-badge" aria-hidden="true">
      <svg
        width="24"
        height="24"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" />
      </svg>
    </div>
  );
}

function Wordmark({ line }: { line: string }) {
  return (
    <>
      <h1 className="auth-wordmark">
        CORVU_OS<sup>TM</sup>
      </h1>
      <p className="auth-line">{line}</p>
    </>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="auth-error" role="alert">
      {text}
    </p>
  ) : null;
}

function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = useCallback((text: string) => {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }, []);
  return [copied, copy];
}

// ---------------------------------------------------------------- second-factor check

export function MfaVerifyPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const login = useAuthStore((s) => s.login);
  const mfaToken = mfaTokenOf(location.state);
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [backupMode, setBackupMode] = useState(false);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  useEffect(() => {
    if (!mfaToken) navigate("/login", { replace: true });
  }, [mfaToken, navigate]);

  useEffect(() => {
    field.current?.focus();
  }, [backupMode]);

  const check = async (text: string) => {
    const trimmed = text.trim();
    if (trimmed === "" || !mfaToken || running.current) return;
    running.current = true;
    setError(null);
    setVerifying(true);
    try {
      const session = await verifySecondFactor(mfaToken, trimmed);
      login(session.jwt, session.refreshToken, session.user);
      navigate(session.user.onboarding_complete === true ? "/" : "/onboarding", { replace: true });
    } catch (err) {
      setError(userMessage(err, "Invalid code. Try again."));
      setCode("");
      field.current?.focus();
    } finally {
      running.current = false;
      setVerifying(false);
    }
  };

  const onChange = (text: string) => {
    if (backupMode) {
      setCode(text);
      return;
    }
    const digits = codeDigits(text);
    setCode(digits);
    if (digits.length === CODE_LENGTH) void check(digits);
  };

  const toggleMode = () => {
    setBackupMode((m) => !m);
    setCode("");
    setError(null);
  };

  const mailCode = async () => {
    if (!mfaToken || sending || sent) return;
    setSending(true);
    try {
      await mailSecondFactorCode(mfaToken);
      setSent(true);
    } catch {
      setError("Failed to send email. Try again.");
    } finally {
      setSending(false);
    }
  };

  if (!mfaToken) return null;
  return (
    <AuthColumn
      onSubmit={(e) => {
        e.preventDefault();
        void check(code);
      }}
    >
      <ShieldBadge />
      <h1 className="auth-title">Two-Factor Authentication</h1>
      <p className="auth-line">{backupMode ? "Enter a backup code" : "Enter the 6-digit code from your authenticator app"}</p>
      <input
        ref={field}
        className="code-input"
        aria-label={backupMode ? "Backup code" : "Authentication code"}
        autoComplete="one-time-code"
        inputMode={backupMode ? "text" : "numeric"}
        placeholder={backupMode ? "Backup code" : "000000"}
        value={code}
        onChange={(e) => onChange(e.target.value)}
      />
      <ErrorLine text={error} />
      <button type="submit" className="auth-button" disabled={verifying || (!backupMode && code.length < CODE_LENGTH)}>
        {verifying ? "Verifying..." : "Verify"}
      </button>
      <div className="auth-aside">
        <button type="button" className="auth-text-button" onClick={toggleMode}>
          {backupMode ? "Use authenticator app" : "Use a backup code"}
        </button>
        <button type="button" className="auth-text-button" onClick={() => void mailCode()} disabled={sending || sent}>
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <rect x="2" y="4" width="20" height="16" rx="2" />
            <path d="m22 7-10 6L2 7" />
          </svg>
          {sent ? "Code sent — check your email" : sending ? "Sending..." : "Send code to email"}
        </button>
      </div>
    </AuthColumn>
  );
}

// ---------------------------------------------------------------- enrolment

type SetupStage = "qr" | "confirm" | "backup";

export function MfaSetupPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const mfaToken = mfaTokenOf(location.state);
  const [stage, setStage] = useState<SetupStage>("qr");
  const [qr, setQr] = useState<string | null>(null);
  const [secret, setSecret] = useState("");
  const [code, setCode] = useState("");
  const [codes, setCodes] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [saved, setSaved] = useState(false);
  const [copied, copy] = useCopied();
  const field = useRef<HTMLInputElement>(null);
  // The MFA token stands in `corvu_jwt` before the set-up request below (effects run in order).
  // Leaving the page any way (Done included) takes it out again, unless a real session has
  // replaced it by then.
  useEffect(() => {
    if (!mfaToken) return;
    enrolmentToken.hold(mfaToken);
    return () => enrolmentToken.release(mfaToken);
  }, [mfaToken]);

  useEffect(() => {
    let live = true;
    startEnrolment()
      .then((r) => {
        if (!live) return;
        setQr(r.qrDataUri);
        setSecret(r.secret);
      })
      .catch((err) => live && setError(userMessage(err, "Couldn't start two-factor setup. Try again.")));
    return () => {
      live = false;
    };
  }, []);

  const scanned = () => {
    setStage("confirm");
    setTimeout(() => field.current?.focus(), 100);
  };

  const confirm = async (e: FormEvent) => {
    e.preventDefault();
    if (code.length < CODE_LENGTH || confirming) return;
    setError(null);
    setConfirming(true);
    try {
      setCodes(await confirmEnrolment(code.trim()));
      setStage("backup");
    } catch (err) {
      setError(userMessage(err, "Invalid code. Try again."));
      setCode("");
      field.current?.focus();
    } finally {
      setConfirming(false);
    }
  };

  const done = () => {
    if (mfaToken) enrolmentToken.release(mfaToken);
    navigate("/login", { replace: true });
  };

  return (
    <AuthColumn onSubmit={stage === "confirm" ? confirm : undefined}>
      <ShieldBadge />
      <h1 className="auth-title">{stage === "backup" ? "Save Your Backup Codes" : "Set Up Two-Factor Authentication"}</h1>
      {stage === "qr" ? (
        <>
          <p className="auth-line">Scan this QR code with your authenticator app (Google Authenticator, Authy, 1Password)</p>
          {qr ? (
            <div className="qr-tile">
              <img src={qr} alt="MFA QR Code" width={192} height={192} />
            </div>
          ) : null}
          <div className="secret-row">
            <code className="secret-text" title={secret}>
              {secret}
            </code>
            <button
              type="button"
              className="icon-button"
              aria-label={copied ? "Copied" : "Copy the key"}
              onClick={() => copy(secret)}
              disabled={!secret}
            >
              {copied ? "✓" : <CopyIcon />}
            </button>
          </div>
          <button type="button" className="auth-button" onClick={scanned}>
            I've Scanned It
          </button>
        </>
      ) : null}
      {stage === "confirm" ? (
        <>
          <p className="auth-line">Enter the 6-digit code from your authenticator to confirm setup</p>
          <input
            ref={field}
            className="code-input"
            aria-label="Authentication code"
            autoComplete="one-time-code"
            inputMode="numeric"
            placeholder="000000"
            value={code}
            onChange={(e) => setCode(codeDigits(e.target.value))}
          />
          <ErrorLine text={error} />
          <button type="submit" className="auth-button" disabled={confirming || code.length < CODE_LENGTH}>
            {confirming ? "Verifying..." : "Confirm"}
          </button>
          <button type="button" className="auth-text-button centred" onClick={() => setStage("qr")}>
            Back to QR code
          </button>
        </>
      ) : null}
      {stage === "backup" ? (
        <>
          <p className="auth-line">Save these backup codes in a safe place. Each can only be used once.</p>
          <ul className="backup-grid" aria-label="Backup codes">
            {codes.map((c) => (
              <li key={c}>{c}</li>
            ))}
          </ul>
          <button type="button" className="auth-button subtle" onClick={() => copy(codes.join("\n"))}>
            {copied ? "✓ Copied!" : "Copy all codes"}
          </button>
          <label className="auth-check">
            <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
            I've saved these codes somewhere safe
          </label>
          <button type="button" className="auth-button" disabled={!saved} onClick={done}>
            Done
          </button>
        </>
      ) : null}
    </AuthColumn>
  );
}

function CopyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="9" y="9" width="13" height="13" rx="2" />
      <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
    </svg>
  );
}

// ---------------------------------------------------------------- password recovery

export function ForgotPasswordPage() {
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setSending(true);
    // The same answer whether the address is known or the request failed.
    await requestPasswordReset(email).catch(() => undefined);
    setSent(true);
    setSending(false);
  };

  if (sent) {
    return (
      <AuthColumn>
        <Wordmark line="Reset your password" />
        <div className="auth-panel" role="status">
          <p>If that email is registered, a password reset link has been sent.</p>
          <p className="auth-muted">The link expires in 12 hours.</p>
          <Link className="auth-accent-link" to="/login">
            Back to login
          </Link>
        </div>
      </AuthColumn>
    );
  }
  return (
    <AuthColumn onSubmit={submit}>
      <Wordmark line="Reset your password" />
      <div className="field-pane">
        <div className="field-inner">
          <input
            name="email"
            type="email"
            required
            placeholder="you@example.com"
            autoComplete="username"
            aria-label="Email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
        </div>
      </div>
      <button type="submit" className="auth-button" disabled={sending}>
        {sending ? "Sending..." : "Send reset link"}
      </button>
      <Link className="login-link" to="/login">
        Back to login
      </Link>
    </AuthColumn>
  );
}

function ClearTextField({
  label,
  value,
  onChange,
  autoComplete,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  autoComplete: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="field-pane">
      <div className="field-inner field-with-eye">
        <input
          type={shown ? "text" : "password"}
          required
          minLength={8}
          placeholder={label}
          aria-label={label}
          autoComplete={autoComplete}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className="eye-button"
          tabIndex={-1}
          aria-label={shown ? "Hide password" : "Show password"}
          onClick={() => setShown((s) => !s)}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
            <circle cx="12" cy="12" r="3" />
            {shown ? null : <line x1="3" y1="3" x2="21" y2="21" />}
          </svg>
        </button>
      </div>
    </div>
  );
}

export function ResetPasswordPage() {
  const { token } = useParams();
  const navigate = useNavigate();
  const [validity, setValidity] = useState<"unknown" | "valid" | "invalid">("unknown");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [resetting, setResetting] = useState(false);
  const [done, setDone] = useState(false);

  useEffect(() => {
    if (!token) {
      setValidity("invalid");
      return;
    }
    let live = true;
    setValidity("unknown");
    void resetLinkValid(token).then((ok) => live && setValidity(ok ? "valid" : "invalid"));
    return () => {
      live = false;
    };
  }, [token]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (password !== confirmation) return setError("Passwords don't match.");
    if (password.length < 8) return setError("Password must be at least 8 characters.");
    setResetting(true);
    try {
      await resetPassword(token ?? "", password, confirmation);
      setDone(true);
    } catch {
      setError("Reset failed. The link may have expired.");
    } finally {
      setResetting(false);
    }
  };

  if (validity === "unknown") return <LoadingScreen />;
  if (validity === "invalid") {
    return (
      <AuthColumn>
        <p className="auth-line">This reset link has expired or already been used.</p>
        <Link className="auth-accent-link underlined" to="/forgot-password">
          Request a new one
        </Link>
      </AuthColumn>
    );
  }
  if (done) {
    return (
      <AuthColumn>
        <Wordmark line="Password reset successfully." />
        <p className="auth-muted centred">You can now sign in with your new password.</p>
        <button type="button" className="auth-text-button accent underlined centred" onClick={() => navigate("/login")}>
          Go to login
        </button>
      </AuthColumn>
    );
  }
  return (
    <AuthColumn onSubmit={submit}>
      <Wordmark line="Set your new password" />
      <ClearTextField label="New password (10+ characters)" value={password} onChange={setPassword} autoComplete="new-password" />
      <ClearTextField label="Confirm new password" value={confirmation} onChange={setConfirmation} autoComplete="new-password" />
      <ErrorLine text={error} />
      <button type="submit" className="auth-button" disabled={resetting}>
        {resetting ? "Resetting..." : "Reset password"}
      </button>
    </AuthColumn>
  );
}
