import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../shell/boot/queryClient";
import { useChatStore } from "../../state/chat";
import { reloadConversationDrawerState, useConversationDrawerStore } from "../../state/conversationDrawer";
import { useNotificationStore } from "../../state/notifications";
import { useStageAreaStore } from "../../state/stageArea";
import { useSwarmStore } from "../../state/world";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { ChatPanel, resolvePanelCompanion } from "./ChatPanel";
import { ConversationDrawer, dockInsets, skeletonBubbles, workingText } from "./ConversationDrawer";

vi.mock("../../services/conversation/runtime", () => ({
  useConversationRuntime: () => ({ send: vi.fn(async () => undefined), cancel: vi.fn(), switchCompanion: vi.fn() }),
}));

const HELPERS = [
  { id: "11111111-2222-3333-4444-555555555555", name: "Corvu", is_orchestrator: true, agent_type: "orchestrator", color: "#FF6D00" },
  { id: "h-nova", name: "Nova", agent_type: "companion", is_orchestrator: true, color: "#4FB3FF" },
  { id: "h-bot", name: "Scout", agent_type: "bot", parent_companion_id: "h-nova" },
];

function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply | Promise<Reply>)> = {}): SeenRequest[] {
  return stubFetch((req) => {
    const hit = routes[`${req.method} ${req.path}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    if (req.path === "/helpers") return { status: 200, body: HELPERS };
    if (req.path === "/user/tool-approval-config") return { status: 200, body: { tier2_auto: false } };
    return { status: 200, body: [] };
  });
}

const mount = (node: React.ReactNode) => render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  useChatStore.getState().reset();
  useNotificationStore.setState({ notifications: [] });
  useSwarmStore.setState(useSwarmStore.getInitialState());
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

describe("dock geometry", () => {
  it.each([
    [true, 400, { rightInset: 315, rightFull: 420, dockInset: 376 }],
    [true, 1440, { rightInset: 44 + 302, rightFull: 464, dockInset: 420 }],
    [false, 400, { rightInset: 44, rightFull: 44, dockInset: 44 }],
  ])("open %s in a %i px window", (open, width, out) => {
    const d = dockInsets(open, width);
    expect(d).toEqual({ ...out, rightFull: open ? 44 + Math.min(420, Math.floor(width * 0.94)) : 44 });
  });

  it.each([
    [0, 3],
    [10, 6],
    [4, 4],
  ])("%i messages give %i placeholder bubbles", (n, count) => {
    const b = skeletonBubbles(n);
    expect(b).toHaveLength(count);
    expect(b.map((x) => x.user)).toEqual(b.map((_, i) => i % 3 === 1));
    expect(b[0]!.height).toBe(34);
  });

  it("the working text is hidden while a reply streams", () => {
    const acks = [{ id: "a", agentSlug: "corvu", text: "Reading mail", phase: "executing", timestamp: 0 }];
    expect(workingText(acks, "corvu", true, false)).toBe("Reading mail");
    expect(workingText([], "corvu", true, false)).toBe("Thinking…");
    expect(workingText(acks, "corvu", true, true)).toBeNull();
  });
});

describe("ConversationDrawer", () => {
  it("starts open without a stored choice, publishes its insets, and stays closed after closing", async () => {
    cloud();
    localStorage.removeItem("corvu_drawer_open");
    reloadConversationDrawerState();
    const { unmount } = mount(<ConversationDrawer />);
    expect(screen.getByRole("complementary", { name: "Conversation with Corvu" })).toBeTruthy();
    expect(useStageAreaStore.getState().dockInset).toBe(Math.min(420, Math.floor(window.innerWidth * 0.94)));
    fireEvent.click(screen.getByRole("button", { name: "Hide the conversation" }));
    expect(screen.getByRole("button", { name: "Chat" })).toBeTruthy();
    expect(useStageAreaStore.getState().dockInset).toBe(44);
    expect(useStageAreaStore.getState().rightInset).toBe(44);
    expect(localStorage.getItem("corvu_drawer_open")).toBe("0");
    unmount();
    expect(useStageAreaStore.getState().dockInset).toBeNull();
    // The root's style is never touched: each change of it restyles the whole page.
    expect(document.documentElement.getAttribute("style") ?? "").not.toContain("--dock-inset");
    expect(useStageAreaStore.getState().rightInset).toBe(0);
    reloadConversationDrawerState();
    expect(useConversationDrawerStore.getState().open).toBe(false);
  });

  it("opens on its events and ignores a drawer event whose open is not a boolean", () => {
    cloud();
    useConversationDrawerStore.getState().setOpen(false);
    mount(<ConversationDrawer />);
    act(() => void window.dispatchEvent(new CustomEvent("corvu:conversation-drawer", { detail: { open: "true" } })));
    expect(useConversationDrawerStore.getState().open).toBe(false);
    act(() => void window.dispatchEvent(new CustomEvent("corvu-drawer-open", { detail: { source: "approval" } })));
    expect(useConversationDrawerStore.getState().open).toBe(true);
    act(() => void window.dispatchEvent(new CustomEvent("corvu:conversation-drawer", { detail: { open: false } })));
    expect(useConversationDrawerStore.getState().open).toBe(false);
  });

  it("names the closed handle by what the companion does, and just Chat while it streams", () => {
    cloud();
    useConversationDrawerStore.getState().setOpen(false);
    useChatStore.getState().addStatusAck({ id: "a", agentSlug: "corvu", text: "Reading mail", phase: "executing", timestamp: 0 });
    mount(<ConversationDrawer />);
    expect(screen.getByRole("button", { name: "Chat — Reading mail" })).toBeTruthy();
    act(() => useChatStore.getState().setStreamingText("Hi", "corvu"));
    expect(screen.getByRole("button", { name: "Chat" })).toBeTruthy();
  });

  it("loads the companions once, keeping bots and helpers with a parent out of the world", async () => {
    const seen = cloud();
    useConversationDrawerStore.getState().setOpen(true);
    mount(<ConversationDrawer />);
    await waitFor(() =>
      expect(useSwarmStore.getState().orchestrators.map((o) => o.label)).toEqual(["Corvu", "Brain", "Marketplace", "Nova"]),
    );
    expect(seen.filter((r) => r.path === "/helpers")).toHaveLength(1);
  });

  it.each([
    ["as a place", false],
    ["pinned, so without a place", true],
  ])("a quick fresh start with Corvu %s resets Corvu, not the companion in focus, after 1.5 s of placeholder", async (_how, pinned) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const corvuId = HELPERS[0]!.id;
    const seen = cloud({
      "GET /helpers": { status: 200, body: [{ ...HELPERS[0], is_pinned: pinned }, ...HELPERS.slice(1)] },
      [`POST /helpers/${corvuId}/fresh-start`]: { status: 200, body: {} },
    });
    useConversationDrawerStore.getState().setOpen(true);
    mount(<ConversationDrawer />);
    await waitFor(() => expect(useSwarmStore.getState().orchestrators.some((o) => o.label === "Nova")).toBe(true));
    act(() => useSwarmStore.getState().setFocusIndex(useSwarmStore.getState().orchestrators.findIndex((o) => o.label === "Nova")));
    fireEvent.click(screen.getByRole("button", { name: "Fresh start with Corvu" }));
    expect(screen.getByTestId("drawer-skeleton")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1400)));
    expect(screen.getByTestId("drawer-skeleton")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    expect(screen.queryByTestId("drawer-skeleton")).toBeNull();
    expect(screen.getByRole("button", { name: "Fresh start with Corvu" }).title).toBe("Corvu is working from a clean slate");
    expect(seen.filter((r) => r.method === "POST").map((r) => r.path)).toEqual([`/helpers/${corvuId}/fresh-start`]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2300)));
    expect(screen.getByRole("button", { name: "Fresh start with Corvu" }).title).toBe("Fresh start — get Corvu out of a rut");
  });

  it("switches the actions mode, and keeps the menu open with a notice when that fails", async () => {
    let fail = false;
    const seen = cloud({
      "PATCH /user/tool-approval-config": () => (fail ? { status: 500 } : { status: 200, body: { tier2_auto: true } }),
    });
    useConversationDrawerStore.getState().setOpen(true);
    mount(<ConversationDrawer />);
    const mode = await screen.findByRole("button", { name: "Actions: manual — companions ask first" });
    await waitFor(() => expect((mode as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(mode);
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Manual/ }));
    expect(screen.queryByRole("menu")).toBeNull();
    fail = true;
    fireEvent.click(mode);
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Auto/ }));
    await waitFor(() =>
      expect(useNotificationStore.getState().notifications[0]?.summary).toBe(
        "Couldn't switch the actions mode. It's unchanged — try again.",
      ),
    );
    expect(screen.getByRole("menu", { name: "Mode" })).toBeTruthy();
    expect(seen.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ tier2_auto: true }]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the pop-out chat", () => {
  const entries = [
    { id: "c1", label: "Corvu", orchestrator: true },
    { id: "brain", label: "Brain", orchestrator: false, kind: "brain" as const },
    { id: "n1", label: "Nova", orchestrator: false },
  ];

  it.each([
    ["n1", 0, "nova", "Nova"],
    ["missing", 2, "nova", "Nova"],
    ["missing", 1, "corvu", "Corvu"],
    [undefined, 0, "corvu", "Corvu"],
    // The docked conversation pops out by its slug, which is no cloud id.
    ["corvu", 2, "corvu", "Corvu"],
    ["Nova", 0, "nova", "Nova"],
  ])("companion %s with focus %i shows %s", (id, focus, slug, name) => {
    const c = resolvePanelCompanion(entries, focus, id);
    expect([c.slug, c.name]).toEqual([slug, name]);
  });

  it("the docked conversation's pop-out shows Corvu also where the lead is no place (it is pinned)", () => {
    const c = resolvePanelCompanion([entries[2]!], 0, "corvu");
    expect([c.entry, c.slug, c.name]).toEqual([null, "corvu", "Corvu"]);
  });

  it("keeps the arrow grey while the stream connects, yet Enter sends", async () => {
    cloud();
    useChatStore.getState().setWsStatus("connecting");
    mount(<ChatPanel companionId="corvu" />);
    expect(screen.getByTitle("WebSocket: connecting").style.background).toContain("rgb(245, 158, 11)");
    const field = screen.getByRole("textbox", { name: "Chat with Corvu" });
    fireEvent.change(field, { target: { value: "hello" } });
    expect(screen.getByRole("button", { name: "Send message" }).getAttribute("data-lit")).toBe("false");
    fireEvent.keyDown(field, { key: "Enter" });
    expect((field as HTMLTextAreaElement).value).toBe("");
    expect(screen.getByLabelText("AI disclosure").textContent).toBe("AI-generated · responses may be inaccurate");
  });

  it("reloads the companions when one is renamed elsewhere", async () => {
    let name = "Nova";
    cloud({ "GET /helpers": () => ({ status: 200, body: [HELPERS[0], { ...HELPERS[1], name }] }) });
    mount(<ChatPanel companionId="h-nova" />);
    expect(await screen.findByText("Nova")).toBeTruthy();
    name = "Nova Prime";
    act(() => void window.dispatchEvent(new CustomEvent("config-changed", { detail: { type: "companion_updated" } })));
    expect(await screen.findByText("Nova Prime")).toBeTruthy();
  });
});
