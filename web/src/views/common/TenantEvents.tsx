// Keeps the tenant event stream open while the signed-in shell is shown, for the handlers of the
// integrations, automations and dashboards (cache refreshes, re-dispatched events, run notices).
import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { openTenantEvents } from "../../queries/tenantEvents";
import { ACTIVITY_EVENT_TYPES, activityFromStream, useEventStore } from "../../state/activityEvents";
import { useNotificationStore } from "../../state/notifications";

// The companions' activity (dispatches and task ends) feeds the world's effects.
function activityListeners(): Record<string, (e: MessageEvent) => void> {
  const on = (type: string) => (e: MessageEvent) => {
    let data: unknown = null;
    try {
      data = JSON.parse(String(e.data));
    } catch {
      return;
    }
    const entry = activityFromStream(type, data);
    if (entry) useEventStore.getState().push(entry);
  };
  return Object.fromEntries(ACTIVITY_EVENT_TYPES.map((t) => [t, on(t)]));
}

export default function TenantEvents() {
  const qc = useQueryClient();
  useEffect(() => openTenantEvents(qc, (n) => useNotificationStore.getState().push({ ...n }), activityListeners()), [qc]);
  return null;
}
