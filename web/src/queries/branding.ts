// A tenant's sign-in branding, checked before the page uses it.
import { auth } from "../api/catalogue/account";

export interface Branding {
  logo_url: string | null;
  org_name: string;
  powered_by: boolean;
}

/** The branding record, or null when the reply is not one (no record, or `org_name` not text). */
export function parseBranding(value: unknown): Branding | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.org_name !== "string") return null;
  return {
    org_name: v.org_name,
    logo_url: typeof v.logo_url === "string" && v.logo_url.trim() !== "" ? v.logo_url : null,
    powered_by: v.powered_by === true,
  };
}

/** Fetches and checks the branding; a malformed reply fails like any other failure. */
export async function loadBranding(slug: string): Promise<Branding> {
  const parsed = parseBranding(await auth.getBranding<unknown>(slug));
  if (!parsed) throw new Error("The branding reply is not a branding record.");
  return parsed;
}
