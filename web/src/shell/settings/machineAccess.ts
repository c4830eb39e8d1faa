// A companion's request for machine access, as it arrives on the tenant stream, becomes at most
// one consent card per companion.
import { platformWords } from "../../queries/desktop";
import { useNotificationStore } from "../../state/notifications";

export interface MachineAccessRequest {
  request_id?: unknown;
  helper_id?: unknown;
  helper_name?: unknown;
  needs?: unknown;
  reason?: unknown;
}

const KNOWN_NEEDS = new Set(["switch", "companion"]);

export function machineAccessSummary(name: string, needs: readonly string[], reason?: string | null): string {
  const trimmed = typeof reason === "string" ? reason.trim() : "";
  const tail = trimmed ? ` — to ${trimmed}` : "";
  const base = `${name} wants to see and act on ${platformWords().thisMachine}${tail}.`;
  return needs.includes("switch") ? `${base} Machine access is off for this workspace.` : base;
}

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function handleMachineAccessRequest(request: MachineAccessRequest): void {
  const { request_id: id, helper_id: helperId, helper_name: name } = request;
  if (!nonEmpty(id) || !nonEmpty(helperId) || !nonEmpty(name)) return;
  const needs = Array.isArray(request.needs) ? request.needs.filter((n): n is string => typeof n === "string" && KNOWN_NEEDS.has(n)) : [];
  if (needs.length === 0) return;
  const store = useNotificationStore.getState();
  if (store.notifications.some((n) => n.type === "machine_access" && !n.resolved && n.machineAccessHelperId === helperId)) return;
  store.push({
    id: `machine-access-${id}`,
    type: "machine_access",
    agentName: name,
    summary: machineAccessSummary(name, needs, typeof request.reason === "string" ? request.reason : null),
    timestamp: new Date().toISOString(),
    approvalId: id,
    machineAccessHelperId: helperId,
    machineAccessNeeds: needs,
  });
}
