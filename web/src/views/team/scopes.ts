// Which navigation tabs a team member may see, and what a switch click sends.

export const TEAM_TABS: ReadonlyArray<{ id: string; label: string }> = [
  { id: "world", label: "Dashboard" },
  { id: "communications", label: "Comms" },
  { id: "calendar", label: "Calendar" },
  { id: "contacts", label: "Contacts" },
  { id: "pm-properties", label: "Properties" },
  { id: "pm-leases", label: "Leases" },
  { id: "pm-work-orders", label: "Work Orders" },
  { id: "knowledge", label: "Knowledge" },
  { id: "integrations", label: "Integrations" },
  { id: "portals", label: "Team" },
  { id: "dashboard", label: "Configure" },
  { id: "settings", label: "Settings" },
];

const TAB_IDS = TEAM_TABS.map((t) => t.id);

export function tabVisible(scopes: readonly string[] | null | undefined, tab: string): boolean {
  return !scopes || scopes.includes(tab);
}

/**
 * The scopes to send after switching `tab`: null (every tab) only when the result holds every tab
 * id. Counting ids instead would widen access when a member's list also holds ids of other views.
 */
export function toggleScope(scopes: readonly string[] | null | undefined, tab: string): string[] | null {
  const start = scopes ?? TAB_IDS;
  const next = start.includes(tab) ? start.filter((id) => id !== tab) : [...start, tab];
  return TAB_IDS.every((id) => next.includes(id)) ? null : next;
}

export const ROLE_LABELS: Readonly<Record<string, string>> = { admin: "Admin", member: "Member", team_member: "Member", owner: "Admin" };
export const roleLabel = (role: string) => ROLE_LABELS[role] ?? role;
