// How any part of the page opens settings at a section or closes the settings window, and how the
// world's petal and configuration-tab names translate into sections.
import { useSettingsStore } from "../../state/settings";

export const SETTINGS_CLOSE_EVENT = "corvu-settings-close";

export interface SectionTarget {
  section: string;
  corvuTab?: string;
}

export function openSettingsAt(section: string, corvuTab?: string): void {
  useSettingsStore.getState().openAt(section, corvuTab);
  window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "settings" } }));
}

export function closeSettingsWindow(): void {
  window.dispatchEvent(new Event(SETTINGS_CLOSE_EVENT));
}

const CONFIG_TABS: Readonly<Record<string, SectionTarget>> = {
  identity: { section: "corvu", corvuTab: "identity" },
  skills: { section: "corvu", corvuTab: "skills" },
  memory: { section: "corvu", corvuTab: "identity" },
  voice: { section: "corvu", corvuTab: "voice" },
  abilities: { section: "corvu", corvuTab: "abilities" },
  together: { section: "preferences" },
  permissions: { section: "preferences" },
};

const PETALS: Readonly<Record<string, SectionTarget>> = {
  you: { section: "account" },
  together: { section: "preferences" },
  abilities: { section: "corvu", corvuTab: "abilities" },
};

const CORVU_IDENTITY: SectionTarget = { section: "corvu", corvuTab: "identity" };

const own = (table: Readonly<Record<string, SectionTarget>>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key) ? { ...table[key]! } : { ...CORVU_IDENTITY };

export const sectionForConfigTab = (tab: string): SectionTarget => own(CONFIG_TABS, tab);
export const sectionForPetal = (petal: string): SectionTarget => own(PETALS, petal);
