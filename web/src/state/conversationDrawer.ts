// Whether the conversation drawer is open, kept across restarts in "corvu_drawer_open": open
// unless "0" was stored, and open as well when storage can't be read.
import { create } from "zustand";

export const DRAWER_OPEN_KEY = "corvu_drawer_open";

function initiallyOpen(): boolean {
  try {
    return localStorage.getItem(DRAWER_OPEN_KEY) !== "0";
  } catch {
    return true;
  }
}

interface ConversationDrawerState {
  open: boolean;
  setOpen: (open: boolean) => void;
  toggle: () => void;
}

export const useConversationDrawerStore = create<ConversationDrawerState>((set, get) => ({
  open: initiallyOpen(),
  setOpen: (open) => {
    if (open === get().open) return;
    set({ open });
    try {
      localStorage.setItem(DRAWER_OPEN_KEY, open ? "1" : "0");
    } catch {
      /* the choice lasts this session only */
    }
  },
  toggle: () => get().setOpen(!get().open),
}));

/** The store read afresh from storage, for a new page or a test. */
export function reloadConversationDrawerState(): void {
  useConversationDrawerStore.setState({ open: initiallyOpen() });
}
