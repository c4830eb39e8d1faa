import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import CustomDashboardView from "./CustomDashboardView";

function serve(routes: Record<string, () => Response>) {
  const calls: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const key = `${init.method ?? "GET"} ${new URL(String(url)).pathname}`;
      calls.push(key);
      const r = routes[key];
      return r ? r() : new Response("{}", { status: 200 });
    }),
  );
  return calls;
}
const json =
  (v: unknown, status = 200) =>
  () =>
    new Response(JSON.stringify(v), { status });

describe("CustomDashboardView", () => {
  it("a dashboard without cards shows its header and the empty state", async () => {
    localStorage.setItem("corvu_active_dashboard", "d1");
    serve({ "GET /api/dashboards/d1": json({ id: "d1", name: "Ops", cards: { nodes: [] } }) });
    render(<CustomDashboardView />);
    expect(await screen.findByRole("heading", { name: "OPS" })).toBeTruthy();
    expect(screen.getByText("Empty dashboard")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Edit Dashboard" })).toBeNull();
  });

  it("a failed get falls back to the list; one that is nowhere shows the empty state without a header", async () => {
    localStorage.setItem("corvu_active_dashboard", "gone");
    const calls = serve({
      "GET /api/dashboards/gone": json({ detail: "no" }, 404),
      "GET /api/dashboards": json([{ id: "other", name: "Other", cards: [] }]),
    });
    render(<CustomDashboardView />);
    expect(await screen.findByText("Empty dashboard")).toBeTruthy();
    expect(calls).toContain("GET /api/dashboards");
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("removing a card saves the whole list at once, and a refused save says so and reloads what is stored", async () => {
    localStorage.setItem("corvu_active_dashboard", "d1");
    const stored = {
      id: "d1",
      name: "Ops",
      cards: [
        { id: "a", type: "markdown", config: { text: "hi" } },
        { id: "b", type: "nope", title: "Mystery" },
      ],
    };
    const calls = serve({ "GET /api/dashboards/d1": json(stored), "PATCH /api/dashboards/d1/cards": json({ detail: "down" }, 500) });
    render(<CustomDashboardView />);
    expect(await screen.findByText("Unknown widget type")).toBeTruthy();
    expect(screen.getByText("Mystery")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Remove card" })[1]!);
    await waitFor(() => expect(calls.filter((c) => c === "GET /api/dashboards/d1")).toHaveLength(2));
    expect(calls).toContain("PATCH /api/dashboards/d1/cards");
    expect(await screen.findByText("Mystery")).toBeTruthy();
  });
});
