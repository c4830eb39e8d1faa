import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { grantNotification } from "../../services/grantRequests";
import { useNotificationStore, type AgentNotification } from "../../state/notifications";
import { useToastStore } from "../../state/toasts";
import { installFakeShell, makeJwt } from "../../test/fakes";
import AgentToaster from "./AgentToaster";
import ApprovalCardStack, { nextCards } from "./ApprovalCardStack";

const NOW = new Date("2026-12-17T08:00:00.000Z");
const grant = (nonce: string, name: string) =>
  grantNotification({ nonce, display_name: name, bundle_id: `/opt/${name}`, actor: "Nova", action: null }, [], NOW)!;
const note = (id: string, type = "completion"): AgentNotification => ({
  id,
  type,
  agentName: "Nova",
  summary: "Nova finished",
  timestamp: NOW.toISOString(),
});
// The toasts' top is max(calc(110px + var(--approval-stack-h)), ...) in shell.css: the variable on
// their stack is how far below the cards they start.
const stackHeight = () => screen.getByTestId("toast-stack").style.getPropertyValue("--approval-stack-h");

describe("which cards the stack holds", () => {
  const a = grant("a", "Notepad");
  const b = grant("b", "Calculator");
  it.each<[string, AgentNotification[], AgentNotification[], AgentNotification[], string[]]>([
    ["a new consent request joins at the bottom", [a], [a, b], [a], ["app-grant-a", "app-grant-b"]],
    ["other notifications stay out", [], [note("c1"), note("e1", "error")], [], []],
    ["an answered card keeps its place after its record resolves", [a], [{ ...a, resolved: true }], [a], ["app-grant-a"]],
    ["a record resolved before it is seen shows no card", [], [{ ...b, resolved: true }], [], []],
    ["a record that was in the store before is not raised again", [], [a], [a], []],
  ])("%s", (_what, cards, now, before, ids) => {
    expect(nextCards(cards, now, before).map((n) => n.id)).toEqual(ids);
  });
});

describe("the approval card stack", () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    useNotificationStore.setState({ notifications: [] });
    useToastStore.setState({ toasts: [] });
    localStorage.setItem("corvu_jwt", makeJwt({ tenant_type: "personal", exp: 9_999_999_999 }));
  });
  afterEach(() => vi.useRealTimers());

  it("shows the requests oldest first, answers through the grant path, and drops a card once it settled", async () => {
    const shell = installFakeShell({ local_grant_request_respond: () => null });
    useNotificationStore.setState({ notifications: [grant("a", "Notepad")] });
    render(
      <>
        <ApprovalCardStack />
        <AgentToaster />
      </>,
    );
    act(() => useNotificationStore.getState().push(grant("b", "Calculator")));
    const stack = screen.getByRole("list", { name: "Permission requests" });
    expect(
      within(stack)
        .getAllByTestId("notification-card")
        .map((c) => c.getAttribute("data-notification-id")),
    ).toEqual(["app-grant-a", "app-grant-b"]);
    expect(stack.getAttribute("style")).toContain("max(110px, var(--notice-bottom, 0px), var(--byo-notice-bottom, 0px))");

    fireEvent.click(screen.getByRole("button", { name: "Allow Nova to use Calculator" }));
    await screen.findByText("Allowed");
    expect(shell.calls).toEqual([{ cmd: "local_grant_request_respond", args: { nonce: "b", allow: true } }]);
    expect(useNotificationStore.getState().notifications.find((n) => n.id === "app-grant-b")).toMatchObject({ resolved: true });
    // The answer stays readable, then the card leaves; the other waits for its own answer.
    expect(within(stack).getAllByTestId("notification-card")).toHaveLength(2);
    act(() => void vi.advanceTimersByTime(2_000));
    expect(within(stack).getAllByTestId("notification-card")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await screen.findByText("Not now", { selector: ".consent-result" });
    act(() => void vi.advanceTimersByTime(2_000));
    expect(screen.queryByRole("list", { name: "Permission requests" })).toBeNull();
    expect(stackHeight()).toBe("0px");
  });

  it("keeps the toasts its height plus 10 px lower while it holds cards", () => {
    installFakeShell({});
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ height: 96 } as DOMRect);
    render(<AgentToaster />);
    const view = render(<ApprovalCardStack />);
    expect(stackHeight()).toBe("0px");
    act(() => useNotificationStore.getState().push(grant("a", "Notepad")));
    expect(stackHeight()).toBe("106px");
    view.unmount();
    expect(stackHeight()).toBe("0px");
    expect(document.documentElement.getAttribute("style") ?? "").toBe("");
    rect.mockRestore();
  });
});
