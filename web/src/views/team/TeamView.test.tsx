import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import TeamView from "./TeamView";

const members = [
  { id: "me", name: "You", email: "", role: "owner", user_type: "owner", is_current_user: true },
  { id: "sam", name: "Sam Rivera", email: "sam@example.com", role: "admin" },
];

function mount() {
  const calls: Array<{ url: string; method: string; body: unknown }> = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url: String(url), method: init.method ?? "GET", body: init.body ? JSON.parse(String(init.body)) : null });
      if (String(url).endsWith("/team/members")) return new Response(JSON.stringify({ members }), { status: 200 });
      if (String(url).endsWith("/team/invite"))
        return new Response(JSON.stringify({ email: "a@b.co", role: "member", temp_password: "tmp-123" }), { status: 201 });
      return new Response("{}", { status: 200 });
    }),
  );
  render(
    <QueryClientProvider client={new QueryClient()}>
      <TeamView />
    </QueryClientProvider>,
  );
  return calls;
}

describe("TeamView", () => {
  it("restricts a member's tabs: off sends the other eleven, and neither owner nor you can be changed", async () => {
    const calls = mount();
    await screen.findByText("Sam Rivera");
    expect(screen.getAllByRole("button", { name: "Tabs" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Tabs" }));
    const panel = screen.getByLabelText("Visible Tabs of Sam Rivera");
    fireEvent.click(within(panel).getByRole("switch", { name: "Calendar" }));
    await waitFor(() => expect(calls.some((c) => c.url.endsWith("/team/members/sam/scopes"))).toBe(true));
    const sent = calls.find((c) => c.url.endsWith("/team/members/sam/scopes"))!.body as { nav_scopes: string[] };
    expect(sent.nav_scopes).toEqual([
      "world",
      "communications",
      "contacts",
      "pm-properties",
      "pm-leases",
      "pm-work-orders",
      "knowledge",
      "integrations",
      "portals",
      "dashboard",
      "settings",
    ]);
  });

  it("an invite without a name sends no name and shows the temporary password", async () => {
    const calls = mount();
    fireEvent.click(await screen.findByRole("button", { name: /Add Member/ }));
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: " a@b.co " } });
    fireEvent.click(screen.getByRole("button", { name: "Send Invite" }));
    expect(await screen.findByText("Temporary password: tmp-123")).toBeTruthy();
    expect(calls.find((c) => c.url.endsWith("/team/invite"))!.body).toEqual({ email: "a@b.co", role: "member" });
  });
});
