import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { activityAgent, activityRowsFor, getWidgetDefinition } from "./registry";

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });

/** Serves the cloud's paths, and any other address (a widget's configured URL) from `urls`. */
function serve(paths: Record<string, () => Response>, urls: Record<string, () => Response> = {}) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const u = String(url);
      if (urls[u]) return urls[u]!();
      const r = paths[new URL(u).pathname];
      return r ? r() : json([]);
    }),
  );
}

function widget(type: string, config: Record<string, unknown>, size: "compact" | "standard" = "standard") {
  const W = getWidgetDefinition(type)!.component;
  return render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <W config={config} size={size} />
    </QueryClientProvider>,
  );
}

const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();

describe("widgets", () => {
  it("an error console of only old errors says so above dimmed, grouped rows", async () => {
    serve({
      "/api/tasks": () =>
        json([
          { id: "1", status: "failed", helper_name: "Nova", error_summary: "Timeout", completed_at: hoursAgo(3) },
          { id: "2", status: "failed", helper_name: "Nova", error_summary: "Again", completed_at: hoursAgo(2) },
          { id: "3", status: "failed", helper_name: "Nova", error_summary: "Older", completed_at: hoursAgo(5) },
          { id: "4", status: "failed", error_summary: "Disk", completed_at: hoursAgo(26) },
          { id: "5", status: "completed", helper_name: "Rex", completed_at: hoursAgo(1) },
        ]),
    });
    widget("error_console", {});
    expect(await screen.findByText("No errors in the last hour — 4 older")).toBeTruthy();
    const nova = screen.getByText("Nova").closest(".wg-line") as HTMLElement;
    expect(nova.textContent).toBe("2h agoNovax3Again");
    expect(nova.style.opacity).toBe("0.5");
    expect(screen.getByText("sys")).toBeTruthy();
  });

  it("a stat counter shows the new value with its rise, read along a nested path", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let value = 5;
    serve({}, { "https://stats.example.com/v": () => json({ data: { total: value } }) });
    widget("stat_counter", {
      label: "Signups",
      data_source: "webhook",
      webhook_url: "https://stats.example.com/v",
      json_path: "data.total",
      refresh_seconds: 5,
    });
    expect(await screen.findByText("5")).toBeTruthy();
    value = 8;
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    expect(await screen.findByText("8")).toBeTruthy();
    expect(screen.getByText("+3")).toBeTruthy();
  });

  it.each([
    ["standard", 10, "+4 more rows"],
    ["compact", 5, "+9 more rows"],
  ] as const)("a data table of 14 rows in %s size shows %i and %s", async (size, shown, more) => {
    serve({});
    const rows = Array.from({ length: 14 }, (_, i) => ({ name: `Row ${i}`, score: i === 0 ? undefined : i }));
    widget("data_table", { rows, columns: ["name", "score"] }, size);
    expect(await screen.findByText(more)).toBeTruthy();
    expect(screen.getAllByText(/^Row \d+$/)).toHaveLength(shown);
    expect(screen.getAllByText("–").length).toBeGreaterThan(0);
  });

  it.each([
    [{ provider: "stripe" }, [{ id: "c1", provider: "stripe", status: "disconnected" }], "Connect stripe to see data"],
    [{}, [], "Select an integration"],
    [{ provider: "stripe" }, [{ id: "c1", provider: "stripe", status: "connected" }], "Ask Corvu to pull data from stripe"],
  ])("integration data %j with connections %j reads %s", async (config, connections, text) => {
    serve({ "/api/integrations": () => json(connections) });
    widget("integration_data", config);
    expect(await screen.findByText(text, { exact: false })).toBeTruthy();
  });

  it("integration data whose check fails offers a retry", async () => {
    serve({ "/api/integrations": () => json({ detail: "down" }, 500) });
    widget("integration_data", { provider: "stripe" });
    expect(await screen.findByText("Couldn't check this integration.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it.each([
    ["unknown", "dispatched agent=scout to search", "scout"],
    ["unknown", "no name here", "system"],
    ["Unknown", "agent=scout", "Unknown"],
    ["Nova", "agent=scout", "Nova"],
  ])("an activity row of agent %s with detail %j is labelled %s", (agent, detail, label) => {
    expect(activityAgent(agent, detail)).toBe(label);
  });

  it("fits activity rows to the window, never fewer than six", () => {
    expect(activityRowsFor(900, 200)).toBe(37);
    expect(activityRowsFor(300, 200)).toBe(6);
  });
});
