// Money, dates and the status words of the business views.

const usdCents = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 2 });
const usdLoose = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 0, maximumFractionDigits: 2 });

export const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
export const txt = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** $1,250.00; "—" for a missing amount. */
export function money(v: unknown): string {
  const n = num(v);
  return n === null ? "—" : usdCents.format(n);
}

/** $1,250 or $12.5 — no forced cents. */
export function moneyLoose(v: unknown): string {
  return usdLoose.format(num(v) ?? 0);
}

export function localDate(v: unknown): string {
  const d = typeof v === "string" ? new Date(v) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleDateString() : "";
}

export function localDateTime(v: unknown): string {
  const d = typeof v === "string" ? new Date(v) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString() : "";
}

export type Tone = "green" | "red" | "amber" | "orange" | "grey" | "blue" | "purple";

export function propertyStatus(status: unknown): { label: string; tone: Tone } {
  switch (status) {
    case "occupied":
      return { label: "Occupied", tone: "green" };
    case "vacant":
      return { label: "Vacant", tone: "red" };
    case "inactive":
      return { label: "Inactive", tone: "grey" };
    default:
      return { label: "Active", tone: "green" };
  }
}

const LEASE_TONES: Record<string, Tone> = { active: "green", expired: "red", pending: "amber", terminated: "grey" };
export function leaseTone(status: unknown): Tone {
  return LEASE_TONES[txt(status)] ?? "green";
}

const WO_TONES: Record<string, { tone: Tone; mark: "alert" | "clock" | "check" | "cross" }> = {
  open: { tone: "orange", mark: "alert" },
  in_progress: { tone: "amber", mark: "clock" },
  completed: { tone: "green", mark: "check" },
  cancelled: { tone: "grey", mark: "cross" },
};
export function workOrderStatus(status: unknown): { label: string; tone: Tone; mark: "alert" | "clock" | "check" | "cross" } {
  const s = txt(status);
  const known = WO_TONES[s] ?? { tone: "grey" as Tone, mark: "alert" as const };
  return { label: s.replace(/_/g, " "), ...known };
}

const PRIORITY_TONES: Record<string, Tone> = { urgent: "red", high: "amber", medium: "orange", low: "grey" };
export function priorityTone(p: unknown): Tone {
  return PRIORITY_TONES[txt(p)] ?? "grey";
}

export const EXPIRING_MS = 90 * 24 * 60 * 60 * 1000;

/** An active lease ending in the future, less than 90 days away. */
export function isExpiring(lease: { status?: unknown; end_date?: unknown }, now: number = Date.now()): boolean {
  if (lease.status !== "active" || typeof lease.end_date !== "string") return false;
  const end = new Date(lease.end_date).getTime();
  return Number.isFinite(end) && end > now && end - now < EXPIRING_MS;
}

/** Lower-case br tags become new lines; nothing else is interpreted. */
export function brToNewlines(text: string): string {
  return text.replace(/<br\s*\/?\s*>/g, "\n");
}

export function includesFold(haystack: unknown, needle: string): boolean {
  return txt(haystack).toLowerCase().includes(needle.toLowerCase());
}
