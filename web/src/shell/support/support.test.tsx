import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANALYTICS_COPY, applyLocally, useAnalyticsConsentStore, type ConsentRecord } from "../../state/analyticsConsent";
import { useAuthStore } from "../../state/auth";
import { useFirstRunStore } from "../../state/firstRun";
import { useGettingStartedStore } from "../../state/walkthrough";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import AnalyticsNotice from "./AnalyticsNotice";
import CheckinCard, { CHECKIN_SNOOZE_KEY } from "./CheckinCard";
import SupportWindow, { CONFIRMATION_MS } from "./SupportWindow";

const consent = (more: Partial<ConsentRecord> = {}): ConsentRecord => ({
  enabled: true,
  default_enabled: true,
  sale_share_opt_out: false,
  show_notice: true,
  notice_seen: false,
  chosen: false,
  allowed: true,
  ...more,
});

function signIn() {
  localStorage.setItem("corvu_jwt", makeJwt({ exp: Math.floor(Date.now() / 1000) + 3600, sub: "u1" }));
  useAuthStore.setState({ user: { id: "u1" } as never, isAuthenticated: true });
}

beforeEach(() => {
  signIn();
  sessionStorage.clear();
  useAnalyticsConsentStore.getState().reset();
  useFirstRunStore.setState({ owns: false, done: false });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("applying a consent change locally", () => {
  it.each<[string, Partial<ConsentRecord>, Parameters<typeof applyLocally>[1], Partial<ConsentRecord>]>([
    [
      "switching on sets chosen and allowed",
      { enabled: false, allowed: false },
      { enabled: true },
      { enabled: true, chosen: true, allowed: true, show_notice: false },
    ],
    ["the sale-share veto keeps analytics from being allowed", { sale_share_opt_out: true }, { enabled: true }, { allowed: false }],
    [
      "a dismissal after a choice leaves allowed as set",
      { enabled: false, chosen: true, allowed: true },
      { notice_seen: true },
      { allowed: true, notice_seen: true },
    ],
    [
      "a dismissal without a choice derives allowed",
      { enabled: false, allowed: true },
      { notice_seen: true },
      { allowed: false, show_notice: false },
    ],
  ])("%s", (_what, start, change, want) => expect(applyLocally(consent(start), change)).toMatchObject(want));
});

describe("the analytics notice", () => {
  it("with the sale-share veto the switch is off and disabled and says why", async () => {
    stubFetch(() => ({ status: 200, body: consent({ sale_share_opt_out: true }) }));
    render(<AnalyticsNotice />);
    const dialog = await screen.findByRole("dialog", { name: ANALYTICS_COPY.noticeTitle });
    const sw = within(dialog).getByRole("switch", { name: ANALYTICS_COPY.toggleLabel });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(sw.hasAttribute("disabled")).toBe(true);
    expect(within(dialog).getByText(ANALYTICS_COPY.saleShareVetoHint)).toBeTruthy();
  });

  it("a failed save flips the switch back and says so; Done hides the notice and tells the cloud", async () => {
    const seen = stubFetch((r): Reply => {
      if (r.method === "GET") return { status: 200, body: consent({ default_enabled: false, enabled: false, allowed: false }) };
      return (r.body as Record<string, unknown>).enabled !== undefined
        ? { status: 500, body: { detail: "boom" } }
        : { status: 200, body: consent({ notice_seen: true, show_notice: false }) };
    });
    render(<AnalyticsNotice />);
    await screen.findByText(ANALYTICS_COPY.noticeBodyDefaultOff);
    const sw = screen.getByRole("switch", { name: ANALYTICS_COPY.toggleLabel });
    fireEvent.click(sw);
    await screen.findByText(ANALYTICS_COPY.saveError);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: ANALYTICS_COPY.doneLabel }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await vi.waitFor(() => expect(seen.map((r: SeenRequest) => [r.method, r.body])).toContainEqual(["PATCH", { notice_seen: true }]));
  });

  it("waits while the first run holds the screen", async () => {
    stubFetch(() => ({ status: 200, body: consent() }));
    useFirstRunStore.setState({ owns: true, done: false });
    render(<AnalyticsNotice />);
    await vi.waitFor(() => expect(useAnalyticsConsentStore.getState().phase).toBe("ready"));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => useFirstRunStore.setState({ done: true }));
    expect(screen.getByRole("dialog", { name: ANALYTICS_COPY.noticeTitle })).toBeTruthy();
  });

  it("signing out forgets the consent and signing in loads it afresh", async () => {
    const seen = stubFetch(() => ({ status: 200, body: consent({ show_notice: false }) }));
    render(<AnalyticsNotice />);
    await vi.waitFor(() => expect(useAnalyticsConsentStore.getState().phase).toBe("ready"));
    act(() => useAuthStore.setState({ user: null, isAuthenticated: false }));
    expect(useAnalyticsConsentStore.getState().consent).toBeNull();
    act(() => signIn());
    await vi.waitFor(() => expect(seen.filter((r) => r.method === "GET")).toHaveLength(2));
  });
});

describe("the check-in card", () => {
  it("asks while unanswered, stays away beside the analytics notice, and Not now snoozes it for the session", async () => {
    stubFetch(() => ({ status: 200, body: { answered: false } }));
    const { unmount } = render(<CheckinCard />);
    await screen.findByRole("dialog", { name: "How is Corvu working for you?" });
    act(() => useAnalyticsConsentStore.setState({ noticeOpen: true }));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => useAnalyticsConsentStore.setState({ noticeOpen: false }));
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(sessionStorage.getItem(CHECKIN_SNOOZE_KEY)).toBe("1");
    unmount();
    const seen = stubFetch(() => ({ status: 200, body: { answered: false } }));
    render(<CheckinCard />);
    await act(async () => await Promise.resolve());
    expect(seen).toHaveLength(0);
  });

  it("sends the rating with the trimmed remark; a failure keeps both", async () => {
    let fail = true;
    const seen = stubFetch((r) =>
      r.method === "GET" ? { status: 200, body: { answered: false } } : fail ? { status: 500 } : { status: 200, body: {} },
    );
    render(<CheckinCard />);
    fireEvent.click(await screen.findByRole("button", { name: "4 stars" }));
    fireEvent.change(screen.getByPlaceholderText("Anything you'd change? (optional)"), { target: { value: "  faster please " } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "Send" }).hasAttribute("disabled")).toBe(false));
    expect((screen.getByPlaceholderText("Anything you'd change? (optional)") as HTMLTextAreaElement).value).toBe("  faster please ");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Thank you.");
    expect(seen.filter((r) => r.method === "POST").map((r) => r.body)).toEqual([
      { rating: 4, message: "faster please" },
      { rating: 4, message: "faster please" },
    ]);
  });
});

describe("the support window", () => {
  it("keeps Submit disabled for a blank subject, confirms a ticket for 4 s and returns an empty form of the same category", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const seen = stubFetch(() => ({ status: 201, body: { id: "t1" } }));
    render(<SupportWindow onClose={() => {}} />);
    fireEvent.click(screen.getByRole("tab", { name: "FEATURE" }));
    const subject = screen.getByPlaceholderText("e.g. Dark mode for the mobile view");
    const details = screen.getByPlaceholderText("Describe how this feature would help your workflow...");
    fireEvent.change(subject, { target: { value: "   " } });
    fireEvent.change(details, { target: { value: "Because." } });
    expect(screen.getByRole("button", { name: /Submit Ticket/ }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(subject, { target: { value: " Dark mode " } });
    fireEvent.click(screen.getByRole("button", { name: /Submit Ticket/ }));
    await screen.findByText("Ticket submitted");
    expect(seen[0]!.body).toEqual({ category: "feature", subject: "Dark mode", body: "Because." });
    await act(async () => {});
    await act(async () => void (await vi.advanceTimersByTimeAsync(CONFIRMATION_MS)));
    expect(((await screen.findByPlaceholderText("e.g. Dark mode for the mobile view")) as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("tab", { name: "FEATURE" }).getAttribute("aria-selected")).toBe("true");
  });

  it("Take the tour closes the window, goes to the world and opens the tour", () => {
    const onClose = vi.fn();
    const nav = vi.fn();
    window.addEventListener("corvu-navigate", nav);
    render(<SupportWindow onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Take the tour" }));
    window.removeEventListener("corvu-navigate", nav);
    expect(onClose).toHaveBeenCalled();
    expect((nav.mock.calls[0]![0] as CustomEvent).detail).toEqual({ nav: "world" });
    expect(useGettingStartedStore.getState().overlay).toBe("tour");
  });
});
