// The tenant-branded sign-in page at "/login/:slug".
import { useEffect, useState, type FormEvent } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { brandingQuery, type Branding } from "../../queries/account";
import { LoadingScreen } from "../boot/LoadingScreen";
import { useAuthStore } from "../../state/auth";
import { PasswordField } from "./PasswordField";
import { brandedFailureSentence, readSignInReply, signIn } from "../../state/signIn";

export const NARROW_WINDOW_PX = 768;

export default function BrandedLoginPage() {
  const { slug } = useParams();
  const navigate = useNavigate();
  const login = useAuthStore((s) => s.login);
  const [branding, setBranding] = useState<Branding | null>(null);
  const [loading, setLoading] = useState(true);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!slug) {
      navigate("/login", { replace: true });
      return;
    }
    let live = true;
    setLoading(true);
    brandingQuery
      .fetch(slug)
      .then((b) => {
        if (!live) return;
        setBranding(b ?? {});
        setLoading(false);
      })
      .catch(() => live && navigate("/login", { replace: true }));
    return () => {
      live = false;
    };
  }, [slug, navigate]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    setBusy(true);
    try {
      const outcome = readSignInReply(await signIn({ email, password }));
      if (outcome.kind === "mfa-verify") navigate("/mfa/verify", { state: { mfaToken: outcome.mfaToken } });
      else if (outcome.kind === "mfa-setup") navigate("/mfa/setup", { state: { mfaToken: outcome.mfaToken } });
      else if (outcome.kind === "session") {
        login(outcome.jwt, outcome.refreshToken, outcome.user);
        navigate(window.innerWidth < NARROW_WINDOW_PX ? `/m/${encodeURIComponent(slug ?? "")}` : "/", { replace: true });
      }
    } catch (err) {
      setError(brandedFailureSentence(err, email));
    } finally {
      setBusy(false);
    }
  };

  if (loading || !branding) return <LoadingScreen />;
  const name = branding.org_name ?? "";
  return (
    <div className="branded-page">
      <form className="login-column" onSubmit={submit}>
        {branding.logo_url ? (
          <img className="branded-logo" src={branding.logo_url} alt={name} />
        ) : (
          <h1 className="branded-heading">{name}</h1>
        )}
        {branding.powered_by === true ? (
          <p className="powered-by">
            Powered by CORVU OS<sup>™</sup>
          </p>
        ) : null}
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
        <div className="field-pane">
          <PasswordField value={password} onChange={setPassword} required />
        </div>
        {error ? (
          <p className="branded-error" role="alert">
            {error}
          </p>
        ) : null}
        <button type="submit" className="branded-submit" disabled={busy}>
          {busy ? "Signing in..." : "Sign In"}
        </button>
        <Link className="login-link" to="/forgot-password">
          Forgot password?
        </Link>
      </form>
    </div>
  );
}
