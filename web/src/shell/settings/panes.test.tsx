import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../boot/queryClient";
import { useAnalyticsConsentStore } from "../../state/analyticsConsent";
import { useAuthStore } from "../../state/auth";
import { useGraphicsStore } from "../../state/graphics";
import { useNotificationStore } from "../../state/notifications";
import { useVoiceStore } from "../../state/voice";
import { installFakeShell, makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import AccountSection, { initialsOf } from "./AccountSection";
import ChannelsPane from "./ChannelsPane";
import KeyPane, { ClaudeCodeCard } from "./KeyPane";
import { integrationName, TogetherPanel } from "../../companions/topology/PermissionsSection";
import { LookCard, TelegramConnections, VoiceDevicesCard } from "./PreferenceCards";

function mount(node: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);
}

function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply)>): SeenRequest[] {
  return stubFetch((req) => {
    const hit = routes[`${req.method} ${req.path.split("?")[0]!}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    return { status: 200, body: {} };
  });
}

const user = (fields: Record<string, unknown>) => useAuthStore.setState({ user: { email: "ada@example.com", ...fields } });

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt, user: { email: "ada@example.com" } });
  useNotificationStore.setState({ notifications: [] });
  useAnalyticsConsentStore.getState().reset();
});

describe("own key and Claude Code", () => {
  it("a key of blanks keeps Check off; a checked key activates and the account runs on it", async () => {
    const seen = cloud({
      "POST /billing/validate-api-key": { status: 200, body: { valid: true } },
      "POST /billing/activate-byok": { status: 200, body: { billing_mode: "byo", inference_mode: "all_api" } },
    });
    mount(<KeyPane />);
    const field = screen.getByLabelText("Anthropic key");
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Check key" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "sk-ant-good" } });
    fireEvent.click(screen.getByRole("button", { name: "Check key" }));
    expect(await screen.findByText("The key works")).toBeTruthy();
    fireEvent.change(field, { target: { value: "sk-ant-good1" } });
    expect(screen.getByRole("button", { name: "Check key" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check key" }));
    fireEvent.click(await screen.findByRole("button", { name: "Use my key" }));
    expect(await screen.findByText("Your Anthropic key is active — everything runs on your own account.")).toBeTruthy();
    expect(screen.getByText("Switched — everything now runs on your key")).toBeTruthy();
    expect(useAuthStore.getState().user).toMatchObject({ billing_mode: "byo", byo_key_set: true });
    expect(seen.find((r) => r.path === "/billing/activate-byok")?.body).toEqual({ api_key: "sk-ant-good1" });
    expect(screen.getByText("How it's used")).toBeTruthy();
  });

  it("a mode change sends the one mode and is announced once; the current mode sends nothing", async () => {
    user({ billing_mode: "byo", inference_mode: "all_api" });
    const seen = cloud({ "PATCH /billing/inference-mode": { status: 200, body: { billing_mode: "byo", inference_mode: "claude_code" } } });
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener("corvu-billing-mode-changed", listener);
    mount(<KeyPane />);
    fireEvent.click(screen.getByRole("radio", { name: "All through the key" }));
    fireEvent.click(screen.getByRole("radio", { name: "Claude Code for chat" }));
    await waitFor(() => expect(events).toHaveLength(1));
    window.removeEventListener("corvu-billing-mode-changed", listener);
    expect(seen.filter((r) => r.path === "/billing/inference-mode").map((r) => r.body)).toEqual([{ mode: "claude_code" }]);
    expect(events[0]).toEqual({ billing_mode: "byo", inference_mode: "claude_code" });
    expect(await screen.findByText("Claude Code")).toBeTruthy();
  });

  it("a local agent found on PATH is checked and the result reported to the cloud", async () => {
    installFakeShell({
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      test_claude_connection: () => ({ success: true, version: "2.1.0 (Claude Code)", error: null, latency_ms: 41 }),
      get_claude_auth: () => ({
        authenticated: true,
        subscription_type: "max",
        rate_limit_tier: null,
        account_email: "ada@example.com",
        expires_at: null,
        token_valid: true,
      }),
    });
    const seen = cloud({
      "GET /dev/claude-code/connection": { status: 200, body: { connection_mode: "local", binary_exists: false, sessions: [] } },
    });
    mount(<ClaudeCodeCard />);
    expect(await screen.findByText("claude (found on PATH)")).toBeTruthy();
    expect(screen.getByText("Claude max")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check the Claude Code connection" }));
    await waitFor(() => expect(screen.getByTestId("agent-check").textContent).toBe(" Connected — 2.1.0 (Claude Code)"));
    await waitFor(() =>
      expect(seen.find((r) => r.path === "/dev/claude-code/test-result")?.body).toEqual({
        success: true,
        version: "2.1.0 (Claude Code)",
        latency_ms: 41,
      }),
    );
  });

  it("an agent installed after the card opened: the check turns the rows to what it found", async () => {
    let installed = false;
    installFakeShell({
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      test_claude_connection: () =>
        installed
          ? { success: true, version: "2.1.351 (Claude Code)", error: null, latency_ms: 30 }
          : { success: false, version: null, error: "claude was not found", latency_ms: 0 },
      get_claude_auth: () => ({
        authenticated: installed,
        subscription_type: installed ? "max" : null,
        rate_limit_tier: null,
        account_email: null,
        expires_at: null,
        token_valid: installed,
      }),
    });
    cloud({ "GET /dev/claude-code/connection": { status: 200, body: { connection_mode: "local", binary_exists: false, sessions: [] } } });
    mount(<ClaudeCodeCard />);
    const missing = "Not found. Install it with npm install -g @anthropic-ai/claude-code, then run claude login.";
    expect(await screen.findByText(missing)).toBeTruthy();
    installed = true;
    fireEvent.click(screen.getByRole("button", { name: "Check the Claude Code connection" }));
    await waitFor(() => expect(screen.getByTestId("agent-check").textContent).toBe(" Connected — 2.1.351 (Claude Code)"));
    expect(await screen.findByText("claude (found on PATH)")).toBeTruthy();
    expect(screen.queryByText(missing)).toBeNull();
    expect(screen.getByText("Claude max")).toBeTruthy();
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["a stored key", { billing_mode: "byo", byo_key_set: true }, "Your Anthropic key is active — everything runs on your own account."],
    [
      "the key mode with no key stored",
      { billing_mode: "byo", byo_key_set: false },
      "Add your own Anthropic key to run everything on your account.",
    ],
    [
      "the service's own models",
      { billing_mode: "standard", byo_key_set: false },
      "Add your own Anthropic key to run everything on your account.",
    ],
  ])("the key row says what is stored: %s", (_name, fields, line) => {
    user(fields);
    cloud({});
    mount(<KeyPane />);
    expect(screen.getByText(line)).toBeTruthy();
  });

  it.each([
    ["local without the agent", "local", false, true],
    ["over a secure shell", "ssh", true, false],
  ])("%s: the cloud's fields show, probing only for a local agent", async (_name, mode, cloudFound, probes) => {
    const shell = installFakeShell({
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      test_claude_connection: () => ({ success: false, version: null, error: "claude was not found", latency_ms: 0 }),
      get_claude_auth: () => ({
        authenticated: false,
        subscription_type: null,
        rate_limit_tier: null,
        account_email: null,
        expires_at: null,
        token_valid: false,
      }),
    });
    cloud({
      "GET /dev/claude-code/connection": {
        status: 200,
        body: { connection_mode: mode, binary_exists: cloudFound, binary_path: "/usr/bin/claude" },
      },
    });
    mount(<ClaudeCodeCard />);
    if (probes)
      expect(
        await screen.findByText("Not found. Install it with npm install -g @anthropic-ai/claude-code, then run claude login."),
      ).toBeTruthy();
    else expect(await screen.findByText("/usr/bin/claude")).toBeTruthy();
    expect(shell.calls.some((c) => c.cmd === "test_claude_connection")).toBe(probes);
  });
});

describe("account", () => {
  it.each([
    ["Ada Lovelace", "", "AL"],
    ["Ada Byron Lovelace", "", "AB"],
    ["", "jane.doe@x.com", "JD"],
    ["  ", "", "—"],
  ])("name %j and e-mail %j give %s", (name, email, initials) => {
    expect(initialsOf(name, email)).toBe(initials);
  });

  it("a failed consent write puts the stored value back and says so", async () => {
    let gets = 0;
    cloud({
      "GET /user/consent": () => {
        gets++;
        return { status: 200, body: { tier3_personalization: true, tier4_adaptive_learning: true, ccpa_opt_out: false } };
      },
      "PATCH /user/consent": { status: 500, body: { detail: "down" } },
      "GET /user/analytics-consent": { status: 200, body: { enabled: true } },
    });
    mount(<AccountSection />);
    const sw = await screen.findByRole("switch", { name: "Personalization" });
    await waitFor(() => expect((sw as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(sw);
    expect(await screen.findByText("That didn't save — try again.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Personalization" }).getAttribute("aria-checked")).toBe("true");
    expect(gets).toBe(2);
  });

  it("with do-not-sell on, usage analytics is off, disabled and says why", async () => {
    cloud({
      "GET /user/consent": { status: 200, body: { ccpa_opt_out: true } },
      "GET /user/analytics-consent": { status: 200, body: { enabled: true, sale_share_opt_out: false } },
    });
    mount(<AccountSection />);
    const sw = await screen.findByRole("switch", { name: "Usage analytics" });
    await waitFor(() => expect(screen.getByText("Off while “Do not sell or share my personal information” is on.")).toBeTruthy());
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect((sw as HTMLButtonElement).disabled).toBe(true);
  });

  it("the export is two-space JSON written where the user chose; a cancel writes and shows nothing", async () => {
    let answer: unknown = null;
    const shell = installFakeShell({ pick_save_path: () => answer, export_to_path: () => null });
    cloud({ "GET /user/data-export": { status: 200, body: { user: { id: "u1" } } } });
    mount(<AccountSection />);
    const button = screen.getByRole("button", { name: /Download my data/ });
    fireEvent.click(button);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "pick_save_path")).toBe(true));
    await waitFor(() => expect(screen.getByRole("button", { name: /Download my data/ })).toBeTruthy());
    expect(shell.calls.some((c) => c.cmd === "export_to_path")).toBe(false);
    expect(screen.queryByText("The export didn't finish — try again.")).toBeNull();
    answer = { path: "/tmp/out/corvu-data-export.json", token: "t1" };
    fireEvent.click(screen.getByRole("button", { name: /Download my data/ }));
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "export_to_path")).toBe(true));
    expect(shell.calls.find((c) => c.cmd === "export_to_path")?.args).toEqual({
      content: '{\n  "user": {\n    "id": "u1"\n  }\n}',
      filename: "corvu-data-export.json",
      targetPath: "/tmp/out/corvu-data-export.json",
      token: "t1",
    });
  });

  it("deleting needs DELETE exactly; a refusal keeps the dialog with the cloud's reason", async () => {
    cloud({ "DELETE /user/account": { status: 409, body: { detail: "Cancel your subscription first." } } });
    mount(<AccountSection />);
    fireEvent.click(screen.getByRole("button", { name: "Delete account" }));
    const dialog = screen.getByRole("dialog", { name: "Delete account" });
    const field = within(dialog).getByPlaceholderText("DELETE");
    const confirm = within(dialog).getByRole("button", { name: "Delete my account" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "delete" } });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "DELETE" } });
    fireEvent.click(confirm);
    expect(await within(dialog).findByText("Cancel your subscription first.")).toBeTruthy();
    expect(useAuthStore.getState().jwt).not.toBeNull();
  });

  it("signing out everywhere signs this device out even when the cloud fails", async () => {
    const seen = cloud({ "POST /auth/revoke-all-devices": { status: 500 } });
    mount(<AccountSection />);
    fireEvent.click(screen.getByRole("button", { name: /Sign out everywhere/ }));
    await waitFor(() => expect(useAuthStore.getState().jwt).toBeNull());
    expect(seen.some((r) => r.method === "POST" && r.path === "/auth/revoke-all-devices")).toBe(true);
  });
});

describe("preferences and channels", () => {
  it("without a communication style every choice reads Balanced and a tone change sends all three", async () => {
    const seen = cloud({
      "GET /user/preferences": { status: 200, body: {} },
      "GET /user/tool-approval-config": {
        status: 200,
        body: { tier1_auto: true, tier2_auto: true, tier3_auto: false, timeout_seconds: 120 },
      },
      "PATCH /user/preferences": (r) => ({ status: 200, body: r.body }),
    });
    mount(<TogetherPanel />);
    for (const group of ["How much Corvu says while she works", "Corvu's tone", "How often Corvu checks in"]) {
      const g = await screen.findByRole("radiogroup", { name: group });
      expect(within(g).getByRole("radio", { checked: true }).textContent).toBe("Balanced");
    }
    expect(
      within(screen.getByRole("radiogroup", { name: "How long an approval waits" })).getByRole("radio", { checked: true }).textContent,
    ).toBe("2 minutes");
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Corvu's tone" })).getByRole("radio", { name: "Formal" }));
    await waitFor(() =>
      expect(seen.find((r) => r.method === "PATCH")?.body).toEqual({
        communication_style: { verbosity: "balanced", tone: "formal", proactivity: "balanced" },
      }),
    );
    expect(screen.getByRole("button", { name: "Delete & outside services: Asks first" }).getAttribute("aria-pressed")).toBe("false");
  });

  it.each([
    ["google_calendar", "Google Calendar"],
    ["microsoft-outlook__mail", "Microsoft Outlook Mail"],
    ["slack", "Slack"],
  ])("integration %s is shown as %s", (raw, shown) => {
    expect(integrationName(raw)).toBe(shown);
  });

  it("Low keeps the bloom; a density of its own makes the preset custom", () => {
    useGraphicsStore.setState({ resolution: 2, particleDensity: 1, bloomEnabled: true });
    render(<LookCard />);
    fireEvent.click(screen.getByRole("radio", { name: "Low" }));
    expect(screen.getByTestId("render-caption").textContent).toBe("Resolution ×1 · particles at 50%");
    expect(screen.getByRole("switch", { name: "Bloom glow" }).getAttribute("aria-checked")).toBe("true");
    expect(JSON.parse(localStorage.getItem("corvu_graphics_settings")!)).toEqual({
      resolution: 1,
      particleDensity: 0.5,
      bloomEnabled: true,
    });
    act(() => useGraphicsStore.getState().setParticleDensity(0.6));
    expect(screen.getByText("Custom")).toBeTruthy();
    expect(screen.queryAllByRole("radio", { checked: true })).toHaveLength(0);
  });

  it.each([
    ["an unplugged microphone falls back to the system default", [{ kind: "audioinput", deviceId: "usb", label: "USB mic" }], null],
    ["with no microphones listed at all the choice is kept", [], "gone"],
  ])("%s", async (_name, devices, chosen) => {
    useVoiceStore.setState({ audioInputDeviceId: "gone", audioOutputDeviceId: null });
    vi.stubGlobal("navigator", {
      ...navigator,
      mediaDevices: {
        getUserMedia: async () => ({ getTracks: () => [] }),
        enumerateDevices: async () => devices,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      },
      permissions: { query: async () => ({ state: "granted", addEventListener: () => undefined, removeEventListener: () => undefined }) },
    });
    render(<VoiceDevicesCard />);
    await waitFor(() => expect(useVoiceStore.getState().audioInputDeviceId).toBe(chosen));
    await screen.findByRole("combobox", { name: "Microphone" });
  });

  it("a failed channel switch shows the refetched value and says nothing changed", async () => {
    let stored = { in_app_enabled: true, push_enabled: false, portal_activity: true, email_digest: "weekly" };
    cloud({
      "GET /user/notifications": () => ({ status: 200, body: stored }),
      "PATCH /user/notifications": () => {
        stored = { ...stored };
        return { status: 500, body: {} };
      },
    });
    mount(<ChannelsPane />);
    const sw = await screen.findByRole("switch", { name: "On your devices" });
    fireEvent.click(sw);
    expect(await screen.findByText("Couldn't change that — it's unchanged. Try again.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "On your devices" }).getAttribute("aria-checked")).toBe("false");
    expect(within(screen.getByRole("radiogroup", { name: "Email summary" })).getByRole("radio", { checked: true }).textContent).toBe(
      "Weekly",
    );
  });

  it("Telegram: a connect without a chat id sends none; a failed test without a message says the fixed words", async () => {
    const seen = cloud({
      "GET /integrations/telegram/bots": {
        status: 200,
        body: {
          bots: [
            { id: "b1", helper_id: "h1", helper_name: "Corvu", bot_username: "corvu_bot", status: "odd_state", chat_id_verified: false },
          ],
        },
      },
      "GET /helpers": {
        status: 200,
        body: [
          { id: "h1", name: "Corvu" },
          { id: "h2", name: "Nova" },
          { id: "h3", name: "Relay", agent_type: "bot" },
        ],
      },
      "POST /integrations/telegram/bots/b1/test": { status: 200, body: { status: "failed" } },
    });
    render(<TelegramConnections />);
    expect(await screen.findByText("odd_state · chat pending")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Send a test message" }));
    expect(await screen.findByText("The test message didn't go through.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Connect Telegram/ }));
    expect(
      within(screen.getByRole("combobox", { name: "Who" }))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Nova"]);
    fireEvent.change(screen.getByLabelText("Telegram key"), { target: { value: "1:abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(seen.some((r) => r.method === "POST" && r.path.startsWith("/integrations/telegram/bots?"))).toBe(true));
    expect(seen.find((r) => r.method === "POST" && r.path.startsWith("/integrations/telegram/bots?"))!.path).toBe(
      "/integrations/telegram/bots?helper_id=h2&bot_token=1%3Aabc",
    );
  });
});
