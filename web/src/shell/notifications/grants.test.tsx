import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore, type AgentNotification } from "../../state/notifications";
import { grantNotification, grantRequestIntake } from "../../services/grantRequests";
import { useToastStore } from "../../state/toasts";
import type { GrantRequestEvent } from "../../native/commands";
import { installFakeShell, type FakeShell } from "../../test/fakes";
import { GrantControls, PairingCard } from "./grants";
import { NotificationCard } from "./NotificationCard";

const NOW = new Date("2026-12-17T08:00:00.000Z");
const base = { nonce: "n1", display_name: "Notepad", bundle_id: "/opt/W/NOTEPAD", actor: "Nova", action: "save the file" };

describe("the intake of grant requests", () => {
  it("turns a request into one app_grant notification", () => {
    expect(grantNotification(base, [], NOW)).toEqual({
      id: "app-grant-n1",
      type: "app_grant",
      agentName: "Nova",
      summary: "Nova wants to control Notepad — to save the file.",
      timestamp: NOW.toISOString(),
      approvalId: "n1",
      grantBundleId: "/opt/W/NOTEPAD",
      grantAppName: "Notepad",
      grantKind: "app",
      grantSubject: "/opt/W/NOTEPAD",
    });
  });

  it.each<[string, Partial<GrantRequestEvent>, string]>([
    [
      "folder",
      { kind: "folder", display_name: "/home/u/Docs", subject: "/home/u/Docs" },
      "Nova wants access to the folder /home/u/Docs — to save the file.",
    ],
    ["accessibility", { kind: "accessibility", action: null }, "Nova needs macOS Accessibility turned on for Corvu OS."],
    [
      "screen recording",
      { kind: "screen_recording", actor: null, action: "" },
      "A companion needs macOS Screen Recording turned on for Corvu OS.",
    ],
    [
      "pairing",
      { kind: "pairing", display_name: "Chrome" },
      "Nova wants to use Chrome — connect the Corvu OS extension — to save the file.",
    ],
    [
      "browser",
      { display_name: "Chrome", bundle_id: "chrome", action: "Opening http://127.0.0.1:8431/" },
      "Nova wants to control Chrome — opening http://127.0.0.1:8431/.",
    ],
    [
      "browser without an actor",
      { display_name: "Chrome", bundle_id: "chrome", actor: undefined, action: "Reading a page" },
      "A companion wants to control Chrome — reading a page.",
    ],
    [
      "app whose action only looks like a doing",
      { display_name: "Gedit", bundle_id: "gedit", action: "sing along in Gedit" },
      "Nova wants to control Gedit — to sing along in Gedit.",
    ],
    [
      "the calendar",
      { bundle_id: "com.apple.iCal", display_name: "Calendar", action: null },
      "Nova wants to control Calendar. macOS will also ask about your calendar — allow that prompt too.",
    ],
  ])("the %s sentence", (_what, change, summary) => {
    expect(grantNotification({ ...base, ...change }, [], NOW)?.summary).toBe(summary);
  });

  it.each([
    ["no display name", { display_name: null }, []],
    ["an app request without an identity", { bundle_id: "" }, []],
    ["the same identity in other letter case while its card is open", { nonce: "n2", bundle_id: "/opt/w/notepad" }, ["open"]],
  ])("raises nothing for %s", (_what, change, open) => {
    const first = grantNotification(base, [], NOW)!;
    expect(grantNotification({ ...base, ...change }, open.length ? [first] : [], NOW)).toBeNull();
  });

  it("raises a new card for the same subject once the first was answered", () => {
    const first = { ...grantNotification(base, [], NOW)!, resolved: true };
    expect(grantNotification({ ...base, nonce: "n2" }, [first], NOW)?.id).toBe("app-grant-n2");
  });

  it("the native event reaches the store once per start, also without an actor; a stop ends the listening", async () => {
    const shell = installFakeShell();
    useNotificationStore.setState({ notifications: [] });
    grantRequestIntake.start();
    grantRequestIntake.start();
    await vi.waitFor(() => expect(shell.listeners("corvu-grant-request")).toBe(1));
    shell.emit("corvu-grant-request", {
      nonce: "n9",
      kind: "folder",
      subject: "/tmp/x",
      bundle_id: "/tmp/x",
      display_name: "/tmp/x",
      action: null,
    });
    expect(useNotificationStore.getState().notifications.map((n) => [n.id, n.agentName])).toEqual([["app-grant-n9", "A companion"]]);
    grantRequestIntake.stop();
    await vi.waitFor(() => expect(shell.listeners("corvu-grant-request")).toBe(0));
  });
});

function card(more: Partial<AgentNotification> = {}): AgentNotification {
  return { ...grantNotification(base, [], NOW)!, ...more };
}

describe("a grant card's chip", () => {
  it.each<[NonNullable<GrantRequestEvent["kind"]>, string]>([
    ["app", "app access"],
    ["folder", "folder access"],
    ["pairing", "browser"],
    ["accessibility", "accessibility"],
    ["screen_recording", "screen recording"],
  ])("a %s request carries the tag %j and names its companion", (kind, tag) => {
    installFakeShell({});
    const n = grantNotification({ ...base, kind, display_name: "Docs", subject: "/home/u/Docs" }, [], NOW)!;
    render(<NotificationCard n={n} />);
    expect(document.querySelector(".notif-chip")?.textContent).toBe(tag);
    expect(screen.getByText("Nova", { exact: true })).toBeTruthy();
  });
});

describe("the grant card", () => {
  let shell: FakeShell;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    useNotificationStore.setState({ notifications: [card()] });
    useToastStore.setState({ toasts: [{ id: "app-grant-n1", notification: card(), lifetimeMs: null, createdAt: 0 }] });
  });
  afterEach(() => vi.useRealTimers());

  it("Allow answers the request, shows Allowed and closes after 2 s", async () => {
    shell = installFakeShell({ local_grant_request_respond: () => null });
    render(<GrantControls n={card()} />);
    fireEvent.click(screen.getByRole("button", { name: "Allow Nova to use Notepad" }));
    await screen.findByText("Allowed");
    expect(shell.calls).toEqual([{ cmd: "local_grant_request_respond", args: { nonce: "n1", allow: true } }]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ resolved: true, resolvedResult: "approved" });
    expect(useToastStore.getState().toasts).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(2_000));
    expect(useToastStore.getState().toasts).toHaveLength(0);
  });

  it("an expired request shows the native sentence for 6 s", async () => {
    installFakeShell({
      local_grant_request_respond: () => {
        throw "That permission request has expired or was already answered.";
      },
    });
    render(<GrantControls n={card()} />);
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await screen.findByText("That permission request has expired or was already answered.");
    // Longer than an answer's 2 s: a sentence stays readable.
    act(() => void vi.advanceTimersByTime(4_000));
    expect(useToastStore.getState().toasts).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(2_000));
    expect(useToastStore.getState().toasts).toHaveLength(0);
  });

  it("an operating-system permission that answers true at once is allowed without waiting", async () => {
    shell = installFakeShell({ local_accessibility_request: () => true, local_grant_request_respond: () => null });
    render(<GrantControls n={card({ grantKind: "accessibility" })} />);
    fireEvent.click(screen.getByRole("button", { name: "Turn on macOS Accessibility for Corvu OS" }));
    await screen.findByText("Allowed");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["local_accessibility_request", "local_grant_request_respond"]);
  });

  it("a permission still off after 90 s is refused with its sentence", async () => {
    shell = installFakeShell({
      local_screen_recording_request: () => false,
      local_screen_recording_status: () => false,
      local_grant_request_respond: () => null,
    });
    render(<GrantControls n={card({ grantKind: "screen_recording" })} />);
    fireEvent.click(screen.getByRole("button", { name: "Turn on macOS Screen Recording for Corvu OS" }));
    await screen.findByText("Waiting for macOS…");
    await act(async () => void (await vi.advanceTimersByTimeAsync(91_000)));
    await screen.findByText(/macOS didn't turn it on/);
    expect(shell.calls.at(-1)).toEqual({ cmd: "local_grant_request_respond", args: { nonce: "n1", allow: false } });
    expect(screen.getByRole("button", { name: "Open System Settings" })).toBeTruthy();
  });
});

describe("the pairing card", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the code and answers once when the extension connects, however many statuses arrive", async () => {
    const shell = installFakeShell({ chromium_pairing_code: () => "482913", local_grant_request_respond: () => null });
    const n = card({ grantKind: "pairing", grantAppName: "Chrome" });
    render(<PairingCard n={n} />);
    expect(screen.getByRole("dialog", { name: "Connect your browser" })).toBeTruthy();
    await screen.findByText("482913");
    await vi.waitFor(() => expect(shell.listeners("browser-extension-status")).toBe(1));
    act(() => {
      shell.emit("browser-extension-status", { connected: true, browser: "Chrome" });
      shell.emit("browser-extension-status", { connected: true, browser: "Chrome" });
    });
    await screen.findByText("Connected");
    expect(shell.calls.filter((c) => c.cmd === "local_grant_request_respond")).toEqual([
      { cmd: "local_grant_request_respond", args: { nonce: "n1", allow: true } },
    ]);
    expect(screen.queryByRole("dialog", { name: "Connect your browser" })).toBeNull();
  });

  it("Not now declines and closes the dialog", async () => {
    const shell = installFakeShell({ chromium_pairing_code: () => "111111", local_grant_request_respond: () => null });
    render(<PairingCard n={card({ grantKind: "pairing" })} />);
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await screen.findByText("Not now");
    expect(shell.calls.find((c) => c.cmd === "local_grant_request_respond")?.args).toEqual({ nonce: "n1", allow: false });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
