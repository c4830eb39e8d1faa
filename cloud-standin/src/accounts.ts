// Accounts of the stand-in: in memory, passwords kept only as scrypt hashes.
import { randomBytes, randomUUID, scrypt as scryptCb, timingSafeEqual } from "node:crypto";
import { promisify } from "node:util";

const scrypt = promisify(scryptCb) as (password: string, salt: Buffer, keylen: number) => Promise<Buffer>;
const KEY_LEN = 32;

export interface Account {
  id: string;
  email: string;
  name: string;
  /** "scrypt$<salt b64>$<hash b64>", or null for an account that never set a password. */
  passwordHash: string | null;
  emailVerified: boolean;
  onboardingComplete: boolean;
  tenantType: string;
  orgSlug: string | null;
  /** "off", "on" (code asked at sign-in) or "setup" (must enrol before signing in). */
  mfa: "off" | "on" | "setup";
  /** Base32 authenticator key once enrolled. */
  totpSecret: string | null;
  inferenceMode: string;
  /** What the shell reads: the tenant's look, its extra modules, the navigation it may show. */
  orgBranding: Record<string, unknown> | null;
  modules: unknown[];
  navScopes: string[] | null;
  avatarUrl: string | null;
  billingMode: string;
  byoKeySet: boolean;
  createdAt: string;
  extra: Record<string, unknown>;
  preferences: Record<string, unknown>;
}

export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const hash = await scrypt(password, salt, KEY_LEN);
  return `scrypt$${salt.toString("base64")}$${hash.toString("base64")}`;
}

export async function checkPassword(password: string, stored: string | null): Promise<boolean> {
  if (!stored) return false;
  const [kind, saltB64, hashB64] = stored.split("$");
  if (kind !== "scrypt" || !saltB64 || !hashB64) return false;
  const expected = Buffer.from(hashB64, "base64");
  const got = await scrypt(password, Buffer.from(saltB64, "base64"), expected.length);
  return got.length === expected.length && timingSafeEqual(got, expected);
}

export interface NewAccount {
  email: string;
  password?: string | null;
  name?: string;
  email_verified?: boolean;
  onboarding_complete?: boolean;
  tenant_type?: string;
  org_slug?: string | null;
  mfa?: "off" | "on" | "setup";
  totp_secret?: string | null;
  inference_mode?: string;
  org_branding?: Record<string, unknown> | null;
  modules?: unknown[];
  nav_scopes?: string[] | null;
  avatar_url?: string | null;
  billing_mode?: string;
  byo_key_set?: boolean;
  extra?: Record<string, unknown>;
}

function brandingOf(input: NewAccount): Record<string, unknown> | null {
  const b = input.org_branding;
  if (b && typeof b === "object" && !Array.isArray(b)) {
    return {
      org_name: typeof b.org_name === "string" ? b.org_name : null,
      accent_color: typeof b.accent_color === "string" ? b.accent_color : null,
      logo_url: typeof b.logo_url === "string" ? b.logo_url : null,
      powered_by: b.powered_by !== false,
    };
  }
  return null;
}

export class Accounts {
  private byId = new Map<string, Account>();

  constructor(private readonly now: () => number) {}

  async create(input: NewAccount): Promise<Account> {
    const email = input.email.trim();
    if (this.findByEmail(email)) throw new Error("An account with that email already exists.");
    const account: Account = {
      id: `usr_${randomUUID()}`,
      email,
      name: input.name ?? email.split("@")[0] ?? email,
      passwordHash: input.password ? await hashPassword(input.password) : null,
      emailVerified: input.email_verified ?? true,
      onboardingComplete: input.onboarding_complete ?? true,
      tenantType: input.tenant_type ?? "personal",
      orgSlug: input.org_slug ?? null,
      mfa: input.mfa ?? "off",
      totpSecret: input.totp_secret ?? null,
      inferenceMode: input.inference_mode ?? "all_api",
      orgBranding: brandingOf(input),
      modules: Array.isArray(input.modules) ? input.modules : [],
      navScopes: Array.isArray(input.nav_scopes) ? input.nav_scopes.filter((s): s is string => typeof s === "string") : null,
      avatarUrl: typeof input.avatar_url === "string" ? input.avatar_url : null,
      billingMode: input.billing_mode ?? "standard",
      byoKeySet: input.byo_key_set === true,
      createdAt: new Date(this.now()).toISOString(),
      extra: input.extra ?? {},
      preferences: {},
    };
    this.byId.set(account.id, account);
    return account;
  }

  get(id: string): Account | undefined {
    return this.byId.get(id);
  }

  findByEmail(email: string): Account | undefined {
    const wanted = email.trim().toLowerCase();
    for (const a of this.byId.values()) if (a.email.toLowerCase() === wanted) return a;
    return undefined;
  }

  all(): Account[] {
    return [...this.byId.values()];
  }

  clear(): void {
    this.byId.clear();
  }

  /** Puts back accounts kept in the state file, in place of what is held now. */
  load(list: Account[]): void {
    this.byId.clear();
    for (const a of list) if (a && typeof a.id === "string" && typeof a.email === "string") this.byId.set(a.id, { ...a, extra: a.extra ?? {}, preferences: a.preferences ?? {} });
  }
}

/** The user record the page reads. */
export function userRecord(a: Account): Record<string, unknown> {
  return {
    ...a.extra,
    id: a.id,
    email: a.email,
    name: a.name,
    email_verified: a.emailVerified,
    onboarding_complete: a.onboardingComplete,
    tenant_type: a.tenantType,
    org_slug: a.orgSlug,
    mfa_enabled: a.mfa === "on",
    inference_mode: a.inferenceMode,
    org_branding: a.orgBranding,
    modules: a.modules,
    nav_scopes: a.navScopes,
    avatar_url: a.avatarUrl,
    billing_mode: a.billingMode,
    byo_key_set: a.byoKeySet,
    created_at: a.createdAt,
  };
}

/** Keys of the profile a user may change. */
export const EDITABLE_PROFILE_KEYS = new Set(["name", "onboarding_complete", "inference_mode", "display_name", "timezone", "avatar_url"]);
