// The portals activity timeline: verbs for audit events, age groups and relative times.

export const VERBS: Readonly<Record<string, string>> = {
  invite_sent: "sent an invite",
  invite_accepted: "accepted the invite",
  portal_synced: "connected worlds",
  scope_changed: "updated sharing scope",
  file_viewed: "viewed",
  file_edited: "modified",
  portal_closed: "closed the connection",
};
export const verbOf = (type: string) => VERBS[type] ?? type.split("_").join(" ");

export type AgeGroup = "Today" | "Yesterday" | "Last Week" | "Last Month" | "Older";
export const AGE_GROUPS: readonly AgeGroup[] = ["Today", "Yesterday", "Last Week", "Last Month", "Older"];

const H = 3_600_000;
const D = 24 * H;

export function ageGroup(iso: string, now: number): AgeGroup {
  const age = now - new Date(iso).getTime();
  if (age < D) return "Today";
  if (age < 2 * D) return "Yesterday";
  if (age < 7 * D) return "Last Week";
  if (age < 30 * D) return "Last Month";
  return "Older";
}

export function relativeTime(iso: string, now: number): string {
  const t = new Date(iso);
  const age = now - t.getTime();
  if (age < 60_000) return "just now";
  if (age < H) return `${Math.floor(age / 60_000)}m ago`;
  if (age < D) return `${Math.floor(age / H)}h ago`;
  return `${t.toLocaleDateString(undefined, { month: "short", day: "numeric" })} ${t.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}`;
}
