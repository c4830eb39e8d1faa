// Sign-in, sessions and the account's own records: login with the second factor, refresh with
// rotation, sign-out, password reset, e-mail verification, the profile and preferences.
import { createHash, randomBytes, randomInt } from "node:crypto";
import { Accounts, EDITABLE_PROFILE_KEYS, checkPassword, hashPassword, userRecord, type Account } from "./accounts.js";
import { signJwt, verifyJwt } from "./jwt.js";
import { route, type RequestContext, type Route, type RouteResult } from "./router.js";
import { newTotpSecret, totpMatches } from "./totp.js";

export const ACCESS_TTL_SEC = 3600;
export const REFRESH_TTL_MS = 30 * 24 * 3600 * 1000;
/** A just-rotated refresh token still redeems for this long: windows refreshing at once share it. */
export const ROTATION_GRACE_MS = 30_000;
export const MFA_TOKEN_TTL_SEC = 300;
export const RESET_TTL_MS = 3600 * 1000;
export const LOGIN_WINDOW_MS = 5 * 60 * 1000;
export const LOGIN_MAX_FAILURES = 10;
export const MIN_PASSWORD = 10;
export const EMAIL_CODE_TTL_MS = 10 * 60 * 1000;
export const VERIFY_ATTEMPTS = 5;
/** Wrong second-factor codes one sign-in may try before it must start over. */
export const MFA_ATTEMPTS = 5;

export interface OutboxMail {
  to: string;
  kind: "password-reset" | "mfa-code" | "verify-email";
  secret: string;
  at_ms: number;
}

interface RefreshEntry {
  userId: string;
  family: string;
  expiresAt: number;
  usedAt: number | null;
  successor: string | null;
  revoked: boolean;
}

export interface AuthSnapshot {
  key: string;
  accounts: Account[];
  refresh_tokens: Record<string, RefreshEntry>;
  generations: Record<string, number>;
  backup_codes: Record<string, string[]>;
  branding: Record<string, Branding>;
}

interface Branding {
  org_name: string;
  logo_url?: string;
  powered_by: boolean;
}

function sha256(text: string): string {
  return createHash("sha256").update(text).digest("hex");
}

function opaqueToken(): string {
  return randomBytes(32).toString("base64url");
}

function sixDigits(): string {
  return String(randomInt(0, 1_000_000)).padStart(6, "0");
}

const fail = (status: number, detail: unknown): RouteResult => ({ status, body: { detail } });

function bodyOf(ctx: RequestContext): Record<string, unknown> {
  const b = ctx.body;
  return b && typeof b === "object" && !Array.isArray(b) ? (b as Record<string, unknown>) : {};
}

function str(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

function bearer(ctx: RequestContext): string | null {
  const h = ctx.headers.authorization;
  if (typeof h !== "string") return null;
  const m = /^Bearer\s+(.+)$/i.exec(h.trim());
  return m ? m[1]!.trim() : null;
}

export class AuthService {
  readonly accounts: Accounts;
  readonly outbox: OutboxMail[] = [];
  readonly branding = new Map<string, Branding>();
  private key = randomBytes(32);
  private refreshTokens = new Map<string, RefreshEntry>();
  private failures = new Map<string, number[]>();
  private resets = new Map<string, { userId: string; expiresAt: number; used: boolean }>();
  private mfaCodes = new Map<string, { code: string; expiresAt: number }>();
  private pendingTotp = new Map<string, string>();
  private backupCodes = new Map<string, Set<string>>();
  private verifyCodes = new Map<string, { code: string; expiresAt: number; attemptsLeft: number }>();
  private mfaFailures = new Map<string, number>();
  /** Per account, bumped by "sign out everywhere": access tokens of an older generation are refused. */
  private generations = new Map<string, number>();

  constructor(
    readonly now: () => number,
    readonly accessTtlSec = ACCESS_TTL_SEC,
  ) {
    this.accounts = new Accounts(now);
  }

  /** What survives a restart: accounts, the signing key, live refresh tokens and the account generations. */
  snapshot(): AuthSnapshot {
    return {
      key: this.key.toString("base64"),
      accounts: this.accounts.all(),
      refresh_tokens: Object.fromEntries(this.refreshTokens),
      generations: Object.fromEntries(this.generations),
      backup_codes: Object.fromEntries([...this.backupCodes].map(([id, codes]) => [id, [...codes]])),
      branding: Object.fromEntries(this.branding),
    };
  }

  restore(s: AuthSnapshot): void {
    this.reset();
    const key = Buffer.from(String(s.key ?? ""), "base64");
    if (key.length === 32) this.key = key;
    this.accounts.load(Array.isArray(s.accounts) ? s.accounts : []);
    const now = this.now();
    for (const [hash, e] of Object.entries(s.refresh_tokens ?? {})) if (e && e.expiresAt > now) this.refreshTokens.set(hash, e);
    for (const [id, g] of Object.entries(s.generations ?? {})) if (Number.isInteger(g)) this.generations.set(id, g);
    for (const [id, codes] of Object.entries(s.backup_codes ?? {})) if (Array.isArray(codes)) this.backupCodes.set(id, new Set(codes));
    for (const [slug, b] of Object.entries(s.branding ?? {})) this.branding.set(slug, b);
  }

  reset(): void {
    this.accounts.clear();
    this.outbox.length = 0;
    this.branding.clear();
    this.refreshTokens.clear();
    this.failures.clear();
    this.resets.clear();
    this.mfaCodes.clear();
    this.pendingTotp.clear();
    this.backupCodes.clear();
    this.verifyCodes.clear();
    this.mfaFailures.clear();
    this.generations.clear();
    this.key = randomBytes(32);
  }

  // ------------------------------------------------------------ tokens

  accessToken(a: Account): string {
    const iat = Math.floor(this.now() / 1000);
    return signJwt(
      { sub: a.id, typ: "access", email: a.email, tenant_type: a.tenantType, org_slug: a.orgSlug, gen: this.generations.get(a.id) ?? 0, iat, exp: iat + this.accessTtlSec },
      this.key,
    );
  }

  private mfaToken(a: Account): string {
    const iat = Math.floor(this.now() / 1000);
    return signJwt({ sub: a.id, typ: "mfa", iat, exp: iat + MFA_TOKEN_TTL_SEC }, this.key);
  }

  private claims(token: string | null, typ: string): Record<string, unknown> | null {
    if (!token) return null;
    const p = verifyJwt(token, this.key, this.now());
    return p && p.typ === typ && typeof p.sub === "string" ? p : null;
  }

  /** The user id of a valid access token, else null. */
  userIdFor(token: string | null): string | null {
    const p = this.claims(token, "access");
    const id = p?.sub as string | undefined;
    if (!id || !this.accounts.get(id)) return null;
    return (p?.gen ?? 0) === (this.generations.get(id) ?? 0) ? id : null;
  }

  private issueRefresh(userId: string, family: string = opaqueToken()): string {
    const token = opaqueToken();
    this.refreshTokens.set(sha256(token), { userId, family, expiresAt: this.now() + REFRESH_TTL_MS, usedAt: null, successor: null, revoked: false });
    return token;
  }

  session(a: Account): Record<string, unknown> {
    return { jwt: this.accessToken(a), refresh_token: this.issueRefresh(a.id), user: userRecord(a) };
  }

  private revokeFamily(family: string): void {
    for (const e of this.refreshTokens.values()) if (e.family === family) e.revoked = true;
  }

  private revokeUser(userId: string): void {
    for (const e of this.refreshTokens.values()) if (e.userId === userId) e.revoked = true;
  }

  /** Redeems a refresh token for a new pair; the old one keeps redeeming for the grace period. */
  refresh(token: string): RouteResult {
    const entry = this.refreshTokens.get(sha256(token));
    const now = this.now();
    if (!entry || entry.revoked) return fail(401, "Your session has ended. Sign in again.");
    if (entry.expiresAt <= now) return fail(401, "Your session has expired. Sign in again.");
    const account = this.accounts.get(entry.userId);
    if (!account) return fail(401, "Your session has ended. Sign in again.");
    if (entry.usedAt !== null) {
      if (now - entry.usedAt <= ROTATION_GRACE_MS && entry.successor) {
        const next = this.refreshTokens.get(sha256(entry.successor));
        if (next && !next.revoked) return { status: 200, body: { jwt: this.accessToken(account), refresh_token: entry.successor } };
      }
      // Reuse long after rotation: the token may have leaked, so the whole chain ends.
      this.revokeFamily(entry.family);
      return fail(401, "Your session has ended. Sign in again.");
    }
    const successor = this.issueRefresh(entry.userId, entry.family);
    entry.usedAt = now;
    entry.successor = successor;
    return { status: 200, body: { jwt: this.accessToken(account), refresh_token: successor } };
  }

  // ------------------------------------------------------------ routes

  routes(): Route[] {
    const pub = { public: true };
    return [
      route("POST", "/api/auth/login", (ctx) => this.login(ctx), pub),
      route("POST", "/api/auth/signup", (ctx) => this.signup(ctx), pub),
      route("POST", "/api/auth/refresh", (ctx) => {
        const token = str(bodyOf(ctx).refresh_token);
        return token ? this.refresh(token) : fail(401, "A refresh token is required.");
      }, pub),
      route("POST", "/api/auth/logout", (ctx) => {
        const token = str(bodyOf(ctx).refresh_token);
        const entry = token ? this.refreshTokens.get(sha256(token)) : undefined;
        if (entry) this.revokeFamily(entry.family);
        return { status: 200, body: { ok: true } };
      }, pub),
      // Ends every session of the account: refresh tokens and the access tokens already handed out.
      route("POST", "/api/auth/revoke-all-devices", (ctx) => {
        const id = ctx.userId;
        if (!id) return fail(401, "Sign in first.");
        this.revokeUser(id);
        this.generations.set(id, (this.generations.get(id) ?? 0) + 1);
        return { status: 200, body: { ok: true } };
      }),
      route("POST", "/api/auth/forgot-password", (ctx) => this.forgotPassword(ctx), pub),
      route("GET", "/api/auth/verify/:token", (ctx) => {
        const r = this.resets.get(sha256(ctx.params.token ?? ""));
        return { status: 200, body: { valid: !!r && !r.used && r.expiresAt > this.now() } };
      }, pub),
      route("POST", "/api/auth/reset-password", (ctx) => this.resetPassword(ctx), pub),
      route("POST", "/api/auth/change-password", (ctx) => this.changePassword(ctx)),
      route("GET", "/api/auth/branding/:slug", (ctx) => {
        const b = this.branding.get((ctx.params.slug ?? "").toLowerCase());
        return b ? { status: 200, body: b } : fail(404, "No organisation uses that sign-in address.");
      }, pub),
      route("POST", "/api/auth/mfa/verify", (ctx) => this.mfaVerify(ctx), pub),
      route("POST", "/api/auth/mfa/email-code", (ctx) => this.mfaEmailCode(ctx), pub),
      route("POST", "/api/auth/mfa/setup", (ctx) => this.mfaSetup(ctx), pub),
      route("POST", "/api/auth/mfa/confirm", (ctx) => this.mfaConfirm(ctx), pub),
      route("POST", "/api/auth/mfa/disable", (ctx) => this.mfaDisable(ctx)),
      route("POST", "/api/auth/verify-email", (ctx) => this.verifyEmail(ctx)),
      route("POST", "/api/auth/verify-email/resend", (ctx) => this.resendVerification(ctx)),
      route("GET", "/api/user/profile", (ctx) => this.withUser(ctx, (a) => ({ status: 200, body: { user: userRecord(a) } }))),
      route("PATCH", "/api/user/profile", (ctx) =>
        this.withUser(ctx, (a) => {
          for (const [k, v] of Object.entries(bodyOf(ctx))) {
            if (!EDITABLE_PROFILE_KEYS.has(k)) continue;
            if (k === "name" && typeof v === "string") a.name = v;
            else if (k === "onboarding_complete" && typeof v === "boolean") a.onboardingComplete = v;
            else if (k === "inference_mode" && (v === "claude_code" || v === "all_api")) a.inferenceMode = v;
            else if (k === "avatar_url" && (typeof v === "string" || v === null)) a.avatarUrl = v;
            else a.extra[k] = v;
          }
          return { status: 200, body: { user: userRecord(a) } };
        }),
      ),
    ];
  }

  /** Preferences, unless a family module serves them. */
  preferenceRoutes(): Route[] {
    return [
      route("GET", "/api/user/preferences", (ctx) => this.withUser(ctx, (a) => ({ status: 200, body: { ...a.preferences } }))),
      route("PATCH", "/api/user/preferences", (ctx) =>
        this.withUser(ctx, (a) => {
          Object.assign(a.preferences, bodyOf(ctx));
          return { status: 200, body: { ...a.preferences } };
        }),
      ),
    ];
  }

  private withUser(ctx: RequestContext, fn: (a: Account) => RouteResult): RouteResult {
    const a = ctx.userId ? this.accounts.get(ctx.userId) : undefined;
    return a ? fn(a) : fail(401, "Sign in first.");
  }

  private loginLimited(email: string): boolean {
    const now = this.now();
    const recent = (this.failures.get(email) ?? []).filter((t) => now - t < LOGIN_WINDOW_MS);
    this.failures.set(email, recent);
    return recent.length >= LOGIN_MAX_FAILURES;
  }

  private noteFailure(email: string): void {
    const list = this.failures.get(email) ?? [];
    list.push(this.now());
    this.failures.set(email, list);
  }

  private async login(ctx: RequestContext): Promise<RouteResult> {
    const b = bodyOf(ctx);
    const email = str(b.email)?.trim() ?? "";
    const password = str(b.password) ?? "";
    if (email === "" || password === "") return fail(422, "Enter your email and password.");
    const key = email.toLowerCase();
    if (this.loginLimited(key)) return fail(429, "Too many attempts. Try again later.");
    const account = this.accounts.findByEmail(email);
    if (account && account.passwordHash === null) {
      return fail(401, { code: "password_not_set", message: "This account has no password yet." });
    }
    if (!account || !(await checkPassword(password, account.passwordHash))) {
      this.noteFailure(key);
      return fail(401, "Invalid email or password.");
    }
    this.failures.delete(key);
    if (account.mfa === "on") return { status: 200, body: { mfa_required: true, mfa_token: this.mfaToken(account) } };
    if (account.mfa === "setup") return { status: 200, body: { mfa_setup_required: true, mfa_token: this.mfaToken(account) } };
    return { status: 200, body: this.session(account) };
  }

  private async signup(ctx: RequestContext): Promise<RouteResult> {
    const b = bodyOf(ctx);
    const email = str(b.email)?.trim() ?? "";
    const password = str(b.password) ?? "";
    if (!/^[^@\s]+@[^@\s]+$/.test(email)) return fail(422, "Enter a valid email address.");
    if (password.length < MIN_PASSWORD) return fail(422, `Use at least ${MIN_PASSWORD} characters for the password.`);
    if (this.accounts.findByEmail(email)) return fail(409, "An account with that email already exists.");
    const account = await this.accounts.create({
      email,
      password,
      name: str(b.name) ?? undefined,
      email_verified: false,
      onboarding_complete: false,
    });
    this.sendVerification(account);
    return { status: 201, body: this.session(account) };
  }

  private forgotPassword(ctx: RequestContext): RouteResult {
    const email = str(bodyOf(ctx).email)?.trim() ?? "";
    const account = email ? this.accounts.findByEmail(email) : undefined;
    if (account) {
      const token = opaqueToken();
      this.resets.set(sha256(token), { userId: account.id, expiresAt: this.now() + RESET_TTL_MS, used: false });
      this.outbox.push({ to: account.email, kind: "password-reset", secret: token, at_ms: this.now() });
    }
    // The same answer either way, so the endpoint does not tell which addresses have accounts.
    return { status: 200, body: { message: "If that account exists, a reset link is on its way." } };
  }

  private async resetPassword(ctx: RequestContext): Promise<RouteResult> {
    const b = bodyOf(ctx);
    const token = str(b.token) ?? "";
    const password = str(b.password) ?? "";
    const confirmation = str(b.password_confirmation) ?? "";
    const r = this.resets.get(sha256(token));
    if (!r || r.used || r.expiresAt <= this.now()) return fail(400, "This reset link has expired or already been used.");
    if (password !== confirmation) return fail(422, "The passwords don't match.");
    if (password.length < MIN_PASSWORD) return fail(422, `Use at least ${MIN_PASSWORD} characters for the password.`);
    const account = this.accounts.get(r.userId);
    if (!account) return fail(400, "This reset link has expired or already been used.");
    account.passwordHash = await hashPassword(password);
    r.used = true;
    this.revokeUser(account.id);
    return { status: 200, body: { message: "Password reset." } };
  }

  private async changePassword(ctx: RequestContext): Promise<RouteResult> {
    const a = ctx.userId ? this.accounts.get(ctx.userId) : undefined;
    if (!a) return fail(401, "Sign in first.");
    const b = bodyOf(ctx);
    const current = str(b.current_password) ?? "";
    const next = str(b.new_password) ?? "";
    if (a.passwordHash !== null && !(await checkPassword(current, a.passwordHash))) return fail(400, "The current password is not right.");
    if (next.length < MIN_PASSWORD) return fail(422, `Use at least ${MIN_PASSWORD} characters for the password.`);
    a.passwordHash = await hashPassword(next);
    return { status: 200, body: { message: "Password changed." } };
  }

  private mfaAccount(token: string | null): Account | null {
    const p = this.claims(token, "mfa");
    return p ? (this.accounts.get(p.sub as string) ?? null) : null;
  }

  /** The account behind an MFA token or an access token sent as bearer (enrolment from either). */
  private enrollingAccount(ctx: RequestContext): Account | null {
    const token = bearer(ctx);
    const viaMfa = this.mfaAccount(token);
    if (viaMfa) return viaMfa;
    const id = this.userIdFor(token);
    return id ? (this.accounts.get(id) ?? null) : null;
  }

  private mfaVerify(ctx: RequestContext): RouteResult {
    const b = bodyOf(ctx);
    const mfaToken = str(b.mfa_token);
    const account = this.mfaAccount(mfaToken);
    if (!account) return fail(401, "This sign-in has expired. Start again.");
    const attemptKey = sha256(mfaToken ?? "");
    if ((this.mfaFailures.get(attemptKey) ?? 0) >= MFA_ATTEMPTS) return fail(401, "Too many wrong codes. Sign in again.");
    const code = (str(b.code) ?? "").trim();
    const mailed = this.mfaCodes.get(account.id);
    const backups = this.backupCodes.get(account.id);
    let ok = false;
    if (account.totpSecret && /^\d{6}$/.test(code) && totpMatches(account.totpSecret, code, this.now())) ok = true;
    else if (mailed && mailed.code === code && mailed.expiresAt > this.now()) {
      this.mfaCodes.delete(account.id);
      ok = true;
    } else if (backups?.has(code)) {
      backups.delete(code);
      ok = true;
    }
    if (ok) return { status: 200, body: this.session(account) };
    this.mfaFailures.set(attemptKey, (this.mfaFailures.get(attemptKey) ?? 0) + 1);
    return fail(400, "Invalid code. Try again.");
  }

  private mfaEmailCode(ctx: RequestContext): RouteResult {
    const account = this.mfaAccount(str(bodyOf(ctx).mfa_token));
    if (!account) return fail(401, "This sign-in has expired. Start again.");
    const code = sixDigits();
    this.mfaCodes.set(account.id, { code, expiresAt: this.now() + EMAIL_CODE_TTL_MS });
    this.outbox.push({ to: account.email, kind: "mfa-code", secret: code, at_ms: this.now() });
    return { status: 200, body: { sent: true } };
  }

  private mfaSetup(ctx: RequestContext): RouteResult {
    const account = this.enrollingAccount(ctx);
    if (!account) return fail(401, "Sign in first.");
    const secret = newTotpSecret();
    this.pendingTotp.set(account.id, secret);
    const uri = `otpauth://totp/Corvu%20OS:${encodeURIComponent(account.email)}?secret=${secret}&issuer=Corvu%20OS`;
    // A scannable code needs a QR encoder; the stand-in shows the enrolment address as text.
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><rect width="200" height="200" fill="#fff"/><text x="10" y="100" font-size="8">${uri.replace(/&/g, "&amp;")}</text></svg>`;
    return { status: 200, body: { secret, qr_data_uri: `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}` } };
  }

  private mfaConfirm(ctx: RequestContext): RouteResult {
    const account = this.enrollingAccount(ctx);
    if (!account) return fail(401, "Sign in first.");
    const secret = this.pendingTotp.get(account.id);
    const code = (str(bodyOf(ctx).code) ?? "").trim();
    if (!secret) return fail(400, "Start the set-up again.");
    if (!totpMatches(secret, code, this.now())) return fail(400, "Invalid code. Try again.");
    this.pendingTotp.delete(account.id);
    account.totpSecret = secret;
    account.mfa = "on";
    const codes = Array.from({ length: 8 }, () => randomBytes(5).toString("hex"));
    this.backupCodes.set(account.id, new Set(codes));
    return { status: 200, body: { backup_codes: codes } };
  }

  private async mfaDisable(ctx: RequestContext): Promise<RouteResult> {
    const a = ctx.userId ? this.accounts.get(ctx.userId) : undefined;
    if (!a) return fail(401, "Sign in first.");
    const b = bodyOf(ctx);
    const code = str(b.code);
    const password = str(b.password);
    const byCode = !!code && !!a.totpSecret && totpMatches(a.totpSecret, code, this.now());
    const byPassword = !!password && (await checkPassword(password, a.passwordHash));
    if (!byCode && !byPassword) return fail(400, "Confirm with your password or a current code.");
    a.mfa = "off";
    a.totpSecret = null;
    this.backupCodes.delete(a.id);
    return { status: 200, body: { mfa_enabled: false } };
  }

  sendVerification(a: Account): void {
    const code = sixDigits();
    this.verifyCodes.set(a.id, { code, expiresAt: this.now() + EMAIL_CODE_TTL_MS, attemptsLeft: VERIFY_ATTEMPTS });
    this.outbox.push({ to: a.email, kind: "verify-email", secret: code, at_ms: this.now() });
  }

  private verifyEmail(ctx: RequestContext): RouteResult {
    const a = ctx.userId ? this.accounts.get(ctx.userId) : undefined;
    if (!a) return fail(401, "Sign in first.");
    if (a.emailVerified) return { status: 200, body: { user: userRecord(a) } };
    const pending = this.verifyCodes.get(a.id);
    const code = (str(bodyOf(ctx).code) ?? "").trim();
    // Refusals are codes the page words itself: "invalid_code" (with the tries left) and "code_expired".
    if (!pending || pending.expiresAt <= this.now()) return fail(400, { error: "code_expired" });
    if (pending.attemptsLeft <= 0) return fail(400, { error: "invalid_code", attempts_left: 0 });
    if (pending.code !== code) {
      pending.attemptsLeft -= 1;
      return fail(400, { error: "invalid_code", attempts_left: pending.attemptsLeft });
    }
    this.verifyCodes.delete(a.id);
    a.emailVerified = true;
    return { status: 200, body: { user: userRecord(a) } };
  }

  private resendVerification(ctx: RequestContext): RouteResult {
    const a = ctx.userId ? this.accounts.get(ctx.userId) : undefined;
    if (!a) return fail(401, "Sign in first.");
    if (!a.emailVerified) this.sendVerification(a);
    return { status: 200, body: { sent: !a.emailVerified } };
  }
}
