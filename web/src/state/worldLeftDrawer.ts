// The world's left drawer (the Console): open or closed and its tab, kept in localStorage. It
// always starts open; a stored tab of an older name maps to its successor.
import { create } from "zustand";

export const LEFT_DRAWER_KEY = "corvu_world_left_drawer";
export const DRAWER_TABS = ["horizon", "companions", "schedule", "integrations", "applications", "artifacts"] as const;
export type DrawerTab = (typeof DRAWER_TABS)[number];

const FORMER: Record<string, DrawerTab> = {
  activity: "horizon",
  tasks: "horizon",
  pulse: "horizon",
  reports: "horizon",
  apps: "applications",
  calendar: "schedule",
};

export type DrawerAction =
  { type: "toggle-tab"; tab: DrawerTab } | { type: "open-tab"; tab: DrawerTab } | { type: "close" } | { type: string; tab?: unknown };

interface DrawerState {
  open: boolean;
  tab: DrawerTab;
}

export function drawerTransition(s: DrawerState, a: DrawerAction): DrawerState {
  const tab = (a as { tab?: unknown }).tab;
  const known = typeof tab === "string" && (DRAWER_TABS as readonly string[]).includes(tab) ? (tab as DrawerTab) : null;
  switch (a.type) {
    case "toggle-tab":
      if (!known) return s;
      return s.open && s.tab === known ? { open: false, tab: s.tab } : { open: true, tab: known };
    case "open-tab":
      if (!known) return s;
      return s.open && s.tab === known ? s : { open: true, tab: known };
    case "close":
      return s.open ? { open: false, tab: s.tab } : s;
    default:
      return s;
  }
}

export function initialDrawer(raw: string | null): DrawerState {
  if (raw === null) return { open: true, tab: "schedule" };
  try {
    const v = JSON.parse(raw) as { tab?: unknown } | null;
    const t = v && typeof v.tab === "string" ? v.tab : "";
    if ((DRAWER_TABS as readonly string[]).includes(t)) return { open: true, tab: t as DrawerTab };
    return { open: true, tab: FORMER[t] ?? "schedule" };
  } catch {
    return { open: true, tab: "schedule" };
  }
}

function readStored(): string | null {
  try {
    return localStorage.getItem(LEFT_DRAWER_KEY);
  } catch {
    return null;
  }
}

interface DrawerStore extends DrawerState {
  dispatch: (a: DrawerAction) => void;
  toggleTab: (tab: DrawerTab) => void;
  openTab: (tab: DrawerTab) => void;
  close: () => void;
}

export const useWorldLeftDrawerStore = create<DrawerStore>((set, get) => ({
  ...initialDrawer(readStored()),
  dispatch: (a) => {
    const cur = { open: get().open, tab: get().tab };
    const next = drawerTransition(cur, a);
    if (next.open === cur.open && next.tab === cur.tab) return;
    set(next);
    try {
      localStorage.setItem(LEFT_DRAWER_KEY, JSON.stringify(next));
    } catch {
      /* the drawer keeps its in-memory state */
    }
  },
  toggleTab: (tab) => get().dispatch({ type: "toggle-tab", tab }),
  openTab: (tab) => get().dispatch({ type: "open-tab", tab }),
  close: () => get().dispatch({ type: "close" }),
}));

/** The conversation drawer: open, toggled, and opened by "corvu-drawer-open". */
export const useConversationDrawerStore = create<{ open: boolean; toggle: () => void; setOpen: (v: boolean) => void }>((set) => ({
  open: false,
  toggle: () => set((s) => ({ open: !s.open })),
  setOpen: (v) => set({ open: v }),
}));

if (typeof window !== "undefined") {
  window.addEventListener("corvu-drawer-open", () => useConversationDrawerStore.getState().setOpen(true));
}
