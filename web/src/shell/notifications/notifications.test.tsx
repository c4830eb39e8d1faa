import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, makeJwt, stubFetch } from "../../test/fakes";
import { applyNotifyRelay, NOTIFICATION_LIMIT, useNotificationStore, type AgentNotification } from "../../state/notifications";
import { TOASTS_BELOW_VAR, useToastStore, useToastsBelow } from "../../state/toasts";
import AgentToaster, { startToastRaising } from "./AgentToaster";

const note = (id: string, type = "completion", more: Partial<AgentNotification> = {}): AgentNotification => ({
  id,
  type,
  agentName: "Nova",
  summary: `summary ${id}`,
  timestamp: "2026-01-02T10:04:00.000Z",
  ...more,
});

const ids = () => useNotificationStore.getState().notifications.map((n) => n.id);
const toastIds = () => useToastStore.getState().toasts.map((t) => t.id);
const asTenant = (kind: "business" | "personal") => localStorage.setItem("corvu_jwt", makeJwt({ tenant_type: kind, exp: 9_999_999_999 }));

let stop: () => void;
beforeEach(() => {
  useNotificationStore.setState({ notifications: [] });
  useToastStore.setState({ toasts: [] });
  stop = startToastRaising();
});
afterEach(() => stop());

describe("the notification store and its toasts", () => {
  it("a repeated id changes nothing and raises no second toast", () => {
    asTenant("business");
    const push = useNotificationStore.getState().push;
    push(note("a"));
    const before = useNotificationStore.getState().notifications;
    push(note("a", "failure", { summary: "other" }));
    expect(useNotificationStore.getState().notifications).toBe(before);
    expect(toastIds()).toEqual(["a"]);
  });

  it("the 101st record drops the oldest and still raises its toast", () => {
    asTenant("business");
    for (let i = 0; i <= NOTIFICATION_LIMIT; i++) useNotificationStore.getState().push(note(`n${i}`));
    expect(ids()).toHaveLength(NOTIFICATION_LIMIT);
    expect(ids()[0]).toBe("n100");
    expect(ids()).not.toContain("n0");
    expect(toastIds()[0]).toBe("n100");
  });

  it.each<[string, Array<[string, "approved" | "denied" | undefined]>, Partial<AgentNotification>]>([
    ["an answer marks every record of the approval", [["ap1", "approved"]], { resolved: true, resolvedResult: "approved" }],
    [
      "no answer keeps the earlier one",
      [
        ["ap1", "denied"],
        ["ap1", undefined],
      ],
      { resolved: true, resolvedResult: "denied" },
    ],
    ["an unknown id changes nothing", [["nope", "approved"]], { resolved: undefined, resolvedResult: undefined }],
  ])("resolveApproval: %s", (_what, calls, want) => {
    useNotificationStore.getState().push(note("x1", "approval", { approvalId: "ap1" }));
    useNotificationStore.getState().push(note("x2", "approval", { approvalId: "ap1" }));
    for (const [id, r] of calls) useNotificationStore.getState().resolveApproval(id, r);
    for (const n of useNotificationStore.getState().notifications)
      expect({ resolved: n.resolved, resolvedResult: n.resolvedResult }).toEqual({
        resolved: undefined,
        resolvedResult: undefined,
        ...want,
      });
    expect(ids()).toEqual(["x2", "x1"]);
  });

  it.each<[string, "business" | "personal", string, number | null | "none"]>([
    ["business failure", "business", "failure", 6_000],
    ["business automation failure", "business", "automation_fail", 6_000],
    ["business completion", "business", "completion", 4_000],
    ["business approval stays until answered", "business", "approval", null],
    // A notice that something happened goes by itself for a personal account too.
    ["personal completion", "personal", "completion", 4_000],
    ["personal knowledge notice", "personal", "knowledge", 4_000],
    ["personal failure", "personal", "failure", 6_000],
    ["personal approval goes to the approval stack", "personal", "approval", "none"],
    ["personal machine access goes to the approval stack", "personal", "machine_access", "none"],
  ])("%s", (_what, tenant, type, lifetime) => {
    asTenant(tenant);
    useNotificationStore.getState().push(note("t", type));
    const t = useToastStore.getState().toasts.find((x) => x.id === "t");
    if (lifetime === "none") expect(t).toBeUndefined();
    else expect(t?.lifetimeMs).toBe(lifetime);
  });

  it("business toasts close on their own; dismissing keeps the record", async () => {
    vi.useFakeTimers();
    asTenant("business");
    render(<AgentToaster />);
    act(() => {
      useNotificationStore.getState().push(note("done1", "completion"));
      useNotificationStore.getState().push(note("err1", "failure"));
    });
    expect(screen.getAllByTestId("notification-card")).toHaveLength(2);
    act(() => vi.advanceTimersByTime(4_001));
    expect(toastIds()).toEqual(["err1"]);
    act(() => vi.advanceTimersByTime(2_000));
    expect(toastIds()).toEqual([]);
    expect(ids()).toEqual(["err1", "done1"]);
  });

  it("in a pop-out a push goes to the main window and nothing is kept or shown there", async () => {
    const shell = installFakeShell({ "plugin:event|emit_to": () => null }, "detached-chat-nova");
    asTenant("business");
    useNotificationStore.getState().push(note("p1"));
    useNotificationStore.getState().resolveApproval("ap9");
    expect(ids()).toEqual([]);
    expect(toastIds()).toEqual([]);
    expect(shell.calls.map((c) => c.args)).toEqual([
      { target: "main", event: "xwin:notify", payload: { action: "push", args: [note("p1")] } },
      { target: "main", event: "xwin:notify", payload: { action: "resolveApproval", args: ["ap9"] } },
    ]);
  });

  it.each<[string, unknown]>([
    ["an unknown action", { action: "wipe", args: [] }],
    ["a record without a summary", { action: "push", args: [{ id: "m", type: "info", agentName: "A", timestamp: "t" }] }],
    ["no arguments list", { action: "push" }],
    ["a wrong answer word", { action: "resolveApproval", args: ["ap1", "maybe"] }],
  ])("the main window ignores a relayed message with %s", (_what, payload) => {
    useNotificationStore.getState().push(note("keep", "approval", { approvalId: "ap1" }));
    const before = useNotificationStore.getState().notifications;
    applyNotifyRelay(payload);
    expect(useNotificationStore.getState().notifications).toBe(before);
  });
});

describe("keeping toasts below a view's controls", () => {
  function Head({ shown }: { shown: boolean }) {
    const ref = useRef<HTMLDivElement | null>(null);
    useToastsBelow(ref, shown);
    return shown ? <div ref={ref} data-testid="head" /> : <p>loading</p>;
  }
  // The personal stack's top is max(..., var(--toasts-below)) in shell.css: the variable on the stack
  // is where it goes.
  const below = () => screen.getByTestId("toast-stack").style.getPropertyValue(TOASTS_BELOW_VAR);

  it("keeps the toasts below the view's head once it shows, and lets them back up when the view goes", () => {
    asTenant("personal");
    const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ bottom: 171.4 } as DOMRect);
    const { rerender } = render(<AgentToaster />);
    const view = render(<Head shown={false} />);
    expect(below()).toBe("");
    view.rerender(<Head shown />);
    expect(below()).toBe("180px");
    view.unmount();
    expect(below()).toBe("");
    // A business account's stack sits at its own place and takes no edge.
    asTenant("business");
    render(<Head shown />);
    rerender(<AgentToaster />);
    expect(below()).toBe("");
    // Never on the document's root, whose every change restyles the whole page.
    expect(document.documentElement.getAttribute("style") ?? "").toBe("");
    spy.mockRestore();
  });
});

describe("the tool approval card", () => {
  function showApproval() {
    asTenant("business");
    render(<AgentToaster />);
    act(() => useNotificationStore.getState().push(note("approval-ap7", "approval", { approvalId: "ap7", toolName: "send_email" })));
  }

  it("Approve posts the answer, shows it, and closes the card 2 s later", async () => {
    const seen = stubFetch(() => ({ status: 200, body: { ok: true } }));
    showApproval();
    expect(screen.getByText("send email")).toBeTruthy();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(await screen.findByText("Approved")).toBeTruthy();
    expect(seen.map((r) => [r.method, r.path, r.body])).toEqual([["POST", "/tool-approvals/ap7", { approved: true }]]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ resolved: true, resolvedResult: "approved" });
    act(() => vi.advanceTimersByTime(1_900));
    expect(toastIds()).toEqual(["approval-ap7"]);
    act(() => vi.advanceTimersByTime(200));
    expect(toastIds()).toEqual([]);
  });

  it("a failed post says so and the buttons work again", async () => {
    let fail = true;
    const seen = stubFetch(() => (fail ? { status: 500, body: { detail: "down" } } : { status: 200, body: {} }));
    showApproval();
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(await screen.findByText("Couldn't send that — try again")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(false);
    expect(useNotificationStore.getState().notifications[0]?.resolved).toBeUndefined();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(await screen.findByText("Denied")).toBeTruthy();
    expect(seen.map((r) => r.body)).toEqual([{ approved: false }, { approved: false }]);
  });
});
