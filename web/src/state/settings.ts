// Which settings section is selected and which companion tab its configuration pane shows, one
// store per window, kept in memory: the window reopens where it was closed. Also the one-shot
// section request a caller leaves in session storage before it navigates to settings.
import { create } from "zustand";

export const SETTINGS_SECTION_IDS = ["account", "corvu", "preferences", "machine", "channels"] as const;

/** Names the one-shot request accepts besides the section ids. */
export const SECTION_ALIASES: Readonly<Record<string, string>> = {
  permissions: "preferences",
  key: "account",
  world: "corvu",
  integrations: "account",
};

export const SETTINGS_SECTION_KEY = "corvu_settings_section";

/** Reads and removes the one-shot request; the section it names, or null. */
export function takeRequestedSection(): string | null {
  try {
    const value = sessionStorage.getItem(SETTINGS_SECTION_KEY);
    if (!value) return null;
    sessionStorage.removeItem(SETTINGS_SECTION_KEY);
    if ((SETTINGS_SECTION_IDS as readonly string[]).includes(value)) return value;
    return Object.prototype.hasOwnProperty.call(SECTION_ALIASES, value) ? SECTION_ALIASES[value]! : null;
  } catch {
    return null;
  }
}

interface SettingsState {
  section: string;
  corvuTab: string;
  setSection: (id: string) => void;
  setCorvuTab: (tab: string) => void;
  openAt: (section: string, tab?: string) => void;
  arrive: () => void;
}

export const useSettingsStore = create<SettingsState>((set) => ({
  section: "account",
  corvuTab: "identity",
  setSection: (id) => set({ section: id }),
  setCorvuTab: (tab) => set({ corvuTab: tab }),
  openAt: (section, tab) => set(tab === undefined ? { section } : { section, corvuTab: tab }),
  arrive: () => {
    const requested = takeRequestedSection();
    if (requested) set({ section: requested });
  },
}));
