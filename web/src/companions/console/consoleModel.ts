// Pure pieces of the Console: routine rows and their families, integration tiles and names, the
// invitations to connect a calendar, and the companion-id check.

export interface RoutineIn {
  id: string;
  name?: string | null;
  status?: string | null;
  trigger_type?: string | null;
  schedule_human_readable?: string | null;
  schedule_cron?: string | null;
  last_run_status?: string | null;
  description?: string | null;
}
export interface RoutineRow {
  id: string;
  name: string;
  when: string;
  status: string;
  lastRunStatus: string | null;
  description: string | null;
  trigger: "webhook" | "schedule";
}

export function routineRows(tasks: readonly RoutineIn[]): RoutineRow[] {
  return tasks
    .filter((t) => t.status !== "disabled")
    .map((t) => ({
      id: t.id,
      name: t.name ?? "",
      when: t.trigger_type === "webhook" ? "Webhook" : (t.schedule_human_readable || t.schedule_cron || "").trim() || "No schedule yet",
      status: t.status ?? "active",
      lastRunStatus: t.last_run_status ?? null,
      description: t.description?.trim() || null,
      trigger: t.trigger_type === "webhook" ? "webhook" : "schedule",
    }));
}

export type RowState = "running" | "paused" | "error" | "active";
export function routineState(r: RoutineRow, running: Readonly<Record<string, number>>): RowState {
  if (r.id in running || r.lastRunStatus === "running") return "running";
  if (r.status === "paused") return "paused";
  if (r.status === "error") return "error";
  return "active";
}

/** "Inbox — Morning sweep" is the family Inbox with the title Morning sweep. */
export function routineFamily(name: string, trigger: "webhook" | "schedule"): { family: string; title: string } {
  const m = /^(.+?)\s*(?:—|–|\s-\s|:)\s*(.*)$/s.exec(name.trim());
  if (m && m[1]!.trim() && m[2]!.trim()) return { family: m[1]!.trim(), title: m[2]!.trim() };
  return { family: trigger === "webhook" ? "Webhook" : "Scheduled", title: name.trim() };
}

const NAMES: Record<string, string> = {
  gmail: "Gmail",
  github: "GitHub",
  gitlab: "GitLab",
  hubspot: "HubSpot",
  linkedin: "LinkedIn",
  youtube: "YouTube",
  googlecalendar: "Google Calendar",
  googledrive: "Google Drive",
  googledocs: "Google Docs",
  googlesheets: "Google Sheets",
  googletasks: "Google Tasks",
  notion: "Notion",
  slack: "Slack",
  linear: "Linear",
  figma: "Figma",
  quickbooks: "QuickBooks",
  paypal: "PayPal",
  whatsapp: "WhatsApp",
  clickup: "ClickUp",
  googlemeet: "Google Meet",
};

const stripPrefix = (s: string) => s.replace(/^[A-Za-z]+:/, "");

export function toolkitDisplayName(key: string): string {
  const bare = stripPrefix(key);
  const known = NAMES[bare.toLowerCase().replace(/[^a-z0-9]/g, "")];
  if (known) return known;
  return bare
    .replace(/[_-]+/g, " ")
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(" ")
    .trim();
}

export interface Tile {
  id: string;
  name: string;
  logo: string;
  connected: boolean;
}

export function integrationTiles(
  records: ReadonlyArray<{ id: string; composio_toolkit?: string | null; provider?: string | null; status?: string | null }>,
  logoBase: string,
): Tile[] {
  const order: string[] = [];
  const tiles = new Map<string, Tile>();
  for (const r of records) {
    const key = stripPrefix(r.composio_toolkit || r.provider || "").toLowerCase();
    if (!key) continue;
    const connected = r.status === "connected";
    const kept = tiles.get(key);
    if (!kept) {
      order.push(key);
      tiles.set(key, { id: r.id, name: toolkitDisplayName(key), logo: `${logoBase}/api/${key}`, connected });
    } else if (!kept.connected && connected) tiles.set(key, { ...kept, id: r.id, connected: true });
  }
  return order.map((k) => tiles.get(k)!);
}

export function invitationsFrom(
  catalog: ReadonlyArray<{ id: string; name?: string | null; logo?: string | null }>,
  connectedToolkits: readonly string[],
) {
  if (catalog.length === 0) return [];
  const out: Array<{ toolkit: string; name: string; logo: string }> = [];
  for (const c of ["googlecalendar", "outlook", "calendly"]) {
    if (out.length >= 2) break;
    if (connectedToolkits.includes(c)) continue;
    const hit = catalog.find((t) => t.id === c);
    if (hit) out.push({ toolkit: hit.id, name: hit.name ?? hit.id, logo: hit.logo ?? "" });
  }
  return out;
}

export const isCompanionId = (id: string | null | undefined) =>
  !!id && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id);

export function grantedDate(seconds: string): string | null {
  const n = Number(seconds);
  if (!Number.isFinite(n) || seconds.trim() === "") return null;
  const d = new Date(n * 1000);
  return Number.isNaN(d.getTime()) ? null : d.toLocaleDateString();
}
