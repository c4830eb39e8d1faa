// Second-factor and password-recovery pages are not built yet; each route says so plainly.
import { Link } from "react-router";
import { Placeholder } from "../ui/Placeholder";

const back = (
  <Link className="login-link" to="/login">
    Back to sign-in
  </Link>
);

export function MfaVerifyPage() {
  return <Placeholder title="Two-factor code">Entering a two-factor code is not available yet. {back}</Placeholder>;
}

export function MfaSetupPage() {
  return <Placeholder title="Two-factor set-up">Setting up two-factor sign-in is not available yet. {back}</Placeholder>;
}

export function ForgotPasswordPage() {
  return <Placeholder title="Reset your password">Password reset is not available yet. {back}</Placeholder>;
}

export function ResetPasswordPage() {
  return <Placeholder title="Choose a new password">Setting a new password is not available yet. {back}</Placeholder>;
}
