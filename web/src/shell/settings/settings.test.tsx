import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../boot/queryClient";
import { useAuthStore } from "../../state/auth";
import { useNotificationStore } from "../../state/notifications";
import { SETTINGS_SECTION_KEY, useSettingsStore } from "../../state/settings";
import { useStageAreaStore } from "../../state/stageArea";
import { useSwarmStore } from "../../state/world";
import { installFakeShell, makeJwt, stubFetch, type CommandHandler, type Reply, type SeenRequest } from "../../test/fakes";
import { clampWindowPosition, windowGeometry } from "./geometry";
import { handleMachineAccessRequest, machineAccessSummary } from "./machineAccess";
import MachinePane from "./MachinePane";
import { closeSettingsWindow, openSettingsAt, sectionForConfigTab, sectionForPetal } from "./settingsOpen";
import SettingsView from "./SettingsView";
import SettingsWindow from "./SettingsWindow";

function mount(node: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);
}

/** A cloud answering from a table of "METHOD /path"; anything else is an empty record. */
function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply)>): SeenRequest[] {
  return stubFetch((req) => {
    const hit = routes[`${req.method} ${req.path.split("?")[0]!}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    return { status: 200, body: {} };
  });
}

const LINUX_CAPS = {
  os: "linux",
  os_permissions: false,
  see: true,
  act: true,
  vision: true,
  watch: true,
  browser_safari: false,
  browser_chromium: true,
};

function linuxShell(extra: Record<string, CommandHandler> = {}) {
  return installFakeShell({
    host_platform: () => ({ os: "linux", arch: "x86_64" }),
    local_platform_capabilities: () => LINUX_CAPS,
    local_list_app_grants: () => [],
    chromium_pairing_code: () => "123456",
    chromium_status: () => ({ connected: false, browser: null }),
    ...extra,
  });
}

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt, user: { email: "ada@example.com", name: "Ada Lovelace" } });
  useNotificationStore.setState({ notifications: [] });
  useSettingsStore.setState({ section: "account", corvuTab: "identity" });
  useSwarmStore.setState({
    focusIndex: 0,
    orchestrators: [
      { id: "corvu", label: "Corvu", orchestrator: true },
      { id: "nova", label: "Nova", orchestrator: false },
    ],
  });
});

describe("settings frame", () => {
  it.each([
    [1440, 900, { width: 1040, height: 600, x: 200, y: 56 }],
    [600, 500, { width: 552, height: 360, x: 24, y: 56 }],
    [300, 300, { width: 320, height: 360, x: -10, y: 56 }],
  ])("a %i × %i viewport places the window at %o", (vw, vh, expected) => {
    expect(windowGeometry(vw, vh)).toEqual(expected);
  });

  it("a drag keeps 80 px of the window and its title bar inside the viewport", () => {
    expect(clampWindowPosition(5000, -300, 1040, 1440, 900)).toEqual({ x: 1360, y: 0 });
    expect(clampWindowPosition(-5000, 5000, 1040, 1440, 900)).toEqual({ x: -960, y: 852 });
  });

  it.each([
    ["identity", "corvu", "identity"],
    ["memory", "corvu", "identity"],
    ["voice", "corvu", "voice"],
    ["together", "preferences", undefined],
    ["permissions", "preferences", undefined],
    ["unknown", "corvu", "identity"],
    ["constructor", "corvu", "identity"],
  ])("configuration tab %s opens %s on tab %s", (tab, section, corvuTab) => {
    expect(sectionForConfigTab(tab)).toEqual(corvuTab ? { section, corvuTab } : { section });
  });

  it.each([
    ["you", "account", undefined],
    ["together", "preferences", undefined],
    ["abilities", "corvu", "abilities"],
    ["unknown", "corvu", "identity"],
  ])("petal %s opens %s on tab %s", (petal, section, corvuTab) => {
    expect(sectionForPetal(petal)).toEqual(corvuTab ? { section, corvuTab } : { section });
  });

  it.each([
    ["world", "corvu"],
    ["key", "account"],
    ["machine", "machine"],
    ["bogus", "channels"],
  ])("a one-shot request %s opens %s and is removed", (request, section) => {
    cloud({});
    useSettingsStore.setState({ section: "channels" });
    sessionStorage.setItem(SETTINGS_SECTION_KEY, request);
    mount(<SettingsWindow open onClose={() => undefined} />);
    expect(useSettingsStore.getState().section).toBe(section);
    expect(sessionStorage.getItem(SETTINGS_SECTION_KEY)).toBeNull();
  });

  it("the page starts at the request, else at Account whatever the store held, and reports its focus", async () => {
    const seen = cloud({});
    useSettingsStore.setState({ section: "channels" });
    const { unmount } = mount(<SettingsView />);
    expect(await screen.findByRole("heading", { name: "Account" })).toBeTruthy();
    unmount();
    sessionStorage.setItem(SETTINGS_SECTION_KEY, "world");
    mount(<SettingsView />);
    expect(await screen.findByRole("heading", { name: "Corvu" })).toBeTruthy();
    const focus = seen.filter((r) => r.path === "/active-context/update").map((r) => (r.body as { focus_path: string }).focus_path);
    expect(focus).toEqual(["Settings → Account", "Settings → Corvu"]);
  });

  it("closes on Escape outside text fields, on the close event and on a focus change; reopens where it was", async () => {
    cloud({});
    const onClose = vi.fn();
    useSwarmStore.setState({ panelOpen: true, panelSection: "you" });
    const { rerender } = mount(<SettingsWindow open onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Channels" }));
    expect(useSettingsStore.getState().section).toBe("channels");

    const field = document.createElement("input");
    document.body.appendChild(field);
    field.focus();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    field.blur();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(useSwarmStore.getState().panelOpen).toBe(false);
    field.remove();

    act(() => closeSettingsWindow());
    expect(onClose).toHaveBeenCalledTimes(2);
    act(() => useSwarmStore.getState().setFocusIndex(1));
    expect(onClose).toHaveBeenCalledTimes(3);

    rerender(
      <QueryClientProvider client={createQueryClient()}>
        <SettingsWindow open={false} onClose={onClose} />
      </QueryClientProvider>,
    );
    rerender(
      <QueryClientProvider client={createQueryClient()}>
        <SettingsWindow open onClose={onClose} />
      </QueryClientProvider>,
    );
    expect(screen.getByRole("button", { name: "Channels" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a drag holds until the docked panel changes width, which centres the window again", () => {
    cloud({});
    mount(<SettingsWindow open onClose={() => {}} />);
    const frame = () => screen.getByTestId("settings-titlebar").parentElement!;
    const centred = windowGeometry(window.innerWidth, window.innerHeight);
    fireEvent.mouseDown(screen.getByTestId("settings-titlebar"), { clientX: 300, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 260, clientY: 130 });
    fireEvent.mouseUp(window);
    expect([frame().style.left, frame().style.top]).toEqual([`${centred.x - 40}px`, `${centred.y + 30}px`]);
    act(() => useStageAreaStore.getState().setRightInset(360));
    expect([frame().style.left, frame().style.top]).toEqual([`${centred.x}px`, `${centred.y}px`]);
  });

  it("openSettingsAt sets the section and asks the shell for settings; an unknown id marks nothing", () => {
    cloud({});
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("corvu-navigate", listener);
    openSettingsAt("nowhere");
    window.removeEventListener("corvu-navigate", listener);
    expect(seen).toEqual([{ nav: "settings" }]);
    mount(<SettingsWindow open onClose={() => undefined} />);
    expect(screen.queryAllByRole("button", { pressed: true })).toHaveLength(0);
    expect(screen.getByRole("heading", { name: "Account" })).toBeTruthy();
    expect(screen.getByTestId("settings-pane").childElementCount).toBe(0);
  });
});

describe("the model key pane", () => {
  it("is in the rail: choosing it marks it and shows the key pane under its own heading", async () => {
    cloud({});
    useSettingsStore.setState({ section: "account" });
    mount(<SettingsWindow open onClose={() => undefined} />);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Model key" }));
    expect(useSettingsStore.getState().section).toBe("key");
    expect(within(dialog).getByRole("button", { name: "Model key" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("heading", { name: "Model key" })).toBeTruthy();
    expect(await screen.findByText("Your key")).toBeTruthy();
  });
});

describe("machine access", () => {
  it.each([
    ["Nova", ["companion"], "  check the invoice  ", "Nova wants to see and act on this computer — to check the invoice."],
    ["Nova", ["switch", "companion"], "", "Nova wants to see and act on this computer. Machine access is off for this workspace."],
    ["Juno", ["companion"], "   ", "Juno wants to see and act on this computer."],
  ])("summary of %s needing %o for %j", async (name, needs, reason, sentence) => {
    linuxShell();
    const { getHostPlatform } = await import("../../native/platform");
    await getHostPlatform();
    expect(machineAccessSummary(name, needs, reason)).toBe(sentence);
  });

  it("one open card per companion; requests without a name or a known need add none", () => {
    const cards = () => useNotificationStore.getState().notifications.filter((n) => n.type === "machine_access");
    handleMachineAccessRequest({ request_id: "r1", helper_id: "h1", helper_name: "Nova", needs: ["companion"] });
    handleMachineAccessRequest({ request_id: "r2", helper_id: "h1", helper_name: "Nova", needs: ["switch"] });
    handleMachineAccessRequest({ request_id: "r3", helper_id: "h2", helper_name: "Juno", needs: ["bogus"] });
    handleMachineAccessRequest({ request_id: "r4", helper_id: "h2", needs: ["companion"] });
    expect(cards().map((n) => n.id)).toEqual(["machine-access-r1"]);
    handleMachineAccessRequest({ request_id: "r5", helper_id: "h2", helper_name: "Juno", needs: ["switch", "bogus"] });
    expect(cards().map((n) => [n.id, n.machineAccessNeeds])).toEqual([
      ["machine-access-r5", ["switch"]],
      ["machine-access-r1", ["companion"]],
    ]);
  });

  it("outside the desktop app only the headings, the divider and the diagnostics row show", () => {
    const seen = cloud({});
    mount(<MachinePane />);
    expect(screen.queryByTestId("machine-card")).toBeNull();
    expect(screen.getByText("This computer")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy diagnostics to the clipboard" })).toBeTruthy();
    expect(seen).toHaveLength(0);
  });

  it("on Linux: capability rows, the never-readable list and the browser words without Safari", async () => {
    linuxShell();
    cloud({
      "GET /local-actions/access": { status: 200, body: { enabled: true } },
      "GET /local-actions/companions": { status: 200, body: { companions: [{ id: "c", name: "Corvu", allowed: true, explicit: false }] } },
    });
    mount(<MachinePane />);
    expect(await screen.findByText("Reading the screen")).toBeTruthy();
    expect(screen.getByText(/Terminals, System Settings, and password managers are never readable/)).toBeTruthy();
    expect(screen.getByText("Chrome & other browsers")).toBeTruthy();
    expect(screen.queryByText(/Safari works on its own/)).toBeNull();
    expect(await screen.findByText("default")).toBeTruthy();
    expect(await screen.findByTestId("pairing-code")).toBeTruthy();
  });

  it("switched off: rows dimmed, companion switches disabled, no allow field; revoking still works", async () => {
    let grants = [{ bundle_id: "/usr/bin/gedit", team_id: "sha", display_name: "Gedit", granted_at: "1" }];
    const shell = linuxShell({
      local_list_app_grants: () => grants,
      local_revoke_app: () => {
        grants = [];
        return null;
      },
    });
    cloud({
      "GET /local-actions/access": { status: 200, body: { enabled: false } },
      "GET /local-actions/companions": { status: 200, body: { companions: [{ id: "c", name: "Corvu", allowed: true, explicit: true }] } },
    });
    mount(<MachinePane />);
    const sw = await screen.findByRole("switch", { name: "Corvu may reach this computer" });
    expect((sw as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("default")).toBeNull();
    expect(screen.queryByPlaceholderText("App name, e.g. Pages")).toBeNull();
    expect(screen.getByText("Reading the screen").closest("div[style*='opacity']")!.getAttribute("style")).toContain("opacity: 0.4");
    fireEvent.click(await screen.findByRole("button", { name: "Revoke Gedit" }));
    await waitFor(() => expect(screen.queryByText("Gedit")).toBeNull());
    expect(shell.calls.find((c) => c.cmd === "local_revoke_app")?.args).toEqual({ bundleId: "/usr/bin/gedit" });
  });

  it.each([
    [
      "That application is on the safety block-list and can never be driven.",
      "That application is on the safety block-list and can never be driven.",
    ],
    ['No running app matches "nosuchapp".', 'No running app matches "nosuchapp".'],
    ["", "Couldn't allow that app — is it running?"],
  ])("allowing refused with %j shows %j under the field", async (refusal, shown) => {
    linuxShell({
      local_grant_app: () => {
        throw refusal;
      },
    });
    cloud({
      "GET /local-actions/access": { status: 200, body: { enabled: true } },
      "GET /local-actions/companions": { status: 200, body: { companions: [] } },
    });
    mount(<MachinePane />);
    const field = await screen.findByPlaceholderText("App name, e.g. Pages");
    expect((screen.getByRole("button", { name: "Allow" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  nosuchapp " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
  });

  it("a failed switch flip refetches, keeps the stored value and says so", async () => {
    linuxShell();
    let gets = 0;
    cloud({
      "GET /local-actions/access": () => {
        gets++;
        return { status: 200, body: { enabled: true } };
      },
      "POST /local-actions/access": { status: 500, body: { detail: "down" } },
      "GET /local-actions/companions": { status: 200, body: { companions: [] } },
    });
    mount(<MachinePane />);
    const sw = await screen.findByRole("switch", { name: "Machine access" });
    await waitFor(() => expect((sw as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(sw);
    await waitFor(() =>
      expect(useNotificationStore.getState().notifications.map((n) => n.summary)).toContain(
        "Couldn't change machine access. The switch is unchanged — try again.",
      ),
    );
    expect(gets).toBeGreaterThanOrEqual(2);
    expect(screen.getByRole("switch", { name: "Machine access" }).getAttribute("aria-checked")).toBe("true");
  });

  it("five companions page four at a time", async () => {
    linuxShell();
    const companions = ["A", "B", "C", "D", "E"].map((n) => ({ id: n, name: n, allowed: false, explicit: true }));
    cloud({
      "GET /local-actions/access": { status: 200, body: { enabled: true } },
      "GET /local-actions/companions": { status: 200, body: { companions } },
    });
    mount(<MachinePane />);
    expect(await screen.findByText("1–4 of 5")).toBeTruthy();
    expect(screen.getAllByTestId("machine-companion")).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "Next companions" }));
    expect(screen.getByText("5–5 of 5")).toBeTruthy();
    expect(screen.getAllByTestId("machine-companion").map((r) => r.textContent)).toEqual([expect.stringContaining("E")]);
  });

  it("no permission poll runs once its pane is gone", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = installFakeShell({
      host_platform: () => ({ os: "macos", arch: "arm64" }),
      local_platform_capabilities: () => ({ ...LINUX_CAPS, os: "macos", os_permissions: true }),
      local_accessibility_status: () => false,
      local_screen_recording_status: () => true,
      local_list_app_grants: () => [],
      chromium_pairing_code: () => "1",
      chromium_status: () => ({ connected: false, browser: null }),
    });
    cloud({
      "GET /local-actions/access": { status: 200, body: { enabled: true } },
      "GET /local-actions/companions": { status: 200, body: { companions: [] } },
    });
    const { unmount } = mount(<MachinePane />);
    expect(await screen.findByText("not granted")).toBeTruthy();
    const polls = () => shell.calls.filter((c) => c.cmd === "local_accessibility_status").length;
    await act(async () => void vi.advanceTimersByTime(4_100));
    const before = polls();
    expect(before).toBeGreaterThanOrEqual(3);
    unmount();
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(polls()).toBe(before);
  });

  it("while one diagnostics action runs the other is disabled; a failure shows its sentence", async () => {
    let fail: (e: unknown) => void = () => undefined;
    linuxShell({ reveal_log_file: () => new Promise((_r, j) => (fail = j)) });
    cloud({ "GET /local-actions/access": { status: 200, body: { enabled: true } } });
    mount(<MachinePane />);
    fireEvent.click(screen.getByRole("button", { name: "Reveal the log file" }));
    expect((screen.getByRole("button", { name: "Copy diagnostics to the clipboard" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail("Could not reveal the log: no file manager"));
    expect(await screen.findByText("Could not reveal the log: no file manager")).toBeTruthy();
  });
});
