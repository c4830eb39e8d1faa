import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import IntegrationsView from "./IntegrationsView";

const catalog = {
  toolkits: [
    { id: "gmail", name: "Gmail", categories: ["email"] },
    { id: "telegram", name: "Telegram", categories: ["messaging"] },
    { id: "notion", name: "Notion", categories: ["docs"] },
  ],
};

function mount(qc: QueryClient) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const path = new URL(String(url)).pathname;
      if (path === "/api/integrations/catalog") return new Response(JSON.stringify(catalog), { status: 200 });
      if (path === "/api/integrations")
        return new Response(JSON.stringify([{ id: "c1", composio_toolkit: "telegram", status: "connected" }]), { status: 200 });
      if (path === "/api/custom-integrations") throw new Error("the view must not load this list itself");
      return new Response("{}", { status: 200 });
    }),
  );
  render(
    <QueryClientProvider client={qc}>
      <IntegrationsView />
    </QueryClientProvider>,
  );
}

describe("IntegrationsView", () => {
  it("opens filtered by a pending filter, once, and never shows a hidden toolkit", async () => {
    sessionStorage.setItem("corvu_integrations_filter", "notion");
    mount(new QueryClient());
    expect(await screen.findByRole("button", { name: "Connect Notion" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Connect Gmail" })).toBeNull();
    expect(sessionStorage.getItem("corvu_integrations_filter")).toBeNull();
    fireEvent.change(screen.getByLabelText("Search integrations"), { target: { value: "" } });
    expect(await screen.findByRole("button", { name: "Connect Gmail" })).toBeTruthy();
    expect(screen.queryByText("Telegram")).toBeNull();
  });

  it("lists custom integrations from the shared cache only, leaving out mcp ones, and counts them", async () => {
    const qc = new QueryClient();
    qc.setQueryData(
      ["custom-integrations"],
      [
        { id: "ci1", service_name: "Acme API", base_url: "https://api.acme.test", integration_type: "api", validation_status: "validated" },
        { id: "ci2", service_name: "Tool server", base_url: "https://mcp.test", integration_type: "mcp" },
      ],
    );
    mount(qc);
    fireEvent.click(await screen.findByRole("tab", { name: "Connected (2)" }));
    expect(await screen.findByText("Acme API")).toBeTruthy();
    expect(screen.getByText("Validated")).toBeTruthy();
    expect(screen.queryByText("Tool server")).toBeNull();
    // A connection to a hidden toolkit is still listed here.
    expect(screen.getByText("Telegram")).toBeTruthy();
  });
});
