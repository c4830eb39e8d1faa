import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { useAuthStore } from "../../state/auth";
import { useFirstRunStore } from "../../state/firstRun";
import { useNotificationStore } from "../../state/notifications";
import { webglStatus } from "../../state/webgl";
import { FIRST_MESSAGE_PREFIX, FirstRunConductor, MACHINE_PENDING_PREFIX } from "./FirstRunConductor";
import { interestsBody, provisionRetryDelayMs } from "./goals";

function show() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <FirstRunConductor />
    </QueryClientProvider>,
  );
}

function signedIn(user: Record<string, unknown>) {
  useAuthStore.setState({ isLoading: false, isAuthenticated: true, jwt: "j", user: { id: "u1", email: "n@example.com", ...user } });
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

function cloud(overrides: (r: SeenRequest) => Reply | undefined = () => undefined): SeenRequest[] {
  return stubFetch((r) => {
    const o = overrides(r);
    if (o) return o;
    if (r.path === "/local-actions/access") return { status: 200, body: { enabled: r.method === "POST" } };
    return { status: 200, body: { ok: true, helpers: [] } };
  });
}

beforeEach(() => {
  useFirstRunStore.setState({ owns: false, done: false });
  useNotificationStore.setState({ notifications: [] });
  webglStatus.setState({ status: "unavailable", reason: null });
});

describe("the save's body and the provisioning retries", () => {
  it("three areas give two domains, the first goal and one trimmed goal per area, in the order chosen", () => {
    const chosen = ["finance-legal", "business-ops", "real-estate"];
    const body = interestsBody(chosen, [
      { interestId: "finance-legal", goal: " Keep my books current " },
      { interestId: "business-ops", goal: "Inbox" },
      { interestId: "real-estate", goal: "Leases" },
    ]);
    expect(body).toEqual({
      interests: chosen,
      goal: "Keep my books current",
      goal_domains: ["money", "business"],
      goals: [
        { interest_id: "finance-legal", goal: "Keep my books current" },
        { interest_id: "business-ops", goal: "Inbox" },
        { interest_id: "real-estate", goal: "Leases" },
      ],
    });
    expect(interestsBody(["unknown-area"], [])).toEqual({
      interests: ["unknown-area"],
      goal: "",
      goal_domains: [],
      goals: [{ interest_id: "unknown-area", goal: "" }],
    });
  });

  it("waits 2, 4, 8, 16, then 30 s each time", () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(provisionRetryDelayMs)).toEqual([2_000, 4_000, 8_000, 16_000, 30_000, 30_000, 30_000]);
  });
});

describe("the first run", () => {
  it("an onboarded user without a pending machine step sees nothing", () => {
    cloud();
    signedIn({ onboarding_complete: true });
    show();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("disclaimer, areas, goals from chips; a refusal keeps the goals; the save goes on to the machine step", async () => {
    let refuse = true;
    const seen = cloud((r) =>
      r.path === "/onboarding/interests" && refuse ? { status: 422, body: { detail: "Goals are too short." } } : undefined,
    );
    signedIn({ onboarding_complete: false });
    show();
    expect(screen.getByRole("dialog", { name: "Setting up your world" })).toBeTruthy();
    click("Enter");
    expect(screen.getByRole("button", { name: "Next" }).hasAttribute("disabled")).toBe(true);
    for (const label of [/Finance & Legal/, /Business & Operations/, /Real Estate & Property/]) click(label);
    expect(screen.getByText("03 selected")).toBeTruthy();
    click("Next");
    click("Keep my books current without thinking about it");
    click("Get my inbox and calendar under control");
    const last = screen.getByLabelText("What should Corvu take over across your properties?");
    fireEvent.change(last, { target: { value: "   " } });
    expect(screen.getByText("02 / 03 goals")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Next" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(last, { target: { value: "Stay ahead of leases" } });
    fireEvent.keyDown(screen.getByLabelText("What money or paperwork job needs to stop being a job?"), { key: "Enter" });
    await act(async () => {});
    expect(seen.filter((r) => r.path === "/onboarding/interests")).toHaveLength(0);
    fireEvent.keyDown(last, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe('API 422: {"detail":"Goals are too short."} Try again.');
    expect((screen.getByLabelText("What should Corvu take over across your properties?") as HTMLInputElement).value).toBe(
      "Stay ahead of leases",
    );
    refuse = false;
    click("Next");
    await screen.findByText("Give Corvu her hands, eyes and ears.");
    const saves = seen.filter((r) => r.path === "/onboarding/interests");
    expect(Object.keys(saves[1]!.body as object)).toEqual(["interests", "goal", "goal_domains", "goals"]);
    expect((saves[1]!.body as { goal_domains: string[] }).goal_domains).toEqual(["money", "business"]);
    expect(useAuthStore.getState().user?.onboarding_complete).toBe(true);
    expect(localStorage.getItem(MACHINE_PENDING_PREFIX + "u1")).toBe("1");
    await vi.waitFor(() => expect(seen.some((r) => r.path === "/onboarding/activate-team")).toBe(true));
  });

  it("a reload after the save resumes at the machine step without Back; in a browser tab it enters at once and asks the greeting once", async () => {
    const seen = cloud();
    localStorage.setItem(MACHINE_PENDING_PREFIX + "u1", "1");
    signedIn({ onboarding_complete: true });
    show();
    await screen.findByText("Give Corvu her hands, eyes and ears.");
    expect(screen.queryByRole("button", { name: /Back/ })).toBeNull();
    click("Enter your world");
    await vi.waitFor(() => expect(seen.some((r) => r.path === "/onboarding/first-message")).toBe(true));
    expect(useFirstRunStore.getState().done).toBe(false);
    act(() => void window.dispatchEvent(new CustomEvent("corvu-first-greeting-start")));
    expect(useFirstRunStore.getState().done).toBe(true);
    expect(localStorage.getItem(MACHINE_PENDING_PREFIX + "u1")).toBeNull();
    expect(localStorage.getItem(FIRST_MESSAGE_PREFIX + "u1")).toBe("1");
    expect(seen.filter((r) => r.path === "/onboarding/first-message").map((r) => r.body)).toEqual([{ brief: "world" }]);
    expect(useNotificationStore.getState().notifications).toEqual([]);
  });

  it.each([
    ["windows", { bundle_id: "", name: "Default browser", engine: "unsupported", paired: false }, "Edge or Chrome"],
    ["linux", { bundle_id: "brave-browser.desktop", name: "Brave", engine: "chromium", paired: false }, "Brave"],
    ["linux", { bundle_id: "firefox-esr.desktop", name: "Firefox", engine: "unsupported", paired: false }, "Chromium or Chrome"],
  ])("in the app on %s with %j as the default, the browser card reads %s", async (os, browser, label) => {
    installFakeShell({
      host_platform: () => ({ os, arch: "x86_64" }),
      browser_default: () => browser,
      local_microphone_status: () => true,
    });
    cloud((r) => (r.path === "/local-actions/access" ? { status: 200, body: { enabled: false } } : undefined));
    localStorage.setItem(MACHINE_PENDING_PREFIX + "u1", "1");
    localStorage.setItem(FIRST_MESSAGE_PREFIX + "u1", "1");
    signedIn({ onboarding_complete: true });
    show();
    expect(await screen.findByRole("checkbox", { name: new RegExp(`^${label}`) })).toBeTruthy();
    expect(screen.getAllByRole("checkbox")).toHaveLength(1);
  });

  it("in the app: the Chromium card turns access on once and shows the code; Continue anyway before pairing leaves the browser reminder", async () => {
    installFakeShell({
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      browser_default: () => ({ bundle_id: "chromium.desktop", name: "Chromium", engine: "chromium", paired: false }),
      chromium_pairing_code: () => "482913",
      chromium_status: () => ({ connected: false, browser: "" }),
      local_microphone_status: () => true,
    });
    let enabled = false;
    const seen = cloud((r) => {
      if (r.path !== "/local-actions/access") return undefined;
      if (r.method === "POST") enabled = true;
      return { status: 200, body: { enabled } };
    });
    localStorage.setItem(MACHINE_PENDING_PREFIX + "u1", "1");
    localStorage.setItem(FIRST_MESSAGE_PREFIX + "u1", "1");
    signedIn({ onboarding_complete: true });
    show();
    fireEvent.click(await screen.findByRole("checkbox", { name: /^Chromium/ }));
    expect(await screen.findByLabelText("Pairing code")).toBeTruthy();
    expect(screen.getByLabelText("Pairing code").textContent).toBe("482913");
    expect(seen.filter((r) => r.path === "/local-actions/access" && r.method === "POST").map((r) => r.body)).toEqual([{ enabled: true }]);
    await screen.findByText("On");
    expect(screen.getByRole("button", { name: "Enter your world" }).hasAttribute("disabled")).toBe(true);
    click("Continue anyway — Corvu will remind you to finish this");
    await vi.waitFor(() => expect(useFirstRunStore.getState().done).toBe(true));
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      id: "machine-setup-followup",
      type: "info",
      agentName: "Corvu",
      summary: "I can't use your browser yet — finish pairing it in Settings → Machine access and I'll take it from there.",
    });
    expect(seen.filter((r) => r.path === "/onboarding/first-message")).toHaveLength(0);
  });
});
