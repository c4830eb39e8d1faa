// Shown instead of every signed-in page while the e-mail address is unconfirmed. The full gate
// (resend, code entry) is not built yet.
import { useAuthStore } from "../../state/auth";

export default function VerifyEmailGate() {
  const email = useAuthStore((s) => s.user?.email);
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className="placeholder-page">
      <h1>Confirm your email</h1>
      <p>
        {email ? `We sent a confirmation link to ${email}.` : "Your email address is not confirmed yet."} Confirming from the app is not
        available yet.
      </p>
      <button type="button" className="pill pill-neutral" onClick={() => logout()}>
        Sign out
      </button>
    </div>
  );
}
