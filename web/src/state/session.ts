// What the page reads of the stored access token's claims, afresh at each use: the tenant kind
// picks the layout, the organisation slug the mobile shell's address.
import { readJwtClaims } from "../api/client";

export interface TokenClaims {
  tenantType: string | null;
  orgSlug: string | null;
  sub: string | null;
}

export function tokenClaims(): TokenClaims {
  const c = readJwtClaims();
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return { tenantType: text(c?.tenant_type), orgSlug: text(c?.org_slug), sub: text(c?.sub) };
}

/** True for a business tenant; a missing or unreadable token is a personal one. */
export function isBusinessTenant(): boolean {
  return tokenClaims().tenantType === "business";
}
