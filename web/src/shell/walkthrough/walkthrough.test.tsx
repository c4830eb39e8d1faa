import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../state/auth";
import { PENDING_WALKTHROUGH_KEY, START_WALKTHROUGH_EVENT, useWalkthroughStore } from "../../state/walkthrough";
import { collectStops, MEASURE_DELAY_MS, START_DELAY_MS, useWalkthroughTrigger, WalkthroughOverlay } from "./WalkthroughOverlay";

// jsdom lays nothing out: an element is "visible" when it says so.
function landmark(id: string, opts: { tooltip?: string; hidden?: boolean } = {}): HTMLElement {
  const el = document.createElement("div");
  el.setAttribute("data-walkthrough-id", id);
  if (opts.tooltip) el.setAttribute("data-walkthrough-tooltip", opts.tooltip);
  el.getClientRects = () => (opts.hidden ? ([] as unknown as DOMRectList) : ([{}] as unknown as DOMRectList));
  el.getBoundingClientRect = () => ({ left: 100, top: 50, right: 300, bottom: 90, width: 200, height: 40, x: 100, y: 50 }) as DOMRect;
  document.body.appendChild(el);
  return el;
}

const isView = (id: string) => ["world", "integrations"].includes(id);

beforeEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  sessionStorage.clear();
  useAuthStore.setState({ user: { id: "u1" } as never });
  useWalkthroughStore.setState({ active: false, stepIndex: 0, totalSteps: 0 });
});
afterEach(() => vi.useRealTimers());

describe("the stops", () => {
  it("are the visible landmarks in document order, once per id, without cinematic ones", () => {
    landmark("world");
    landmark("cinematic-chatPanel");
    landmark("voice-pill", { tooltip: "Talk instead of typing." });
    landmark("world");
    landmark("profile", { hidden: true });
    landmark("integrations", { tooltip: "Connect things." });
    landmark("");
    expect(collectStops(isView).map((s) => [s.id, s.title, s.navigates])).toEqual([
      ["world", "Your World", true],
      ["voice-pill", "Voice-pill", false],
      ["integrations", "Integrations", true],
    ]);
    expect(collectStops(isView)[1]!.body).toBe("Talk instead of typing.");
  });
});

describe("the overlay", () => {
  it("with no visible landmark shows only the closing card, as step 1 of 1, and Finish completes it", () => {
    render(<WalkthroughOverlay onNavigate={() => {}} isView={isView} />);
    act(() => useWalkthroughStore.getState().start());
    expect(screen.getByText("Nothing to tour right now")).toBeTruthy();
    expect(screen.getByText("Done")).toBeTruthy();
    expect(useWalkthroughStore.getState().totalSteps).toBe(1);
    expect(screen.getByRole("button", { name: "Back" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    expect(useWalkthroughStore.getState().active).toBe(false);
    expect(localStorage.getItem("corvu_walkthrough_completed_u1")).toBe("true");
  });

  it("moves the view only for stops that are views, and spotlights each stop after it is measured", () => {
    vi.useFakeTimers();
    landmark("world");
    landmark("getting-started", { tooltip: "Your next steps." });
    const navigate = vi.fn();
    render(<WalkthroughOverlay onNavigate={navigate} isView={isView} />);
    act(() => useWalkthroughStore.getState().start());
    expect(screen.queryByTestId("walkthrough-card")).toBeNull();
    act(() => void vi.advanceTimersByTime(MEASURE_DELAY_MS));
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect(screen.getByTestId("walkthrough-spotlight")).toBeTruthy();
    fireEvent.keyDown(window, { key: "ArrowRight" });
    act(() => void vi.advanceTimersByTime(MEASURE_DELAY_MS));
    expect(screen.getByText("Getting-started")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Wrap up/ })).toBeTruthy();
    expect(navigate.mock.calls).toEqual([["world"]]);
    fireEvent.keyDown(window, { key: "Enter" });
    expect(screen.getByText("You're all set")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useWalkthroughStore.getState().active).toBe(false);
  });
});

function Trigger() {
  useWalkthroughTrigger();
  return null;
}

describe("the trigger", () => {
  it("starts 600 ms after the first request of a mount, and never for a user who finished it", () => {
    vi.useFakeTimers();
    sessionStorage.setItem(PENDING_WALKTHROUGH_KEY, "1");
    const { unmount } = render(<Trigger />);
    expect(sessionStorage.getItem(PENDING_WALKTHROUGH_KEY)).toBeNull();
    act(() => void vi.advanceTimersByTime(START_DELAY_MS - 1));
    expect(useWalkthroughStore.getState().active).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(useWalkthroughStore.getState().active).toBe(true);
    act(() => useWalkthroughStore.getState().skip());
    unmount();
    render(<Trigger />);
    act(() => void window.dispatchEvent(new Event(START_WALKTHROUGH_EVENT)));
    act(() => void vi.advanceTimersByTime(START_DELAY_MS));
    expect(useWalkthroughStore.getState().active).toBe(false);
  });
});
