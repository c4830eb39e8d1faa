import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { RecurringTask } from "../../queries/automations";
import AutomationsView, { matchesSearch } from "./AutomationsView";

const task = (f: Partial<RecurringTask>): RecurringTask => ({ id: "t", name: "Task", ...f });

describe("matchesSearch", () => {
  const companions = new Map([["h1", "Nova"]]);
  const hooks = new Map([["w1", "Stripe events"]]);
  it.each([
    [task({ target_companion_id: "gone" }), "corvu", true],
    [task({ target_companion_id: "h1" }), "nov", true],
    [task({ trigger_type: "webhook", trigger_webhook_id: "w1" }), "webhook", true],
    [task({ trigger_type: "webhook", trigger_webhook_id: "w1" }), "stripe", true],
    [task({ trigger_type: "cron" }), "schedule", true],
    [task({ trigger_type: "cron", schedule_human_readable: "Daily at 9 AM" }), "daily", true],
    [task({ trigger_type: "cron", schedule_cron: "0 9 * * *" }), "0 9", true],
    [task({ name: "Digest" }), "report", false],
    [task({}), "   ", true],
  ])("%o with %s: %s", (t, q, want) => expect(matchesSearch(t, q, companions, hooks)).toBe(want));
});

describe("AutomationsView", () => {
  it("deletes only after the name is typed, in any case and with spaces around it", async () => {
    const calls: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        calls.push(`${init.method ?? "GET"} ${new URL(String(url)).pathname}`);
        if (String(url).includes("/recurring-tasks"))
          return new Response(JSON.stringify({ tasks: [{ id: "rt1", name: "Monday digest", status: "active", run_count: 0 }] }), {
            status: 200,
          });
        return new Response("[]", { status: 200 });
      }),
    );
    render(
      <QueryClientProvider client={new QueryClient()}>
        <AutomationsView />
      </QueryClientProvider>,
    );
    await screen.findByText("Monday digest");
    expect(screen.getByText("0 runs", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const confirm = screen.getAllByRole("button", { name: "Delete" }).at(-1)!;
    fireEvent.change(screen.getByPlaceholderText("Monday digest"), { target: { value: "monday" } });
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Monday digest"), { target: { value: "  MONDAY DIGEST " } });
    expect((confirm as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(confirm);
    await waitFor(() => expect(calls).toContain("DELETE /api/recurring-tasks/rt1"));
  });
});
