// The desktop sign-in page at "/login".
import { lazy, Suspense, useEffect, useState, type FormEvent } from "react";
import { Link, useNavigate } from "react-router";
import { PUBLIC_SITE_URL } from "../../config";
import { shellOpen } from "../../queries/desktop";
import { useWebglAllowed } from "../../state/webgl";
import { external } from "../boot/external";
import { GlyphButton } from "../../ui/GlyphButton";
import { StaticSeaBackdrop } from "../../ui/backdrops/StaticSeaBackdrop";
import type { SeaDepth } from "../../ui/backdrops/sea";
import { useAuthStore } from "../../state/auth";
import { PasswordField } from "./PasswordField";
import { desktopFailureSentence, deviceId, deviceName, readSignInReply, signIn } from "../../state/signIn";

// The sea is a backdrop, not the page: when its code cannot be loaded (a navigation that began
// meanwhile, as signing out does, aborts the load) the still sea stays instead of the crash screen.
const FlowWaveBackdrop = lazy(() =>
  import("../../ui/backdrops/FlowWaveBackdrop").catch(() => ({
    default: ({ depth }: { depth?: SeaDepth }) => <StaticSeaBackdrop depth={depth} />,
  })),
);

/**
 * True once the page has been painted: the live sea's 3-D engine is the biggest thing the sign-in
 * page loads, and fetched and compiled during the first frame it holds back the form's paint.
 */
function usePaintedOnce(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    // The frame callback runs before that frame paints; the task it queues runs after it.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
  return painted;
}

async function openCreateAccount(): Promise<void> {
  const url = `${PUBLIC_SITE_URL}/create-account`;
  try {
    await shellOpen(url);
  } catch {
    external.openWindow(url);
  }
}

export default function LoginPage() {
  const navigate = useNavigate();
  const login = useAuthStore((s) => s.login);
  const webglAllowed = useWebglAllowed();
  const painted = usePaintedOnce();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const shownError = error !== null;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    const noEmail = email.trim() === "";
    const noPassword = password === "";
    if (noEmail && noPassword) return setError("Enter your email and password.");
    if (noEmail) return setError("Enter your email.");
    if (noPassword) return setError("Enter your password.");
    setBusy(true);
    try {
      const reply = await signIn({ email, password, device_id: deviceId(), device_name: deviceName() });
      const outcome = readSignInReply(reply);
      if (outcome.kind === "mfa-verify") navigate("/mfa/verify", { state: { mfaToken: outcome.mfaToken } });
      else if (outcome.kind === "mfa-setup") navigate("/mfa/setup", { state: { mfaToken: outcome.mfaToken } });
      else if (outcome.kind === "session") {
        login(outcome.jwt, outcome.refreshToken, outcome.user);
        navigate(outcome.user.onboarding_complete === true ? "/" : "/onboarding", { replace: true });
      }
    } catch (err) {
      console.error("[login] Full error:", err);
      setError(desktopFailureSentence(err, email));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="login-page">
      {webglAllowed && painted ? (
        // The still sea shows until the page has painted, and while the live one's engine loads.
        <Suspense fallback={<StaticSeaBackdrop depth="far" />}>
          <FlowWaveBackdrop depth="far" />
        </Suspense>
      ) : (
        <StaticSeaBackdrop depth="far" />
      )}
      <form className="login-column" onSubmit={submit} noValidate>
        <h1 className="login-heading">
          CORVU_OS<sup>TM</sup>
        </h1>
        <p className="login-sub">Sign in to your world</p>
        <div className="field-pane">
          <div className="field-inner">
            <input
              name="email"
              type="email"
              placeholder="you@example.com"
              autoComplete="username"
              aria-label="Email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </div>
        </div>
        <div className="field-pane">
          <PasswordField value={password} onChange={setPassword} />
        </div>
        <GlyphButton type="submit" className="login-submit" busy={busy} busyLabel="Signing in…">
          Sign-In
        </GlyphButton>
        <Link className="login-link" to="/forgot-password">
          Forgot password?
        </Link>
        <p className="login-create">
          Don't have an account?{" "}
          <button type="button" className="link-button" onClick={() => void openCreateAccount()}>
            Create one
          </button>
        </p>
        <div className={`login-error ${error ? "shown" : ""}`} role="alert">
          {shownError ? (
            <>
              <svg
                className="alert-icon"
                width="16"
                height="16"
                viewBox="0 0 24 24"
                fill="none"
                stroke="currentColor"
                strokeWidth="2"
                aria-hidden="true"
              >
                <circle cx="12" cy="12" r="10" />
                <line x1="12" y1="8" x2="12" y2="12" />
                <line x1="12" y1="16" x2="12.01" y2="16" />
              </svg>
              <span>{error ?? ""}</span>
            </>
          ) : null}
        </div>
      </form>
    </div>
  );
}
