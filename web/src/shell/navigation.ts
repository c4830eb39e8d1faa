// The shell's navigation: the two layouts' tables, the items the top bar offers, the focus text
// reported to the cloud for each view, and the marketplace rule.
import { MARKETPLACE_OCCUPANT_ID, useSwarmStore } from "../state/world";

export type Layout = "personal" | "business";

export interface NavEntry {
  id: string;
  label: string;
  tooltip?: string;
}

export interface NavItem {
  id: string;
  label: string;
}

export const PERSONAL_NAV: readonly NavEntry[] = [
  { id: "world", label: "World", tooltip: "Your 3D world view — companions, widgets, and the knowledge graph." },
  { id: "dashboard", label: "Configure", tooltip: "Build and manage your companion team — add, remove, and configure." },
  { id: "knowledge", label: "Documents", tooltip: "Your documents — notes and files your companions can reference." },
  { id: "skills", label: "Skills", tooltip: "Teach your companions specialized skills." },
  { id: "integrations", label: "Integrations", tooltip: "Connect 1000+ external services." },
  { id: "automations", label: "Automations", tooltip: "Schedule recurring tasks and webhook-triggered workflows for your companions." },
  { id: "portals", label: "Portals", tooltip: "Share knowledge and collaborate with other Corvu OS users." },
  { id: "settings", label: "Settings", tooltip: "Account, world preferences, voice, and advanced configuration." },
  { id: "marketplace", label: "Marketplace" },
];

export const BUSINESS_NAV: readonly NavEntry[] = [
  { id: "world", label: "Dashboard", tooltip: "Your business dashboard — overview and companion activity." },
  { id: "communications", label: "Comms", tooltip: "Phone calls, SMS, and messaging channels." },
  { id: "calendar", label: "Calendar", tooltip: "Google Calendar and short-term rental bookings." },
  { id: "contacts", label: "Contacts", tooltip: "Manage your contacts and client relationships." },
  { id: "knowledge", label: "Documents", tooltip: "Your documents — notes and files your companions can reference." },
  { id: "integrations", label: "Integrations", tooltip: "Connect external services and tools." },
  { id: "portals", label: "Team", tooltip: "Manage team members, roles, and permissions." },
  { id: "dashboard", label: "Configure", tooltip: "Build and manage your companion team." },
  { id: "settings", label: "Settings", tooltip: "Account, preferences, and advanced configuration." },
];

export const navTable = (layout: Layout) => (layout === "business" ? BUSINESS_NAV : PERSONAL_NAV);

export interface ModuleRecord {
  nav_items?: ReadonlyArray<{ nav_id?: unknown; label?: unknown; icon?: unknown }>;
}

export interface DashboardRecord {
  id: string;
  name: string;
  view_type?: string;
  knowledge_entry_id?: string | null;
}

/** The destinations the top bar offers, in order. */
export function navItems(
  layout: Layout,
  modules: readonly ModuleRecord[],
  navScopes: readonly string[] | null,
  dashboards: readonly DashboardRecord[],
): NavItem[] {
  let items: NavItem[] = navTable(layout).map((e) => ({ id: e.id, label: e.label }));
  if (layout === "business") {
    for (const m of modules) {
      for (const n of m.nav_items ?? []) {
        if (typeof n.nav_id === "string" && typeof n.label === "string") items.push({ id: n.nav_id, label: n.label });
      }
    }
  }
  items = items.filter((i) => i.id !== "skills" && i.id !== "knowledge");
  if (layout === "personal") items = items.filter((i) => i.id !== "dashboard");
  if (navScopes) items = items.filter((i) => navScopes.includes(i.id));
  return [...items, ...dashboards.map((d) => ({ id: `dash:${d.id}`, label: d.name }))];
}

const FOCUS_TEXT: Record<string, string> = {
  world: "World view — home screen with companion orbs",
  dashboard: "Configure — companion cards, team structure, bot management",
  knowledge: "Documents — browsing documents and folders",
  skills: "Skills — skill packs assigned to companions",
  integrations: "Integrations — connected apps and services",
  automations: "Automations — recurring tasks and event triggers",
  portals: "Portals — cross-instance connections",
  settings: "Settings — account, voice, advanced config",
  communications: "Comms — phone call logs and SMS threads",
  calendar: "Calendar — Google Calendar and short-term rental bookings",
  contacts: "Contacts — contact directory",
  tools: "Tools — custom tools, webhooks, HTTP requests",
};

/** What the cloud is told the user is looking at. */
export function focusPath(view: string, dashboards: readonly DashboardRecord[]): string {
  if (view.startsWith("dash:")) {
    const id = view.slice(5);
    const d = dashboards.find((x) => x.id === id);
    if (!d) return `Dashboard (id=${id})`;
    return `${d.view_type === "canvas" ? "Canvas" : "Dashboard"}: "${d.name}" (id=${id})`;
  }
  if (view.startsWith("knowledge:")) return `Document (id=${view.slice(10)})`;
  return FOCUS_TEXT[view] ?? view;
}

/** "marketplace" is a place in the world, not a view: focus it and show the world. */
export function applyMarketplaceRule(target: string): string {
  if (target !== "marketplace") return target;
  const world = useSwarmStore.getState();
  if (world.cameraMode !== "orbs") world.setCameraMode("orbs");
  const at = world.orchestrators.findIndex((o) => o.kind === MARKETPLACE_OCCUPANT_ID);
  if (at >= 0) useSwarmStore.getState().setFocusIndex(at);
  return "world";
}

/** The skeleton's title and line while a view's code loads. */
export function skeletonText(layout: Layout, view: string): { title: string; line: string } | null {
  if (view === "integrations") return { title: "Integrations", line: "Connect your platforms — Corvu will handle the rest." };
  const e = navTable(layout).find((x) => x.id === view);
  return e && e.tooltip ? { title: e.label, line: e.tooltip } : null;
}
