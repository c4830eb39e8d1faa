// Which panels are popped out into windows of their own, keyed "{panelType}:{panelId}". Every
// window has one; the main window's copy is the one that counts.
import { create } from "zustand";

interface DetachedPanelState {
  panels: ReadonlySet<string>;
  addPanel: (key: string) => void;
  removePanel: (key: string) => void;
  isDetached: (panelType: string, panelId: string) => boolean;
}

export const panelKey = (panelType: string, panelId: string) => `${panelType}:${panelId}`;

export const useDetachedPanelStore = create<DetachedPanelState>((set, get) => ({
  panels: new Set<string>(),
  addPanel: (key) => set((s) => (s.panels.has(key) ? s : { panels: new Set([...s.panels, key]) })),
  removePanel: (key) =>
    set((s) => {
      if (!s.panels.has(key)) return s;
      const next = new Set(s.panels);
      next.delete(key);
      return { panels: next };
    }),
  isDetached: (panelType, panelId) => get().panels.has(panelKey(panelType, panelId)),
}));
