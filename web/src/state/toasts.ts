// The toasts on screen: one per notification id, with its lifetime. Dismissing a toast never
// touches the notification it shows.
import { create } from "zustand";
import type { AgentNotification } from "./notifications";

export interface Toast {
  id: string;
  /** The record as it was when pushed. */
  notification: AgentNotification;
  /** Milliseconds on screen; null stays until dismissed. */
  lifetimeMs: number | null;
  createdAt: number;
}

interface ToastState {
  toasts: Toast[];
  show: (t: Omit<Toast, "createdAt">) => void;
  dismiss: (id: string) => void;
  clear: () => void;
}

export const useToastStore = create<ToastState>((set) => ({
  toasts: [],
  show: (t) => set((s) => ({ toasts: [{ ...t, createdAt: Date.now() }, ...s.toasts.filter((x) => x.id !== t.id)] })),
  dismiss: (id) => set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
  clear: () => set({ toasts: [] }),
}));

export const dismissToast = (id: string) => useToastStore.getState().dismiss(id);
