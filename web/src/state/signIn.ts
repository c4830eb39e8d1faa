// What both sign-in pages share: the request, the reply's three outcomes and the failure sentences.
import { auth } from "../api/catalogue/account";
import { ApiError, userMessage } from "../api/client";
import { isDesktopApp } from "../native/ipc";
import type { UserRecord } from "./auth";

export const DEVICE_ID_KEY = "corvu_device_id";

export interface SignInReply {
  mfa_required?: boolean;
  mfa_setup_required?: boolean;
  mfa_token?: string;
  jwt?: string;
  refresh_token?: string;
  user?: UserRecord;
}

export type SignInOutcome =
  | { kind: "mfa-verify"; mfaToken: string }
  | { kind: "mfa-setup"; mfaToken: string }
  | { kind: "session"; jwt: string; refreshToken: string; user: UserRecord }
  | { kind: "nothing" };

export function readSignInReply(reply: SignInReply | undefined | null): SignInOutcome {
  if (!reply) return { kind: "nothing" };
  if (reply.mfa_required === true) return { kind: "mfa-verify", mfaToken: String(reply.mfa_token ?? "") };
  if (reply.mfa_setup_required === true) return { kind: "mfa-setup", mfaToken: String(reply.mfa_token ?? "") };
  if (typeof reply.jwt === "string" && typeof reply.refresh_token === "string" && reply.user && typeof reply.user === "object") {
    return { kind: "session", jwt: reply.jwt, refreshToken: reply.refresh_token, user: reply.user };
  }
  return { kind: "nothing" };
}

/** This installation's id at the cloud, made on first use and kept across sign-outs. */
export function deviceId(): string {
  try {
    const existing = localStorage.getItem(DEVICE_ID_KEY);
    if (existing) return existing;
    const made = crypto.randomUUID();
    localStorage.setItem(DEVICE_ID_KEY, made);
    return made;
  } catch {
    return crypto.randomUUID();
  }
}

export function deviceName(): string {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return isDesktopApp() || /\bCorvuOS\b/.test(ua) ? "Corvu OS Desktop" : "Browser";
}

export function signIn(record: Record<string, unknown>): Promise<SignInReply | undefined> {
  return auth.login<SignInReply | undefined>(record);
}

export const PASSWORD_NOT_SET = "Your account needs a password. Check your email for a reset link.";
export const TOO_MANY = "Too many attempts. Try again later.";
export const INVALID = "Invalid email or password.";
export const CANNOT_REACH = "Cannot reach server. Check your internet connection.";

function errorText(error: unknown, nonErrorText: string): string {
  return error instanceof Error ? error.message : nonErrorText;
}

/** Starts the reset mail for an account without a password; its outcome is never shown. */
function requestReset(email: string): void {
  void auth.forgotPassword({ email }).catch(() => undefined);
}

// Chromium says "Failed to fetch", Gecko "NetworkError…", WebKit (the desktop window) "Load failed".
function isNetworkFailure(error: unknown, text: string): boolean {
  if (text.includes("Failed to fetch") || text.includes("NetworkError") || text.includes("fetch")) return true;
  return error instanceof TypeError && /load failed|could not connect|network/i.test(text);
}

// A cloud reply's status says what went wrong; its body is the server's text and may hold any
// word ("Invalid …" in a 503, "fetch" in a 500), so the body is read only for the one code that
// names the cause. The words tested in the message are for failures that carry no status.
function statusSentence(error: ApiError, email: string, otherwise: () => string): string {
  if (error.body.includes("password_not_set")) {
    requestReset(email);
    return PASSWORD_NOT_SET;
  }
  if (error.status === 429) return TOO_MANY;
  if (error.status === 401) return INVALID;
  return otherwise();
}

export function desktopFailureSentence(error: unknown, email: string): string {
  if (error instanceof ApiError) return statusSentence(error, email, () => userMessage(error, "Couldn't sign you in. Try again."));
  const text = errorText(error, String(error));
  if (text.includes("password_not_set")) {
    requestReset(email);
    return PASSWORD_NOT_SET;
  }
  if (text.includes("429")) return TOO_MANY;
  if (isNetworkFailure(error, text)) return CANNOT_REACH;
  if (text.includes("401") || text.includes("Invalid")) return INVALID;
  return userMessage(error, "Couldn't sign you in. Try again.");
}

export function brandedFailureSentence(error: unknown, email: string): string {
  // A server fault or an unreachable server is not a wrong password.
  if (error instanceof ApiError) return statusSentence(error, email, () => (error.status >= 500 ? userMessage(error) : INVALID));
  const text = errorText(error, "Invalid email or password");
  if (text.includes("password_not_set")) {
    requestReset(email);
    return PASSWORD_NOT_SET;
  }
  if (text.includes("429")) return TOO_MANY;
  if (isNetworkFailure(error, text)) return CANNOT_REACH;
  return INVALID;
}
