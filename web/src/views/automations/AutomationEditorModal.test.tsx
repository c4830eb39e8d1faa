import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AutomationEditorModal, hookFromRecord, webhookBody } from "./AutomationEditorModal";

describe("AutomationEditorModal", () => {
  it("a first run already gone today warns and disables saving, whatever the repeat", async () => {
    // An afternoon: late in the evening the form's first day is already tomorrow, and just after
    // midnight the morning hour typed below is still to come.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 5, 15, 14, 0, 0));
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("[]", { status: 200 })),
    );
    render(
      <QueryClientProvider client={new QueryClient()}>
        <AutomationEditorModal open task={null} onClose={() => undefined} />
      </QueryClientProvider>,
    );
    fireEvent.change(screen.getByLabelText("Automation name"), { target: { value: "Report" } });
    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: "Do it" } });
    const create = screen.getByRole("button", { name: "Create Automation" }) as HTMLButtonElement;
    expect(create.disabled).toBe(false);
    // An hour typed into the morning half, which is already past.
    const hour = screen.getByLabelText("Hour");
    fireEvent.focus(hour);
    fireEvent.change(hour, { target: { value: "12" } });
    fireEvent.blur(hour);
    const minute = screen.getByLabelText("Minute");
    fireEvent.focus(minute);
    fireEvent.change(minute, { target: { value: "0" } });
    fireEvent.blur(minute);
    fireEvent.click(screen.getByRole("tab", { name: "AM" }));
    try {
      expect(await screen.findByText("First run must be in the future")).toBeTruthy();
      expect(screen.getByText("Schedule must be in the future")).toBeTruthy();
      expect(create.disabled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads a stored webhook's authentication and writes it back as JSON text", () => {
    const basic = hookFromRecord({ id: "w1", name: "In", auth_config: JSON.stringify({ username: "u", password: "p" }) });
    expect([basic.auth, basic.username, basic.password, basic.method, basic.responseMode]).toEqual([
      "basic",
      "u",
      "p",
      "POST",
      "immediate",
    ]);
    expect(hookFromRecord({ id: "w2", auth_config: { secret: "s" } }).auth).toBe("jwt");
    expect(hookFromRecord({ id: "w3", auth_config: { header_name: "X-Key" } }).auth).toBe("header");
    expect(webhookBody(basic)).toEqual({
      name: "In",
      description: "",
      direction: "inbound",
      http_method: "POST",
      webhook_auth_type: "basic",
      webhook_auth_config: '{"username":"u","password":"p"}',
      response_mode: "immediate",
    });
    expect("webhook_auth_config" in webhookBody({ ...basic, auth: "none" })).toBe(false);
  });
});
