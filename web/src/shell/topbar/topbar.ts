// The top bar's pure rules: the age of a notice, the unread dot, the palette's rows and the home action.
import type { AgentNotification } from "../../state/notifications";
import { useSwarmStore, type WorldEntry } from "../../state/world";
import type { NavItem } from "../navigation";

/** "now" under a minute (and for the future), then whole minutes, hours or days; "" when unreadable. */
export function ageOf(iso: string, now: number = Date.now()): string {
  const t = new Date(iso).getTime();
  if (Number.isNaN(t)) return "";
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export const RECENT_ROWS = 12;

export function hasUnread(list: readonly AgentNotification[], seenId: string | null): boolean {
  return list.length > 0 && list[0]!.id !== seenId;
}

export function dotColour(type: string): string {
  if (type === "completion" || type === "bot_complete" || type === "automation_done") return "#34d17a";
  if (type === "failure" || type === "automation_fail") return "#ff5a5a";
  if (type === "approval") return "#FFB020";
  return "rgba(255,255,255,0.35)";
}

export type PaletteRow = { kind: "companion"; entry: WorldEntry; index: number } | { kind: "view"; item: NavItem };

export function paletteRows(
  query: string,
  views: readonly NavItem[],
  orchestrators: readonly WorldEntry[],
  showCompanions: boolean,
): PaletteRow[] {
  const q = query.trim().toLowerCase();
  const companions: PaletteRow[] = showCompanions
    ? orchestrators
        .map((entry, index) => ({ kind: "companion" as const, entry, index }))
        .filter((r) => !r.entry.kind && r.entry.label.toLowerCase().includes(q))
    : [];
  const matches: PaletteRow[] = views.filter((v) => v.label.toLowerCase().includes(q)).map((item) => ({ kind: "view" as const, item }));
  return [...companions, ...matches];
}

/** Which view row reads "current". */
export function isCurrentView(id: string, activeNav: string, marketplaceFocused: boolean): boolean {
  if (id === "marketplace") return activeNav === "world" && marketplaceFocused;
  if (id === "world" && marketplaceFocused) return false;
  return id === activeNav;
}

/** Back to the main companion in the world view. */
export function goHomeToCorvu(): void {
  const w = useSwarmStore.getState();
  if (w.cameraMode !== "orbs") w.setCameraMode("orbs");
  const at = w.orchestrators.findIndex((o) => o.orchestrator || o.id === "corvu");
  if (at >= 0 && at !== useSwarmStore.getState().focusIndex) useSwarmStore.getState().setFocusIndex(at);
  if (useSwarmStore.getState().panelOpen) useSwarmStore.getState().closePanel();
  window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "world" } }));
}
