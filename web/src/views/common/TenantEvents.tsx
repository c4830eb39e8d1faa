// Keeps the tenant event stream open while the signed-in shell is shown, for the handlers of the
// integrations, automations and dashboards (cache refreshes, re-dispatched events, run notices).
import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { openTenantEvents } from "../../queries/tenantEvents";
import { useNotificationStore } from "../../state/notifications";

export default function TenantEvents() {
  const qc = useQueryClient();
  useEffect(() => openTenantEvents(qc, (n) => useNotificationStore.getState().push({ ...n })), [qc]);
  return null;
}
