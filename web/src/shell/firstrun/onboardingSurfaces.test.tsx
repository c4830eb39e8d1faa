import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../state/auth";
import { GETTING_STARTED_GAP, useCornerStore, useGettingStartedRoom } from "../../state/cornerStack";
import { GETTING_STARTED_OPEN_EVENT, useGettingStartedStore } from "../../state/walkthrough";
import { useSwarmStore } from "../../state/world";
import { useWorldLeftDrawerStore } from "../../state/worldLeftDrawer";
import { VoicePillBody } from "../../views/world/VoiceStatusPill";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { createQueryClient } from "../boot/queryClient";
import OnboardingSurfaces, { remainingText, tourCardPosition } from "./OnboardingSurfaces";

const item = (id: string, done = false) => ({
  id,
  title: "",
  description: "",
  completed_at: done ? "2026-12-17T08:00:00Z" : null,
  dismissed_at: null,
  auto: false,
});

function mount(respond: (r: SeenRequest) => Reply) {
  const seen = stubFetch(respond);
  const qc = createQueryClient();
  const view = render(
    <QueryClientProvider client={qc}>
      <OnboardingSurfaces />
      <button type="button">before</button>
    </QueryClientProvider>,
  );
  return { seen, view };
}

const checklistReply =
  (items: unknown[], more: Record<string, unknown> = {}) =>
  (r: SeenRequest): Reply =>
    r.path.startsWith("/onboarding/checklist")
      ? { status: 200, body: { items, collapsed: false, dismissed_at: null, ...more } }
      : { status: 404 };

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ exp: Math.floor(Date.now() / 1000) + 3600, sub: "u1" }));
  useAuthStore.setState({ user: { id: "u1", onboarding_complete: true } as never, isAuthenticated: true });
  useGettingStartedStore.setState({ overlay: null, helperArmed: false, reopenNonce: 0 });
  useSwarmStore.setState({
    orchestrators: [
      { id: "corvu", label: "Corvu", orchestrator: true },
      { id: "brain", label: "Brain", orchestrator: false, kind: "brain" },
      { id: "nova", label: "Nova", orchestrator: false },
    ],
    focusIndex: 2,
    switcherHidden: false,
    worldViewHidden: false,
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  useCornerStore.setState({ heights: {} });
});

describe("the getting-started card", () => {
  it("always shows the four items, the missing one from its default, and counts what is done", async () => {
    mount(checklistReply([item("tour", true), item("first_automation", true), item("first_task", true)]));
    const card = await screen.findByRole("region", { name: "Getting started" });
    expect(card.textContent).toContain("Connect your platforms and tools");
    expect(screen.getByText("One left")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Put this away" })).toBeNull();
  });

  it("with everything done offers to put it away, which hides it at once", async () => {
    const all = ["tour", "connect", "first_automation", "first_task"].map((id) => item(id, true));
    const { seen } = mount((r) => ({
      status: 200,
      body: { items: all, collapsed: false, dismissed_at: r.path.endsWith("/dismiss") ? "2026-12-17T09:00:00Z" : null },
    }));
    expect(await screen.findByText("All done")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Put this away" }));
    await vi.waitFor(() => expect(screen.queryByRole("region", { name: "Getting started" })).toBeNull());
    await vi.waitFor(() => expect(seen.map((r) => `${r.method} ${r.path}`)).toContain("POST /onboarding/checklist/dismiss"));
  });

  it("is 282 px wide on a 340 px window", async () => {
    window.innerWidth = 340;
    window.dispatchEvent(new Event("resize"));
    mount(checklistReply([]));
    const card = await screen.findByRole("region", { name: "Getting started" });
    expect(card.style.width).toBe("282px");
    expect(card.style.left).toBe("32px");
    window.innerWidth = 1024;
  });

  it("leaves with the world when a view hides it, and gives the corner's panels their room back", async () => {
    mount(checklistReply([]));
    await screen.findByRole("region", { name: "Getting started" });
    const room = renderHook(() => useGettingStartedRoom());
    expect(room.result.current).toBe((useCornerStore.getState().heights["getting-started"] ?? NaN) + GETTING_STARTED_GAP);
    act(() => useSwarmStore.setState({ worldViewHidden: true }));
    await vi.waitFor(() => expect(screen.queryByRole("region", { name: "Getting started" })).toBeNull());
    expect(room.result.current).toBe(0);
  });

  it("comes and goes with the world without touching the root element's style", async () => {
    // A change of the root's style restyles the whole page: at every switch of views it held memory.
    mount(checklistReply([]));
    for (const hidden of [false, true, false, true]) {
      act(() => useSwarmStore.setState({ worldViewHidden: hidden }));
      if (!hidden) await screen.findByRole("region", { name: "Getting started" });
      else await vi.waitFor(() => expect(screen.queryByRole("region", { name: "Getting started" })).toBeNull());
      expect(document.documentElement.getAttribute("style") ?? "").toBe("");
    }
  });

  it("stays hidden while the first run is due", async () => {
    useAuthStore.setState({ user: { id: "u1", onboarding_complete: false } as never });
    const { seen } = mount(checklistReply([]));
    await vi.waitFor(() => expect(seen.length).toBeGreaterThan(0));
    expect(screen.queryByRole("region", { name: "Getting started" })).toBeNull();
  });

  it("the profile menu's Getting started starts the checklist over and shows the card again", async () => {
    let dismissed: string | null = "2026-12-17T08:00:00Z";
    const { seen } = mount((r) => {
      if (r.path === "/onboarding/checklist/reset") dismissed = null;
      return { status: 200, body: { items: [], collapsed: false, dismissed_at: dismissed } };
    });
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    act(() => void window.dispatchEvent(new Event(GETTING_STARTED_OPEN_EVENT)));
    expect(await screen.findByRole("region", { name: "Getting started" })).toBeTruthy();
    expect(seen.map((r) => `${r.method} ${r.path}`)).toContain("POST /onboarding/checklist/reset");
  });

  it.each([
    [0, 4, "Four left"],
    [3, 4, "One left"],
    [4, 4, "All done"],
    [0, 12, "12 left"],
  ])("%i of %i done reads %s", (done, total, text) => expect(remainingText(done, total)).toBe(text));
});

describe("the tour", () => {
  it("the brain stop has no spotlight and centres its card at 58 % of the height", async () => {
    mount(checklistReply([]));
    act(() => useGettingStartedStore.getState().openOverlay("tour"));
    for (let i = 0; i < 3; i++) fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(screen.getByRole("dialog", { name: "Tour, step 4 of 5: The brain itself" })).toBeTruthy();
    expect(screen.queryByTestId("tour-spotlight-layer")).toBeNull();
    expect(useSwarmStore.getState().focusIndex).toBe(1);
  });

  it("the voice stop spotlights the voice pill and the brain HUD stop opens the world's left drawer", async () => {
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      left: 500,
      top: 70,
      width: 172,
      height: 28,
      right: 672,
      bottom: 98,
    } as DOMRect);
    render(<VoicePillBody state="disconnected" onToggle={() => undefined} title="Start voice" />);
    useWorldLeftDrawerStore.setState({ open: false, tab: "companions" });
    mount(checklistReply([]));
    act(() => useGettingStartedStore.getState().openOverlay("tour"));
    for (let i = 0; i < 2; i++) fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(screen.getByRole("dialog", { name: "Tour, step 3 of 5: Voice mode" })).toBeTruthy();
    await screen.findByTestId("tour-spotlight-layer");
    for (let i = 0; i < 2; i++) fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(screen.getByRole("dialog", { name: "Tour, step 5 of 5: The brain HUD" })).toBeTruthy();
    expect(useWorldLeftDrawerStore.getState()).toMatchObject({ open: true, tab: "companions" });
    expect(useSwarmStore.getState().panelOpen).toBe(false);
    box.mockRestore();
  });

  it.each([
    ["left of an anchor near the left edge goes right of it", { x: 393, y: 100, width: 200, height: 50 }, "left", { left: 611, top: 35 }],
    ["left with room goes left", { x: 394, y: 100, width: 200, height: 50 }, "left", { left: 16, top: 35 }],
    ["centre, or no box", null, "center", { left: 332, top: 0.58 * 768 - 90 }],
    ["above without room goes below", { x: 500, y: 60, width: 100, height: 40 }, "above", { left: 370, top: 118 }],
  ] as const)("%s", (_what, box, placement, pos) => expect(tourCardPosition(box, placement, 1024, 768, 180)).toEqual(pos));

  it("Escape closes without completing; Got it completes, restores the world's focus and the keyboard focus", async () => {
    const { seen } = mount(checklistReply([]));
    const before = screen.getByRole("button", { name: "before" });
    before.focus();
    act(() => useGettingStartedStore.getState().openOverlay("tour"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useGettingStartedStore.getState().overlay).toBeNull();
    expect(seen.some((r) => r.path.endsWith("/complete"))).toBe(false);
    before.focus();
    act(() => useGettingStartedStore.getState().openOverlay("tour"));
    for (let i = 0; i < 4; i++) fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(useGettingStartedStore.getState().overlay).toBeNull();
    expect(useSwarmStore.getState().focusIndex).toBe(2);
    expect(document.activeElement).toBe(before);
    await vi.waitFor(() => expect(seen.map((r) => `${r.method} ${r.path}`)).toContain("POST /onboarding/checklist/tour/complete"));
  });
});

describe("the first task", () => {
  it("a failed start still hands the suggestion's own prompt to Corvu and completes the item", async () => {
    const { seen } = mount((r) => {
      if (r.path === "/onboarding/first-task-suggestions") {
        return { status: 200, body: { suggestions: [{ id: "s1", title: "Tidy Downloads", kind: "local", prompt: "Tidy my Downloads." }] } };
      }
      if (r.path.endsWith("/start")) return { status: 500, body: { detail: "down" } };
      return { status: 200, body: { items: [], collapsed: false, dismissed_at: null } };
    });
    const chats: unknown[] = [];
    const onChat = (e: Event) => chats.push((e as CustomEvent).detail);
    window.addEventListener("corvu-topology-chat", onChat);
    act(() => useGettingStartedStore.getState().openOverlay("first_task"));
    const row = await screen.findByRole("button", { name: /Tidy Downloads/ });
    expect(row.textContent).toContain("on this machine");
    fireEvent.click(row);
    await vi.waitFor(() => expect(chats).toEqual([{ agentSlug: "corvu", message: "Tidy my Downloads." }]));
    window.removeEventListener("corvu-topology-chat", onChat);
    await vi.waitFor(() => expect(seen.map((r) => `${r.method} ${r.path}`)).toContain("POST /onboarding/checklist/first_task/complete"));
    expect(useGettingStartedStore.getState().overlay).toBeNull();
  });
});
