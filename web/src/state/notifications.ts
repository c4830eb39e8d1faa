// The window's list of recent notices, newest first. Only the list itself lives here so far;
// the toasts, cards and the cross-window relay that show and share it are not built yet.
import { create } from "zustand";

export interface AgentNotification {
  id: string;
  type: string;
  agentName: string;
  summary: string;
  timestamp: string;
  [key: string]: unknown;
}

export const NOTIFICATION_LIMIT = 100;

interface NotificationState {
  notifications: AgentNotification[];
  push: (n: AgentNotification) => void;
  clear: () => void;
}

export const useNotificationStore = create<NotificationState>((set) => ({
  notifications: [],
  push: (n) =>
    set((s) => ({
      notifications: [n, ...s.notifications.filter((x) => x.id !== n.id)].slice(0, NOTIFICATION_LIMIT),
    })),
  clear: () => set({ notifications: [] }),
}));
