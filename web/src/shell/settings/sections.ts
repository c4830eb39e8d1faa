// The settings sections in rail order: label, icon and the line under the title.
import type { IconName } from "../../ui/icons";

export interface SettingsSection {
  id: string;
  label: string;
  icon: IconName;
  line: string;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "account", label: "Account", icon: "person", line: "Who you are here, your devices, your privacy, your data." },
  { id: "corvu", label: "Corvu", icon: "sparkles", line: "How she looks, what she knows, and how she sounds." },
  {
    id: "preferences",
    label: "Preferences",
    icon: "sliders",
    line: "How she talks to you, what she may do alone, and how the world renders.",
  },
  { id: "machine", label: "Machine access", icon: "laptop", line: "What Corvu may reach on this computer." },
  { id: "channels", label: "Channels", icon: "send", line: "Where else Corvu reaches you, and what she tells you about." },
  // In the rail as well as behind the "API key needed" notice: switching chat to Claude Code is
  // something a user goes looking for.
  { id: "key", label: "Model key", icon: "key", line: "Your own Anthropic key, and what runs on it." },
];

/** The row for an id; an id outside the rail (one that is unknown) gets the first row's words. */
export function sectionInfo(id: string): SettingsSection {
  return SETTINGS_SECTIONS.find((s) => s.id === id) ?? SETTINGS_SECTIONS[0]!;
}

/** Panes that scroll inside the window's pane area; the others fill it and scroll themselves. */
export const SCROLLING_PANES: ReadonlySet<string> = new Set(["preferences", "machine"]);
