// The user's usage-analytics consent as the cloud keeps it, each reply checked.
import { user } from "../api/catalogue";
import { boolean, parse, record, type ShapeOf } from "../validation/shape";

export const consentRecord = record({
  enabled: boolean,
  default_enabled: boolean,
  sale_share_opt_out: boolean,
  show_notice: boolean,
  notice_seen: boolean,
  chosen: boolean,
  allowed: boolean,
});

export type ConsentRecord = ShapeOf<typeof consentRecord>;

export type ConsentChange = { enabled: boolean } | { notice_seen: true };

export async function fetchAnalyticsConsent(): Promise<ConsentRecord> {
  return parse(consentRecord, await user.getAnalyticsConsent(), "analytics_consent");
}

export async function patchAnalyticsConsent(change: ConsentChange): Promise<ConsentRecord> {
  return parse(consentRecord, await user.updateAnalyticsConsent(change), "analytics_consent");
}
