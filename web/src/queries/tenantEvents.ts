// The tenant event stream's handlers for integrations, automations and dashboards: the cached
// lists they make stale, the windows events they re-dispatch and the run notices they raise.
// One stream per page; the conversation runtime's own handlers sit beside these.
import type { QueryClient } from "@tanstack/react-query";
import { conversations } from "../api/catalogue";
import { createManagedEventSource } from "../api/client";

export interface RunNotice {
  id: string;
  type: string;
  agentName: string;
  summary: string;
  timestamp: string;
}

const RUN_WORDS: Record<string, string> = {
  recurring_task_started: "Started",
  recurring_task_completed: "Finished",
  recurring_task_failed: "Failed",
};

function payload(e: MessageEvent): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(String(e.data));
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The notice for one automation run event. */
export function runNotice(event: string, data: Record<string, unknown>, now = Date.now()): RunNotice {
  const name = typeof data.task_name === "string" && data.task_name !== "" ? data.task_name : "an automation";
  const detail = event === "recurring_task_failed" && typeof data.error === "string" ? ` — ${data.error}` : "";
  return {
    id: `automation-${event}-${String(data.run_id ?? data.task_id ?? "")}-${now}`,
    type: event === "recurring_task_failed" ? "failure" : "automation",
    agentName: "Automations",
    summary: `${RUN_WORDS[event] ?? "Updated"} "${name}"${detail}`,
    timestamp: new Date(now).toISOString(),
  };
}

export function tenantEventListeners(qc: QueryClient, notify: (n: RunNotice) => void): Record<string, (e: MessageEvent) => void> {
  const configChanged = (type: string) => (e: MessageEvent) =>
    window.dispatchEvent(new CustomEvent("config-changed", { detail: { type, ...payload(e) } }));
  const integrationEvent = (type: string) => (e: MessageEvent) => {
    void qc.invalidateQueries({ queryKey: ["integrations"] });
    configChanged(type)(e);
  };
  const run = (type: string) => (e: MessageEvent) => {
    void qc.invalidateQueries({ queryKey: ["recurring-tasks"] });
    notify(runNotice(type, payload(e)));
  };
  return {
    integration_connected: integrationEvent("integration_connected"),
    integration_disconnected: integrationEvent("integration_disconnected"),
    integrations_changed: () => void qc.invalidateQueries({ queryKey: ["custom-integrations"] }),
    recurring_task_started: run("recurring_task_started"),
    recurring_task_completed: run("recurring_task_completed"),
    recurring_task_failed: run("recurring_task_failed"),
    dashboard_changed: configChanged("dashboard_changed"),
  };
}

/** Opens the tenant stream with these handlers; the answer closes it. */
export function openTenantEvents(
  qc: QueryClient,
  notify: (n: RunNotice) => void,
  extra: Record<string, (e: MessageEvent) => void> = {},
): () => void {
  const stream = createManagedEventSource(() => conversations.tenantStreamUrl(), {
    listeners: { ...tenantEventListeners(qc, notify), ...extra },
  });
  return () => stream.close();
}
