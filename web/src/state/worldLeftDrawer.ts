// Whether the world's left drawer (the Console) is open and at which tab; kept across reloads.
import { create } from "zustand";

const KEY = "corvu_world_left_drawer";

function read(): { open: boolean; tab: string } {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? "null") as { open?: unknown; tab?: unknown } | null;
    return { open: v?.open === true, tab: typeof v?.tab === "string" ? v.tab : "console" };
  } catch {
    return { open: false, tab: "console" };
  }
}

function write(open: boolean, tab: string): void {
  try {
    localStorage.setItem(KEY, JSON.stringify({ open, tab }));
  } catch {
    /* ignored: the drawer still opens */
  }
}

interface DrawerState {
  open: boolean;
  tab: string;
  openTab: (tab?: string) => void;
  close: () => void;
}

export const useWorldLeftDrawerStore = create<DrawerState>((set, get) => ({
  ...read(),
  openTab: (tab) => {
    const t = tab ?? get().tab;
    write(true, t);
    set({ open: true, tab: t });
  },
  close: () => {
    write(false, get().tab);
    set({ open: false });
  },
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
