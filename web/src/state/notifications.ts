// The one list of recent notices, newest first, at most 100, one per id. It lives in the main
// window: a pop-out forwards every push and resolution there over "xwin:notify" and keeps nothing.
import { create } from "zustand";
import { emitToMain, isMainWindow, isRelayMessage } from "../native/relay";

export interface AgentNotification {
  id: string;
  type: string;
  agentName: string;
  summary: string;
  timestamp: string;
  companionSlug?: string;
  approvalId?: string;
  toolName?: string;
  toolInput?: string;
  grantKind?: string;
  grantSubject?: string;
  grantBundleId?: string;
  grantAppName?: string;
  machineAccessHelperId?: string;
  machineAccessNeeds?: string[];
  resolved?: boolean;
  resolvedResult?: ApprovalResult;
  [key: string]: unknown;
}

export type ApprovalResult = "approved" | "denied";

export const NOTIFICATION_LIMIT = 100;
export const NOTIFY_RELAY = "xwin:notify";

interface NotificationState {
  notifications: AgentNotification[];
  push: (n: AgentNotification) => void;
  resolveApproval: (approvalId: string, result?: ApprovalResult) => void;
  clear: () => void;
}

/** A record as the store accepts it: the five required texts present. */
export function isNotification(value: unknown): value is AgentNotification {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const r = value as Record<string, unknown>;
  return ["id", "type", "agentName", "summary", "timestamp"].every((k) => typeof r[k] === "string") && r.id !== "";
}

export const useNotificationStore = create<NotificationState>((set) => ({
  notifications: [],
  push: (n) => {
    if (!isMainWindow()) {
      emitToMain(NOTIFY_RELAY, { action: "push", args: [n] });
      return;
    }
    set((s) => (s.notifications.some((x) => x.id === n.id) ? s : { notifications: [n, ...s.notifications].slice(0, NOTIFICATION_LIMIT) }));
  },
  resolveApproval: (approvalId, result) => {
    if (!isMainWindow()) {
      emitToMain(NOTIFY_RELAY, { action: "resolveApproval", args: result === undefined ? [approvalId] : [approvalId, result] });
      return;
    }
    set((s) => {
      if (!s.notifications.some((n) => n.approvalId === approvalId)) return s;
      return {
        notifications: s.notifications.map((n) =>
          n.approvalId === approvalId ? { ...n, resolved: true, resolvedResult: result ?? n.resolvedResult } : n,
        ),
      };
    });
  },
  clear: () => set({ notifications: [] }),
}));

/** Applies one relayed "xwin:notify" payload in the main window; anything malformed changes nothing. */
export function applyNotifyRelay(payload: unknown): void {
  if (!isRelayMessage(payload)) return;
  const store = useNotificationStore.getState();
  if (payload.action === "push") {
    const [n] = payload.args;
    if (isNotification(n)) store.push(n);
  } else if (payload.action === "resolveApproval") {
    const [id, result] = payload.args;
    if (typeof id !== "string") return;
    if (result === undefined || result === null) store.resolveApproval(id);
    else if (result === "approved" || result === "denied") store.resolveApproval(id, result);
  }
}

/** The store on the window for developer tools; only in development and test builds, so that no
 *  page script of a release can forge consent cards through it. */
export function exposeNotificationStoreForDevelopment(): void {
  if (!import.meta.env.DEV && import.meta.env.MODE !== "test") return;
  (window as unknown as { __notifStore?: unknown }).__notifStore = useNotificationStore.getState();
}
