// The toast stack: each new notification becomes a card near the top of the window. Consent
// requests of personal accounts go to the approval stack instead; business toasts close on their
// own (errors after 6 s, the rest after 4 s), personal ones stay until cleared.
import { useEffect, useRef, useState } from "react";
import { isBusinessTenant } from "../../state/session";
import { useNotificationStore } from "../../state/notifications";
import {
  APPROVAL_STACK_VAR,
  BYO_NOTICE_BOTTOM_VAR,
  NOTICE_BOTTOM_VAR,
  TOASTS_BELOW_VAR,
  useToastStore,
  useTopEdgeVars,
  type Toast,
} from "../../state/toasts";
import { lookOf, toastLifetime } from "./categories";
import { NotificationCard } from "./NotificationCard";
import { installToastDevHooks } from "./devHooks";

export const VISIBLE_TOASTS = 3;

/** Raises the toasts of records that were not in the previous list, in list order. */
export function startToastRaising(): () => void {
  return useNotificationStore.subscribe((state, previous) => {
    const seen = new Set(previous.notifications.map((n) => n.id));
    const business = isBusinessTenant();
    for (const n of state.notifications) {
      if (seen.has(n.id)) continue;
      if (lookOf(n.type).category === "consent" && !business) continue;
      useToastStore.getState().show({ id: n.id, notification: n, lifetimeMs: toastLifetime(n.type, business) });
    }
  });
}

/** Dismisses a toast when its lifetime runs out; the countdown pauses while the stack is held open. */
function useCountdown(toast: Toast, paused: boolean) {
  const left = useRef<number | null>(toast.lifetimeMs);
  useEffect(() => {
    if (left.current === null || paused) return;
    const started = Date.now();
    const timer = setTimeout(() => useToastStore.getState().dismiss(toast.id), left.current);
    return () => {
      clearTimeout(timer);
      if (left.current !== null) left.current = Math.max(0, left.current - (Date.now() - started));
    };
  }, [toast.id, paused]);
}

function ToastItem({ toast, index, open, paused }: { toast: Toast; index: number; open: boolean; paused: boolean }) {
  useCountdown(toast, paused);
  const folded = !open && index > 0;
  const style = folded
    ? {
        transform: `translateY(${index * 8}px) scale(${1 - index * 0.05})`,
        opacity: index < VISIBLE_TOASTS ? 1 - index * 0.25 : 0,
        zIndex: VISIBLE_TOASTS - index,
      }
    : { zIndex: VISIBLE_TOASTS - index };
  return (
    <li className={`toast-item${folded ? " toast-folded" : ""}`} style={style} data-toast-id={toast.id}>
      <NotificationCard n={toast.notification} />
    </li>
  );
}

export default function AgentToaster() {
  const toasts = useToastStore((s) => s.toasts);
  const [open, setOpen] = useState(false);
  const [pressed, setPressed] = useState(false);
  const business = isBusinessTenant();
  // The personal stack's top keeps below the edges of the top centre (shell.css).
  const edges = useTopEdgeVars(APPROVAL_STACK_VAR, NOTICE_BOTTOM_VAR, BYO_NOTICE_BOTTOM_VAR, TOASTS_BELOW_VAR);

  useEffect(() => {
    const stop = startToastRaising();
    const uninstall = installToastDevHooks();
    return () => {
      stop();
      uninstall();
    };
  }, []);

  const shown = toasts.slice(0, open ? toasts.length : VISIBLE_TOASTS);
  return (
    <ol
      className={`toast-stack ${business ? "toast-business" : "toast-personal"}${open ? " toast-open" : ""}`}
      aria-label="Notifications"
      data-testid="toast-stack"
      style={business ? undefined : edges}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onPointerDown={() => setPressed(true)}
      onPointerUp={() => setPressed(false)}
    >
      {shown.map((t, i) => (
        <ToastItem key={t.id} toast={t} index={i} open={open} paused={open || pressed} />
      ))}
    </ol>
  );
}
