import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { detachedLabel } from "../native/relay";
import { makeJwt, stubFetch } from "../test/fakes";
import AppShell from "./AppShell";
import { createQueryClient } from "./boot/queryClient";
import { useNotificationStore, type AgentNotification } from "../state/notifications";
import { useSwarmStore } from "../state/world";
import { focusPath, navItems } from "./navigation";
import TopAppBar from "./topbar/TopAppBar";
import { ageOf } from "./topbar/topbar";
import { paginate, Pager } from "../ui/kit";
import { toSafeHref, toSafeInternalPath, validateExternalUrl } from "../ui/safeHref";
import { detachedZoomStep } from "./windows/DetachedShell";
import { clampZoom, menuZoomLevel } from "./windows/useWindowZoom";

// The first run has its own tests and needs the page's query client; the shell's tests mount the shell alone.
vi.mock("./firstrun/FirstRunConductor", () => ({ default: () => null }));

describe("link safety", () => {
  it.each<[string, string | null]>([
    ["http://localhost:5173/x", null],
    ["https://127.0.0.1/", null],
    ["http://example.com", "External URL uses disallowed protocol: http:"],
    ["ftp://files.example.com", "External URL uses disallowed protocol: ftp:"],
    ["https://u:p@h.com", "External URL contains embedded credentials"],
  ])("validateExternalUrl(%j)", (url, message) => {
    if (message === null) expect(validateExternalUrl(url).href).toBe(new URL(url).href);
    else expect(() => validateExternalUrl(url)).toThrow(message);
  });

  it.each<[string, string | undefined]>([
    ["  /a/b ", "/a/b"],
    ["//x", undefined],
    ["/a\\b", undefined],
    ["a/b", undefined],
    ["", undefined],
  ])("toSafeInternalPath(%j)", (path, want) => {
    expect(toSafeInternalPath(path)).toBe(want);
  });

  it.each<[string, string | undefined]>([
    [" https://example.com/a ", " https://example.com/a "],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["tel:+15551234", "tel:+15551234"],
    ["javascript:alert(1)", undefined],
    ["data:text/html,hi", undefined],
    ["file:///etc/passwd", undefined],
    ["/relative/link", undefined],
  ])("toSafeHref(%j)", (href, want) => {
    expect(toSafeHref(href)).toBe(want);
  });
});

describe("paging", () => {
  it.each<[number, number, number, { shown: number[]; page: number; pages: number }]>([
    [0, 0, 4, { shown: [], page: 0, pages: 1 }],
    [5, 7, 4, { shown: [5], page: 1, pages: 2 }],
    [5, -3, 4, { shown: [1, 2, 3, 4], page: 0, pages: 2 }],
  ])("paginate of %i items, page %i, size %i", (n, page, size, want) => {
    expect(
      paginate(
        Array.from({ length: n }, (_, i) => i + 1),
        page,
        size,
      ),
    ).toEqual(want);
  });

  it("Pager shows the range and its limits, and nothing for a single page", () => {
    const onPage = vi.fn();
    const { container, rerender } = render(<Pager page={0} size={4} total={5} onPage={onPage} label="entries" />);
    expect(container.textContent).toContain("1–4 of 5");
    expect((screen.getByRole("button", { name: "Previous entries" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Next entries" }));
    expect(onPage).toHaveBeenCalledWith(1);
    rerender(<Pager page={0} size={4} total={4} onPage={onPage} label="entries" />);
    expect(container.innerHTML).toBe("");
  });
});

describe("navigation", () => {
  const dashboards = [
    { id: "d1", name: "Sales", view_type: "cards" },
    { id: "c1", name: "Plan", view_type: "canvas" },
  ];

  it.each<[string, Parameters<typeof navItems>, string[]]>([
    [
      "personal",
      ["personal", [], null, dashboards],
      ["world", "integrations", "automations", "portals", "settings", "marketplace", "dash:d1", "dash:c1"],
    ],
    ["scoped", ["personal", [], ["world", "settings"], dashboards], ["world", "settings", "dash:d1", "dash:c1"]],
    [
      "business with a module",
      ["business", [{ nav_items: [{ nav_id: "pm-leases", label: "Leases" }] }], null, []],
      ["world", "communications", "calendar", "contacts", "integrations", "portals", "dashboard", "settings", "pm-leases"],
    ],
  ])("%s items", (_what, args, want) => {
    expect(navItems(...args).map((i) => i.id)).toEqual(want);
  });

  it.each<[string, string]>([
    ["integrations", "Integrations — connected apps and services"],
    ["settings", "Settings — account, voice, advanced config"],
    ["dash:c1", 'Canvas: "Plan" (id=c1)'],
    ["dash:zz", "Dashboard (id=zz)"],
    ["knowledge:k9", "Document (id=k9)"],
    ["pm-leases", "pm-leases"],
  ])("focus report for %s", (view, want) => {
    expect(focusPath(view, dashboards)).toBe(want);
  });
});

describe("pop-out labels and zoom", () => {
  it.each<[string, string]>([
    ["a.b c", "detached-chat-a-b-c"],
    ["a-b_c", "detached-chat-a-b_c"],
  ])("companion %j gets the window %s", (id, label) => {
    expect(detachedLabel("chat", id)).toBe(label);
  });

  it.each<[unknown, number | null]>([
    ["abc", null],
    ["", null],
    [null, null],
    ["1.5", 1.5],
    ["3.0", 3],
  ])("menu-zoom %j", (payload, want) => {
    expect(menuZoomLevel(payload)).toBe(want);
  });

  it("levels stay within 0.5 and 2; Ctrl+0 gives 1.15 in a pop-out", () => {
    expect(clampZoom(3)).toBe(2);
    expect(clampZoom(0.1)).toBe(0.5);
    expect(detachedZoomStep(1.5, { ctrlKey: true, metaKey: false, key: "0" })).toBe(1.15);
    expect(detachedZoomStep(1.95, { ctrlKey: true, metaKey: false, key: "=" })).toBe(2);
    expect(detachedZoomStep(1.5, { ctrlKey: false, metaKey: false, key: "0" })).toBeNull();
  });
});

describe("the top bar", () => {
  const now = Date.parse("2026-01-02T12:00:00Z");
  it.each<[number, string]>([
    [59, "now"],
    [-30, "now"],
    [61 * 60, "1h"],
    [5 * 60, "5m"],
    [3 * 86400, "3d"],
  ])("a notice %i s old reads %j", (secondsAgo, want) => {
    expect(ageOf(new Date(now - secondsAgo * 1000).toISOString(), now)).toBe(want);
  });

  const note = (i: number): AgentNotification => ({
    id: `n${i}`,
    type: "completion",
    agentName: "Nova",
    summary: `s${i}`,
    timestamp: new Date().toISOString(),
  });
  const views = [
    { id: "world", label: "World" },
    { id: "integrations", label: "Integrations" },
    { id: "settings", label: "Settings" },
  ];
  beforeEach(() => useNotificationStore.setState({ notifications: [] }));

  function bar(onNavigate = vi.fn()) {
    render(<TopAppBar activeNav="world" onNavigate={onNavigate} onOpenHelp={() => {}} views={views} showCompanions />);
    return onNavigate;
  }

  it("30 notifications: 30 recent, 12 rows, and the unread dot until opened", () => {
    bar();
    act(() => {
      for (let i = 0; i < 30; i++) useNotificationStore.getState().push(note(i));
    });
    expect(screen.getByTestId("unread-dot")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Notifications" }));
    expect(screen.getByText("30 recent")).toBeTruthy();
    expect(within(screen.getByTestId("notification-rows")).getAllByRole("listitem")).toHaveLength(12);
    expect(screen.queryByTestId("unread-dot")).toBeNull();
    act(() => useNotificationStore.getState().push(note(31)));
    expect(screen.getByTestId("unread-dot")).toBeTruthy();
  });

  it("the palette wraps with ArrowUp, picks with Enter and closes on Escape", () => {
    useSwarmStore.setState({
      orchestrators: [
        { id: "corvu", label: "Corvu", orchestrator: true },
        { id: "brain", label: "Brain", orchestrator: false, kind: "brain" },
      ],
    });
    const onNavigate = bar();
    fireEvent.click(screen.getByRole("button", { name: "Jump to a companion or view" }));
    const input = screen.getByRole("textbox", { name: "Jump to a companion or view" });
    const lit = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent;
    expect(lit()).toBe("Corvu");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(lit()).toBe("Settings");
    fireEvent.change(input, { target: { value: "int" } });
    expect(lit()).toBe("Integrations");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onNavigate).toHaveBeenCalledWith("integrations");
    fireEvent.click(screen.getByRole("button", { name: "Jump to a companion or view" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Jump to a companion or view" }), { target: { value: "zzz" } });
    expect(screen.getByText("No matches — try a companion name or a destination.")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Jump to" })).toBeNull();
  });
});

// The page always renders the shell inside its query client.
const withClient = {
  wrapper: ({ children }: { children: ReactNode }) => <QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>,
};

describe("the shell's views", () => {
  beforeEach(() => {
    stubFetch((r) => ({ status: 200, body: r.path.startsWith("/modules") ? { modules: [] } : [] }));
    // jsdom has no event streams; the shell's stream listeners get a silent one.
    vi.stubGlobal(
      "EventSource",
      class {
        addEventListener() {}
        close() {}
      },
    );
    useSwarmStore.setState({
      focusIndex: 0,
      cameraMode: "orbs",
      orchestrators: [
        { id: "corvu", label: "Corvu", orchestrator: true },
        { id: "marketplace", label: "Marketplace", orchestrator: false, kind: "marketplace" },
      ],
    });
  });
  const go = (detail: Record<string, unknown>) => act(() => void window.dispatchEvent(new CustomEvent("corvu-navigate", { detail })));
  const shell = () => screen.getByTestId("app-shell");

  it("a view id naming no view empties the content and marks no item current", async () => {
    render(<AppShell />, withClient);
    await screen.findByTestId("top-bar");
    go({ path: "no-such-view" });
    expect(shell().getAttribute("data-view")).toBe("no-such-view");
    expect(screen.queryByTestId("view")).toBeNull();
    expect(screen.getByTestId("stage-layer").style.visibility).toBe("hidden");
    fireEvent.click(screen.getByRole("button", { name: "Jump to a companion or view" }));
    expect(screen.queryByText("current")).toBeNull();
  });

  it("marketplace focuses its place and stays on the world; as a path it is a view of nothing", async () => {
    render(<AppShell />, withClient);
    await screen.findByTestId("top-bar");
    go({ nav: "marketplace" });
    expect(shell().getAttribute("data-view")).toBe("world");
    const w = useSwarmStore.getState();
    expect(w.orchestrators[w.focusIndex]?.kind).toBe("marketplace");
    go({ path: "marketplace" });
    expect(shell().getAttribute("data-view")).toBe("marketplace");
    expect(screen.queryByTestId("view")).toBeNull();
  });

  it("settings: a window over the world for a personal account, a page with the world hidden for a business one", async () => {
    const { unmount } = render(<AppShell />, withClient);
    await screen.findByTestId("top-bar");
    go({ nav: "settings" });
    expect(await screen.findByTestId("settings-window")).toBeTruthy();
    expect(screen.getByTestId("stage-layer").style.visibility).toBe("visible");
    unmount();
    localStorage.setItem("corvu_jwt", makeJwt({ tenant_type: "business", exp: 9_999_999_999 }));
    render(<AppShell />, withClient);
    await screen.findByTestId("top-bar");
    go({ nav: "settings" });
    expect(shell().getAttribute("data-layout")).toBe("business");
    expect(screen.queryByTestId("settings-window")).toBeNull();
    expect(await within(screen.getByTestId("view")).findByRole("navigation", { name: "Settings sections" })).toBeTruthy();
    expect(screen.queryByTestId("stage-layer")).toBeNull();
  });

  it("communications keeps the session hand-over and drops the dock", async () => {
    render(<AppShell />, withClient);
    await screen.findByTestId("top-bar");
    go({ nav: "communications", commsTab: "sms", commsNumber: "+1555" });
    expect(sessionStorage.getItem("corvu_comms_tab")).toBe("sms");
    expect(sessionStorage.getItem("corvu_comms_number")).toBe("+1555");
    expect(sessionStorage.getItem("corvu_comms_name")).toBe("");
    expect(sessionStorage.getItem("corvu_comms_call_id")).toBe("");
    expect(screen.queryByTestId("conversation-dock")).toBeNull();
    expect(screen.getByTestId("runtime-host")).toBeTruthy();
  });
});
