// A companion's request to use this machine, as the tenant stream delivers it: one consent card
// per companion at a time, saying what must be switched on.
import { platformWords } from "../native/platform";
import { useNotificationStore } from "./notifications";

const NEEDS = new Set(["switch", "companion"]);

export function machineAccessSummary(name: string, needs: readonly string[], reason?: string | null): string {
  const tail = reason && reason.trim() !== "" ? ` — to ${reason.trim()}` : "";
  const base = `${name} wants to see and act on ${platformWords().thisMachine}${tail}.`;
  return needs.includes("switch") ? `${base} Machine access is off for this workspace.` : base;
}

export function handleMachineAccessRequest(request: Record<string, unknown>): void {
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  const requestId = text(request.request_id);
  const helperId = text(request.helper_id);
  const name = text(request.helper_name);
  if (!requestId || !helperId || !name) return;
  const needs = Array.isArray(request.needs) ? request.needs.filter((x): x is string => typeof x === "string" && NEEDS.has(x)) : [];
  if (needs.length === 0) return;
  const store = useNotificationStore.getState();
  if (store.notifications.some((n) => n.type === "machine_access" && !n.resolved && n.machineAccessHelperId === helperId)) return;
  store.push({
    id: `machine-access-${requestId}`,
    type: "machine_access",
    agentName: name,
    summary: machineAccessSummary(name, needs, text(request.reason)),
    timestamp: new Date().toISOString(),
    approvalId: requestId,
    machineAccessHelperId: helperId,
    machineAccessNeeds: needs,
  });
}
