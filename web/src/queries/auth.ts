// The cloud calls of the second-factor, password-recovery and e-mail-confirmation pages, each
// reply checked before a page uses it.
import { auth } from "../api/catalogue/account";
import { post } from "../api/catalogue/request";
import { ApiError, clearStoredJwt, getStoredJwt, setStoredJwt, userMessage } from "../api/client";
import { parse } from "../validation/shape";
import { userRecord, type CheckedUser } from "./account";

export { ApiError, userMessage };

export interface Session {
  jwt: string;
  refreshToken: string;
  user: CheckedUser;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** A session reply ({jwt, refresh_token, user}), or null when it is not one. */
export function parseSession(value: unknown): Session | null {
  const r = record(value);
  if (!r || typeof r.jwt !== "string" || r.jwt === "" || typeof r.refresh_token !== "string") return null;
  try {
    return { jwt: r.jwt, refreshToken: r.refresh_token, user: parse(userRecord, r.user, "user") };
  } catch {
    return null;
  }
}

export async function verifySecondFactor(mfaToken: string, code: string): Promise<Session> {
  const session = parseSession(await auth.mfaVerify<unknown>({ mfa_token: mfaToken, code }));
  if (!session) throw new Error("The sign-in reply carried no session.");
  return session;
}

export async function mailSecondFactorCode(mfaToken: string): Promise<void> {
  await auth.mfaEmailCode({ mfa_token: mfaToken });
}

export interface Enrolment {
  qrDataUri: string | null;
  secret: string;
}

export async function startEnrolment(): Promise<Enrolment> {
  const r = record(await auth.mfaSetup<unknown>());
  if (!r || typeof r.secret !== "string") throw new Error("The set-up reply carried no key.");
  const qr = typeof r.qr_data_uri === "string" && r.qr_data_uri.startsWith("data:image/") ? r.qr_data_uri : null;
  return { qrDataUri: qr, secret: r.secret };
}

export async function confirmEnrolment(code: string): Promise<string[]> {
  const r = record(await auth.mfaConfirm<unknown>({ code }));
  const codes = Array.isArray(r?.backup_codes) ? r.backup_codes.filter((c): c is string => typeof c === "string") : [];
  return codes;
}

/**
 * The enrolment requests carry the MFA token as their bearer token: it stands in `corvu_jwt`
 * while the set-up page is shown. `release` takes it out again unless another token replaced it.
 */
export const enrolmentToken = {
  hold(mfaToken: string): void {
    setStoredJwt(mfaToken);
  },
  release(mfaToken: string): void {
    if (getStoredJwt() === mfaToken) clearStoredJwt();
  },
};

export async function requestPasswordReset(email: string): Promise<void> {
  await auth.forgotPassword({ email });
}

/** Whether a reset link is still good; any failure counts as not. */
export async function resetLinkValid(token: string): Promise<boolean> {
  try {
    return record(await auth.verify<unknown>(token))?.valid === true;
  } catch {
    return false;
  }
}

export async function resetPassword(token: string, password: string, confirmation: string): Promise<void> {
  await auth.resetPassword({ token, password, password_confirmation: confirmation });
}

export async function checkEmailCode(code: string): Promise<void> {
  await post("/auth/verify-email", { code });
}

export async function resendEmailCode(): Promise<void> {
  await post("/auth/verify-email/resend");
}
