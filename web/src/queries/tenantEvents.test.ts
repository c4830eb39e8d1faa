import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { runNotice, tenantEventListeners } from "./tenantEvents";

const event = (data: unknown) => new MessageEvent("x", { data: JSON.stringify(data) });

describe("tenant event handlers", () => {
  it("make the right lists stale and re-dispatch configuration changes", () => {
    const qc = new QueryClient();
    const stale = vi.spyOn(qc, "invalidateQueries");
    const seen: unknown[] = [];
    const onConfig = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("config-changed", onConfig);
    const notices: unknown[] = [];
    const l = tenantEventListeners(qc, (n) => notices.push(n));
    l.integration_connected!(event({ toolkit: "gmail" }));
    l.integrations_changed!(event({}));
    l.recurring_task_completed!(event({ task_name: "Digest", run_id: "r1" }));
    l.dashboard_changed!(event({ dashboard_id: "d1" }));
    window.removeEventListener("config-changed", onConfig);
    expect(stale.mock.calls.map((c) => (c[0] as { queryKey: unknown }).queryKey)).toEqual([
      ["integrations"],
      ["custom-integrations"],
      ["recurring-tasks"],
    ]);
    expect(seen).toEqual([
      { type: "integration_connected", toolkit: "gmail" },
      { type: "dashboard_changed", dashboard_id: "d1" },
    ]);
    expect(notices).toHaveLength(1);
  });

  it("words run notices by their event, a failure as a failure", () => {
    expect(runNotice("recurring_task_started", { task_name: "Digest" }, 0)).toMatchObject({
      type: "automation",
      agentName: "Automations",
      summary: 'Started "Digest"',
    });
    expect(runNotice("recurring_task_failed", { task_name: "Digest", error: "No inbox" }, 0)).toMatchObject({
      type: "failure",
      summary: 'Failed "Digest" — No inbox',
    });
    expect(runNotice("recurring_task_completed", {}, 0).summary).toBe('Finished "an automation"');
  });
});
