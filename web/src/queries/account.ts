// The signed-in user's own records and a tenant's public branding.
import { auth, user } from "../api/catalogue/account";
import { boolean, list, nullable, optional, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

export const orgBranding = record({
  org_name: optional(text),
  accent_color: optional(nullable(text)),
  logo_url: optional(nullable(text)),
  powered_by: optional(boolean),
});

/** The user record as the page reads it; the cloud may send more, which is kept. */
export const userRecord = record({
  id: optional(text),
  email: optional(text),
  name: optional(nullable(text)),
  email_verified: optional(boolean),
  onboarding_complete: optional(boolean),
  tenant_type: optional(nullable(text)),
  org_slug: optional(nullable(text)),
  org_branding: optional(nullable(orgBranding)),
  modules: optional(nullable(list(text))),
  nav_scopes: optional(nullable(list(text))),
  avatar_url: optional(nullable(text)),
  billing_mode: optional(nullable(text)),
  byo_key_set: optional(boolean),
});
export type CheckedUser = ShapeOf<typeof userRecord>;

export const profileQuery = catalogueQuery({
  key: () => ["user-profile"],
  call: () => user.getProfile(),
  shape: record({ user: userRecord }),
});

export const branding = record({ org_name: optional(text), logo_url: optional(text), powered_by: optional(boolean) });
export type Branding = ShapeOf<typeof branding>;

export const brandingQuery = catalogueQuery({
  key: (slug: string) => ["branding", slug],
  call: (slug: string) => auth.getBranding(slug),
  shape: nullable(branding),
  root: "branding",
});
